#pragma once
// Shared set-up of the HTTP client tests: libcurl initialised, no proxy variables,
// a temporary directory, and answer scripts for the loopback server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "agent/http/curl_global.h"
#include "testing/loopback_server.h"
#include "testing/temp_tree.h"

namespace velmora::agent::httptest {

using nlohmann::json;

class HttpTest : public ::testing::Test {
 protected:
  HttpTest() { initCurlGlobal(); }
  vhtest::ProxyVariablesCleared noProxyVariables;
  vhtest::TempDir dir;
};

// A script whose every path answers status and body.
inline std::string answerAll(int status, const std::string& body, const json& headers = json::array()) {
  return json{{"routes", {{"*", {{"status", status}, {"body", body}, {"headers", headers}}}}}}.dump();
}

// A TCP port on 127.0.0.1 where nothing listens.
inline int closedPort() { return vhtest::freeLoopbackPort(); }

}  // namespace velmora::agent::httptest
