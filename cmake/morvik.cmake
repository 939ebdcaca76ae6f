# Warnings of every target of the project: each library, executable and test
# links morvik_warnings. MORVIK_WERROR (on in scripts/test) makes them errors.
option(MORVIK_WERROR "Treat compiler warnings as errors" OFF)
add_library(morvik_warnings INTERFACE)
target_compile_options(morvik_warnings INTERFACE -Wall -Wextra $<$<BOOL:${MORVIK_WERROR}>:-Werror>)

# morvik_library(<target> SOURCES files... [PUBLIC deps...] [PRIVATE deps...] [DEFINITIONS defs...])
# One static library of one folder of src/, from the listed sources (a missing
# file fails the configuration). Headers are included as "<folder>/<name>.h".
function(morvik_library target)
  cmake_parse_arguments(A "" "" "PUBLIC;PRIVATE;SOURCES;DEFINITIONS" ${ARGN})
  if(NOT A_SOURCES)
    message(FATAL_ERROR "morvik_library(${target}): no SOURCES listed")
  endif()
  add_library(${target} STATIC ${A_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${A_PUBLIC} PRIVATE ${A_PRIVATE} morvik_warnings)
  if(A_DEFINITIONS)
    target_compile_definitions(${target} PRIVATE ${A_DEFINITIONS})
  endif()
endfunction()

# morvik_tests(TESTS names... LIBS libs... [THREADED names...] [SERIAL names...] [LABELS labels...]
#              [WINDOWS names...] [WINE_PENDING names...])
# Each listed <name>.cpp of the calling folder becomes its own GoogleTest
# executable and ctest entry, named <folder>_<name>, linked with the given
# libraries and the shared test support library. THREADED tests also run under
# ThreadSanitizer (label "threads"); SERIAL tests never run beside another test.
# The Windows build has only the WINDOWS tests; they run under Wine, except
# the WINE_PENDING ones (label "wine-pending"), which are built and linked but
# do not pass under Wine yet.
function(morvik_tests)
  cmake_parse_arguments(A "" "" "TESTS;LIBS;LABELS;THREADED;SERIAL;WINDOWS;WINE_PENDING" ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  foreach(name IN LISTS A_THREADED A_SERIAL A_WINDOWS)
    if(NOT name IN_LIST A_TESTS)
      message(FATAL_ERROR "morvik_tests: ${name} is not one of the listed TESTS")
    endif()
  endforeach()
  foreach(name IN LISTS A_WINE_PENDING)
    if(NOT name IN_LIST A_WINDOWS)
      message(FATAL_ERROR "morvik_tests: ${name} is not one of the listed WINDOWS tests")
    endif()
  endforeach()
  if(WIN32)
    # The Windows build has the tests that also run there (under Wine).
    set(A_TESTS ${A_WINDOWS})
  endif()
  foreach(name IN LISTS A_TESTS)
    set(target ${folder}_${name})
    add_executable(${target} ${name}.cpp)
    target_link_libraries(${target} PRIVATE ${A_LIBS} morvik_test_support GTest::gtest_main GTest::gmock
      morvik_warnings)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      ENVIRONMENT "MORVIK_SOURCE_DIR=${PROJECT_SOURCE_DIR};MORVIK_BINARY_DIR=${PROJECT_BINARY_DIR}")
    set(labels ${A_LABELS})
    if(name IN_LIST A_THREADED)
      list(APPEND labels threads)
    endif()
    if(WIN32 AND name IN_LIST A_WINE_PENDING)
      list(APPEND labels wine-pending)
    endif()
    if(labels)
      set_tests_properties(${target} PROPERTIES LABELS "${labels}")
    endif()
    if(name IN_LIST A_SERIAL)
      set_tests_properties(${target} PROPERTIES RUN_SERIAL TRUE)
    endif()
  endforeach()
endfunction()

# morvik_soname(<variable> <library file>)
# The name the loader opens the shared library file by (its soname), for
# code that opens a system library only when it is first needed
# (Platform::systemLibrarySymbol).
function(morvik_soname variable library)
  find_program(MORVIK_READELF NAMES readelf ${CMAKE_READELF} REQUIRED)
  execute_process(COMMAND ${MORVIK_READELF} -d ${library} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
  if(failed OR NOT dynamic MATCHES "Library soname: \\[([^]]+)\\]")
    message(FATAL_ERROR "morvik_soname: no soname in ${library}")
  endif()
  set(${variable} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
