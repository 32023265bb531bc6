// The libcurl functions this layer calls, each defined here to forward to libcurl's own, found in
// the library loaded on the first call. The program links no libcurl (with its TLS, Kerberos,
// LDAP, SSH and IDN libraries, tens of them), so they are mapped when the first transfer begins,
// not before the window shows.
//
// Each definition repeats the declaration in libcurl's header (a list that differs does not
// compile) and is hidden, so that no library loaded later binds to it in libcurl's place. When
// libcurl did not load the call fails as libcurl's own failures do (CURLE_FAILED_INIT, a null
// handle), so every transfer ends with a transport error. Any thread.

// The checking macros of libcurl's header would stand in the definitions' names.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "platform/foundation/LoadedLibrary.h"

#include <cstdarg>

namespace {

foundation::LoadedLibrary& curlLibrary() {
  // Never destroyed: transfers may still run on their threads while the process exits.
  static auto* const library =
      new foundation::LoadedLibrary(BMA_CURL_LIBRARY, "net", "HTTP transfers cannot run: libcurl did not load");
  return *library;
}

}  // namespace

#define BMA_CURL_HIDDEN __attribute__((visibility("hidden")))

// Defines libcurl's `name` with its header's `parameters`, calling it with `arguments`; `failed`
// is what it returns when libcurl is not there. A macro because the name is needed both as the
// function and as the text the library is asked for.
#define BMA_CURL_FORWARD(result, name, parameters, arguments, failed)         \
  BMA_CURL_HIDDEN result name parameters {                                    \
    static constinit foundation::LoadedFunction function{curlLibrary, #name}; \
    auto* call = function.as<decltype(::name)>();                             \
    return call ? call arguments : failed;                                    \
  }

BMA_CURL_FORWARD(CURLcode, curl_global_init, (long flags), (flags), CURLE_FAILED_INIT)
BMA_CURL_FORWARD(CURL*, curl_easy_init, (void), (), nullptr)
BMA_CURL_FORWARD(CURLcode, curl_easy_perform, (CURL * curl), (curl), CURLE_FAILED_INIT)
BMA_CURL_FORWARD(CURLcode, curl_easy_pause, (CURL * handle, int bitmask), (handle, bitmask), CURLE_FAILED_INIT)
BMA_CURL_FORWARD(const char*, curl_easy_strerror, (CURLcode code), (code), "libcurl is not available")
BMA_CURL_FORWARD(curl_slist*, curl_slist_append, (curl_slist * list, const char* text), (list, text), nullptr)
BMA_CURL_FORWARD(CURLM*, curl_multi_init, (void), (), nullptr)
BMA_CURL_FORWARD(CURLMcode, curl_multi_add_handle, (CURLM * multi, CURL* easy), (multi, easy), CURLM_INTERNAL_ERROR)
BMA_CURL_FORWARD(CURLMcode, curl_multi_remove_handle, (CURLM * multi, CURL* easy), (multi, easy), CURLM_INTERNAL_ERROR)
BMA_CURL_FORWARD(CURLMcode, curl_multi_perform, (CURLM * multi, int* running), (multi, running), CURLM_INTERNAL_ERROR)
BMA_CURL_FORWARD(CURLMcode, curl_multi_poll,
                 (CURLM * multi, struct curl_waitfd extra[], unsigned int count, int timeout, int* numfds),
                 (multi, extra, count, timeout, numfds), CURLM_INTERNAL_ERROR)
BMA_CURL_FORWARD(CURLMcode, curl_multi_wakeup, (CURLM * multi), (multi), CURLM_INTERNAL_ERROR)
BMA_CURL_FORWARD(CURLMsg*, curl_multi_info_read, (CURLM * multi, int* queued), (multi, queued), nullptr)

// Releasing what was never made (libcurl missing: every handle is null) does nothing.
BMA_CURL_HIDDEN void curl_easy_cleanup(CURL* curl) {
  static constinit foundation::LoadedFunction function{curlLibrary, "curl_easy_cleanup"};
  if (auto* call = function.as<decltype(::curl_easy_cleanup)>()) call(curl);
}

BMA_CURL_HIDDEN void curl_slist_free_all(curl_slist* list) {
  static constinit foundation::LoadedFunction function{curlLibrary, "curl_slist_free_all"};
  if (auto* call = function.as<decltype(::curl_slist_free_all)>()) call(list);
}

BMA_CURL_HIDDEN CURLMcode curl_multi_cleanup(CURLM* multi) {
  static constinit foundation::LoadedFunction function{curlLibrary, "curl_multi_cleanup"};
  auto* call = function.as<decltype(::curl_multi_cleanup)>();
  return call ? call(multi) : CURLM_INTERNAL_ERROR;
}

// Every option takes one argument, whose type its number's range says (as libcurl reads it).
BMA_CURL_HIDDEN CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  static constinit foundation::LoadedFunction function{curlLibrary, "curl_easy_setopt"};
  auto* call = function.as<decltype(::curl_easy_setopt)>();
  if (!call) return CURLE_FAILED_INIT;
  va_list arguments;
  va_start(arguments, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = call(curl, option, va_arg(arguments, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = call(curl, option, va_arg(arguments, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    using AnyFunction = void (*)();
    result = call(curl, option, va_arg(arguments, AnyFunction));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = call(curl, option, va_arg(arguments, curl_off_t));
  } else {
    result = call(curl, option, va_arg(arguments, void*));
  }
  va_end(arguments);
  return result;
}

// Every query takes one pointer to where the answer goes.
BMA_CURL_HIDDEN CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  static constinit foundation::LoadedFunction function{curlLibrary, "curl_easy_getinfo"};
  auto* call = function.as<decltype(::curl_easy_getinfo)>();
  if (!call) return CURLE_FAILED_INIT;
  va_list arguments;
  va_start(arguments, info);
  void* answer = va_arg(arguments, void*);
  va_end(arguments);
  return call(curl, info, answer);
}
