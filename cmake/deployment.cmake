# Turns the deployment JSON into C++ assignments of the built-in settings.
set(MORVIK_DEPLOYMENT_KEYS
  WEB_HOME_TEST WEB_HOME_PRE WEB_HOME_REVIEW WEB_HOME_PRODUCTION WEB_HOME_PRODUCTION_KESTO
  API_HOST_TEST API_HOST_PRE API_HOST_REVIEW API_HOST_PRODUCTION
  API_HOST_VELQUA_TEST API_HOST_VELQUA_PRE API_HOST_VELQUA_REVIEW API_HOST_VELQUA_PRODUCTION
  API_HOST_INDIA CDN_CLIENT_TEST CDN_CLIENT_PRE CDN_CLIENT_REVIEW CDN_CLIENT_PRODUCTION
  analyticsGameKey analyticsSecretKey analyticsCollector)

function(morvik_generate_deployment json_file out_file)
  file(READ "${json_file}" json)
  set(assignments "")
  foreach(key IN LISTS MORVIK_DEPLOYMENT_KEYS)
    string(JSON value ERROR_VARIABLE err GET "${json}" "${key}")
    if(err)
      message(FATAL_ERROR "${json_file}: deployment setting '${key}' is missing")
    endif()
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(APPEND assignments "  s.${key} = \"${value}\";\n")
  endforeach()
  # Optional: the list of CDN mirror bases.
  string(JSON mirrors ERROR_VARIABLE err GET "${json}" CDN_MIRRORS)
  if(NOT err)
    string(JSON count LENGTH "${json}" CDN_MIRRORS)
    if(count GREATER 0)
      math(EXPR last "${count} - 1")
      foreach(i RANGE ${last})
        string(JSON value GET "${json}" CDN_MIRRORS ${i})
        string(REPLACE "\\" "\\\\" value "${value}")
        string(REPLACE "\"" "\\\"" value "${value}")
        string(APPEND assignments "  s.CDN_MIRRORS.push_back(\"${value}\");\n")
      endforeach()
    endif()
  endif()
  set(MORVIK_DEPLOYMENT_ASSIGNMENTS "${assignments}")
  get_filename_component(MORVIK_DEPLOYMENT_JSON_NAME "${json_file}" NAME)
  configure_file(${PROJECT_SOURCE_DIR}/src/settings/deployment_builtin.cpp.in "${out_file}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${json_file}")
endfunction()
