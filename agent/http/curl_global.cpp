/*
 * Runs libcurl's global set-up once per process and its clean-up at exit.
 */
#include "agent/http/curl_global.h"

#include <curl/curl.h>

#include <stdexcept>
#include <string>

namespace velmora::agent {
namespace {
struct CurlGlobal {
  CurlGlobal() {
    CURLcode code = curl_global_init(CURL_GLOBAL_ALL);
    if (code != CURLE_OK) throw std::runtime_error(std::string("curl_global_init() has failed: ") + curl_easy_strerror(code));
  }
  ~CurlGlobal() { curl_global_cleanup(); }
};
}  // namespace

// A function-local static: built on the first call that succeeds, and destroyed at exit.
void initCurlGlobal() { static CurlGlobal global; }

}  // namespace velmora::agent
