#pragma once
// libcurl, loaded with dlopen on first use rather than at program start: most runs of
// the programs make no HTTP request and should not pay for mapping libcurl and the
// libraries it needs. <curl/curl.h> still gives the types and constants.
#include <curl/curl.h>

namespace velmora::agent {

inline constexpr char kCurlLibraryName[] = "libcurl.so.4";

// The libcurl functions the programs call, by their C names.
// clang-format off
#define VH_CURL_FUNCTIONS(X)                                                                                   \
  X(globalInit, curl_global_init) X(globalCleanup, curl_global_cleanup) X(easyInit, curl_easy_init)             \
  X(easyCleanup, curl_easy_cleanup) X(easyReset, curl_easy_reset) X(easySetopt, curl_easy_setopt)               \
  X(easyPerform, curl_easy_perform) X(easyGetinfo, curl_easy_getinfo) X(easyStrerror, curl_easy_strerror)       \
  X(easyEscape, curl_easy_escape) X(freeMemory, curl_free) X(mimeInit, curl_mime_init) X(mimeFree, curl_mime_free)    \
  X(slistAppend, curl_slist_append) X(slistFreeAll, curl_slist_free_all) X(versionInfo, curl_version_info)
// clang-format on

struct CurlFunctions {
#define VH_CURL_SLOT(member, name) decltype(&::name) member = nullptr;
  VH_CURL_FUNCTIONS(VH_CURL_SLOT)
#undef VH_CURL_SLOT
};

// One loaded libcurl: the library opened, every function resolved, then libcurl's
// global initialisation with all features. The destructor runs the global clean-up
// and, when unload is set, closes the library.
// Throws std::runtime_error "dlopen(<name>) has failed: <dlerror>", "dlsym(<function>)
// has failed: <dlerror>" or "curl_global_init() has failed: <libcurl text>".
class CurlLibrary {
 public:
  explicit CurlLibrary(const char* name = kCurlLibraryName, bool unload = true);
  ~CurlLibrary();
  CurlLibrary(const CurlLibrary&) = delete;
  CurlLibrary& operator=(const CurlLibrary&) = delete;

  const CurlFunctions& functions() const noexcept { return table; }

 private:
  void* handle;
  bool unload;
  CurlFunctions table;
};

// The process's libcurl, loaded at the first call from any thread (the global
// initialisation, not thread-safe in older libcurl, runs under the same guard). It
// stays mapped until the process ends, as a linked library would, and is cleaned up
// at exit. A failed load throws its message again at every call.
const CurlFunctions& curl();

}  // namespace velmora::agent
