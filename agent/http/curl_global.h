#pragma once

namespace velmora::agent {

// libcurl's global initialisation with all features; the matching clean-up runs at
// exit. Throws std::runtime_error "curl_global_init() has failed: <libcurl text>".
void initCurlGlobal();

}  // namespace velmora::agent
