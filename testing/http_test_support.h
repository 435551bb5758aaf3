#pragma once
// Shared set-up of the HTTP client tests: no proxy variables,
// a temporary directory, and answer scripts for the loopback server.
#include <gtest/gtest.h>

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/loopback_server.h"
#include "testing/temp_tree.h"

namespace velmora::agent::httptest {

using nlohmann::json;

class HttpTest : public ::testing::Test {
 protected:
  vhtest::ProxyVariablesCleared noProxyVariables;
  vhtest::TempDir dir;
};

// A script whose every path answers status and body.
inline std::string answerAll(int status, const std::string& body, const json& headers = json::array()) {
  return json{{"routes", {{"*", {{"status", status}, {"body", body}, {"headers", headers}}}}}}.dump();
}

// A script whose every path answers with the statuses in turn, the last one repeated;
// the bodies are "body1", "body2" and so on.
inline std::string answerInTurn(std::initializer_list<int> statuses) {
  json answers = json::array();
  int n = 0;
  for (int status : statuses) answers.push_back({{"status", status}, {"body", "body" + std::to_string(++n)}});
  return json{{"routes", {{"*", answers}}}}.dump();
}

// A TCP port on 127.0.0.1 where nothing listens.
inline int closedPort() { return vhtest::freeLoopbackPort(); }

}  // namespace velmora::agent::httptest
