// The libcurl functions this program calls, opened from the system's libcurl
// when first called instead of by the loader at the program's start: libcurl
// brings some thirty libraries (TLS, SSH, LDAP, Kerberos...), whose loading
// was the largest part of the time before an early game start, which needs
// no network. Each function forwards to the library's own; a library that
// cannot be opened makes them fail as libcurl fails (no handle, an error
// code), so the requests end as transport errors.
//
// The definitions are hidden: the program never exports them, so libcurl's
// own calls between its functions stay within libcurl. MORVIK_CURL_LIBRARY
// names the library the build was configured with (its soname).

#include <cstdarg>
#include <ctime>

#include "platform/module.h"

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

namespace {

// The library's function name, looked up once per function (the lookups are
// the program's own import table, set on first use and never changed).
template <typename Function>
Function Import_(const char* name) {
  return Platform::systemLibraryFunction<Function>(MORVIK_CURL_LIBRARY, name);
}

// Hidden: never exported from the program.
#define MORVIK_CURL_HIDDEN __attribute__((visibility("hidden")))
#define MORVIK_CURL_IMPORT(name) static const auto real = Import_<decltype(&name)>(#name)

}  // namespace

extern "C" {

MORVIK_CURL_HIDDEN CURLcode curl_global_init(long flags) {
  MORVIK_CURL_IMPORT(curl_global_init);
  return real != nullptr ? real(flags) : CURLE_FAILED_INIT;
}

MORVIK_CURL_HIDDEN CURL* curl_easy_init(void) {
  MORVIK_CURL_IMPORT(curl_easy_init);
  return real != nullptr ? real() : nullptr;
}

// Exactly one argument follows the option; its type is told by the option's
// number range, as libcurl itself reads it.
MORVIK_CURL_HIDDEN CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  MORVIK_CURL_IMPORT(curl_easy_setopt);
  if (real == nullptr) return CURLE_FAILED_INIT;
  std::va_list args;
  va_start(args, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = real(curl, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = real(curl, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    result = real(curl, option, va_arg(args, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = real(curl, option, va_arg(args, curl_off_t));
  } else {
    result = real(curl, option, va_arg(args, void*));
  }
  va_end(args);
  return result;
}

MORVIK_CURL_HIDDEN CURLcode curl_easy_perform(CURL* curl) {
  MORVIK_CURL_IMPORT(curl_easy_perform);
  return real != nullptr ? real(curl) : CURLE_FAILED_INIT;
}

MORVIK_CURL_HIDDEN void curl_easy_cleanup(CURL* curl) {
  MORVIK_CURL_IMPORT(curl_easy_cleanup);
  if (real != nullptr) real(curl);
}

// Every information item is read through one pointer.
MORVIK_CURL_HIDDEN CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  MORVIK_CURL_IMPORT(curl_easy_getinfo);
  if (real == nullptr) return CURLE_FAILED_INIT;
  std::va_list args;
  va_start(args, info);
  const CURLcode result = real(curl, info, va_arg(args, void*));
  va_end(args);
  return result;
}

MORVIK_CURL_HIDDEN void curl_easy_reset(CURL* curl) {
  MORVIK_CURL_IMPORT(curl_easy_reset);
  if (real != nullptr) real(curl);
}

MORVIK_CURL_HIDDEN const char* curl_easy_strerror(CURLcode code) {
  MORVIK_CURL_IMPORT(curl_easy_strerror);
  return real != nullptr ? real(code) : "libcurl (" MORVIK_CURL_LIBRARY ") cannot be loaded";
}

MORVIK_CURL_HIDDEN struct curl_slist* curl_slist_append(struct curl_slist* list, const char* data) {
  MORVIK_CURL_IMPORT(curl_slist_append);
  return real != nullptr ? real(list, data) : nullptr;
}

MORVIK_CURL_HIDDEN void curl_slist_free_all(struct curl_slist* list) {
  MORVIK_CURL_IMPORT(curl_slist_free_all);
  if (real != nullptr) real(list);
}

MORVIK_CURL_HIDDEN time_t curl_getdate(const char* text, const time_t* unused) {
  MORVIK_CURL_IMPORT(curl_getdate);
  return real != nullptr ? real(text, unused) : -1;
}

}  // extern "C"
