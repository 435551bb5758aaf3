/*
 * Opens a libcurl shared object at run time, fills a CurlFunctions table through dlsym and runs
 * libcurl's global set-up; curl() keeps one such library for the whole process.
 */
#include "agent/http/curl_library.h"

#include <dlfcn.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <variant>

namespace velmora::agent {
namespace {

std::string loaderError() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

template <typename Function>
void resolve(void* handle, const char* name, Function& slot) {
  // Any older loader error is cleared, so loaderError reports this lookup's.
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) throw std::runtime_error(std::string("dlsym(") + name + ") has failed: " + loaderError());
  slot = reinterpret_cast<Function>(symbol);
}

}  // namespace

CurlLibrary::CurlLibrary(const char* name, bool unload) : handle(dlopen(name, RTLD_NOW | RTLD_LOCAL)), unload(unload) {
  if (handle == nullptr) throw std::runtime_error(std::string("dlopen(") + name + ") has failed: " + loaderError());
  try {
#define VH_CURL_RESOLVE(member, function) resolve(handle, #function, table.member);
    // Expands to one resolve call per function of VH_CURL_FUNCTIONS, in its order; the first one
    // missing throws.
    VH_CURL_FUNCTIONS(VH_CURL_RESOLVE)
#undef VH_CURL_RESOLVE
    const CURLcode code = table.globalInit(CURL_GLOBAL_ALL);
    if (code != CURLE_OK)
      throw std::runtime_error(std::string("curl_global_init() has failed: ") + table.easyStrerror(code));
  } catch (...) {
    // A throwing constructor never runs the destructor, so the handle is closed here.
    dlclose(handle);
    throw;
  }
}

CurlLibrary::~CurlLibrary() {
  table.globalCleanup();
  if (unload) dlclose(handle);
}

const CurlFunctions& curl() {
  // Built once under the guard of a function-local static; a failure is kept, so
  // every later caller gets the same message without trying again.
  using Loaded = std::variant<std::unique_ptr<CurlLibrary>, std::string>;
  static const Loaded loaded = []() -> Loaded {
    try {
      // unload is false, so the process's library is never closed, only cleaned up when the static
      // is destroyed at exit.
      return std::make_unique<CurlLibrary>(kCurlLibraryName, false);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  }();
  if (const auto* failure = std::get_if<std::string>(&loaded)) throw std::runtime_error(*failure);
  return std::get<std::unique_ptr<CurlLibrary>>(loaded)->functions();
}

}  // namespace velmora::agent
