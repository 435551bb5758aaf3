#include "agent/http/metadata_request.h"

#include <gtest/gtest.h>

#include <chrono>

#include "testing/http_test_support.h"
#include "testing/log_capture.h"
#include "testing/scoped_env.h"

namespace velmora::agent {
namespace {
using httptest::answerAll;
using httptest::json;

class MetadataRequestTest : public httptest::HttpTest {};

TEST_F(MetadataRequestTest, PlainHttpWithoutUserAgentWhateverTheStatus) {
  vhtest::LoopbackServer server({.script = answerAll(404, "nothing here")});
  long code = 0;
  std::string body;
  EXPECT_TRUE(metadataRequest("GET", server.hostPort() + "/latest/meta-data/ami-id", code, body, {"Metadata: true"}));
  EXPECT_EQ(code, 404);
  EXPECT_EQ(body, "nothing here");
  EXPECT_TRUE(metadataRequest("PUT", server.hostPort() + "/latest/api/token", code, body, {}));
  const auto r = server.requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].method, "GET");
  EXPECT_EQ(r[0].path, "/latest/meta-data/ami-id");
  EXPECT_EQ(r[0].header("Metadata"), "true");
  EXPECT_EQ(r[0].header("User-Agent"), "<none>");
  EXPECT_EQ(r[1].method, "PUT");
  EXPECT_EQ(r[1].header("Content-Length"), "0");
  EXPECT_EQ(r[1].body, "");
}

TEST_F(MetadataRequestTest, AFailedTransferLeavesCodeAndBodyUntouched) {
  long code = 7;
  std::string body = "before";
  EXPECT_FALSE(metadataRequest("GET", "127.0.0.1:" + std::to_string(httptest::closedPort()) + "/x", code, body, {}));
  EXPECT_EQ(code, 7);
  EXPECT_EQ(body, "before");
}

TEST_F(MetadataRequestTest, AStallingServiceIsGivenUpAfterFiveSeconds) {
  vhtest::LoopbackServer server({.script = json{{"routes", {{"*", {{"stall", 30}}}}}}.dump()});
  long code = 0;
  std::string body;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(metadataRequest("GET", server.hostPort() + "/slow", code, body, {}));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  EXPECT_LT(waited, std::chrono::seconds(15));
}

TEST_F(MetadataRequestTest, AnswersStopAt64KiB) {
  const json script = {
      {"routes",
       {{"/limit", {{"body_size", metadataAnswerLimit}}}, {"/over", {{"body_size", metadataAnswerLimit + 1}}}}}};
  vhtest::LoopbackServer server({.script = script.dump()});
  long code = 0;
  std::string body;
  EXPECT_TRUE(metadataRequest("GET", server.hostPort() + "/limit", code, body, {}));
  EXPECT_EQ(body.size(), metadataAnswerLimit);
  code = 0;
  body = "kept";
  EXPECT_FALSE(metadataRequest("GET", server.hostPort() + "/over", code, body, {}));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(body, "kept");
}

TEST_F(MetadataRequestTest, TheEnvironmentProxyNeverCarriesTheRequest) {
  vhtest::LoopbackServer server({.script = answerAll(200, "direct")});
  vhtest::ScopedEnv proxy("http_proxy", "http://127.0.0.1:" + std::to_string(httptest::closedPort()));
  long code = 0;
  std::string body;
  EXPECT_TRUE(metadataRequest("GET", server.hostPort() + "/x", code, body, {}));
  EXPECT_EQ(body, "direct");
}

TEST_F(MetadataRequestTest, ASecretAnswerStaysOutOfTheTrace) {
  vhtest::LoopbackServer server({.script = answerAll(200, "the-token-value")});
  vhtest::LogCapture log(LOG_LEVEL_TRACE);
  long code = 0;
  std::string body;
  EXPECT_TRUE(metadataRequest("PUT", server.hostPort() + "/token", code, body, {}, true));
  EXPECT_EQ(body, "the-token-value");
  EXPECT_TRUE(log.contains("HTTPCLIENT: CURL: "));
  EXPECT_FALSE(log.contains("the-token-value"));
  EXPECT_TRUE(metadataRequest("GET", server.hostPort() + "/value", code, body, {}));
  EXPECT_TRUE(log.contains("the-token-value"));  // an ordinary answer is traced
}

TEST(MetadataHost, IsTheBareHostLibcurlCanMatch) {
  struct Case {
    std::string url, host;
  } cases[] = {
      {"169.254.169.254/latest/meta-data/ami-id", "169.254.169.254"},
      {"127.0.0.1:8080/x", "127.0.0.1"},
      {"http://169.254.169.254:80/x?y", "169.254.169.254"},
      {"http://u:p@host:1/", "host"},
      {"[::1]:80/x", "[::1]"},
      {"host", "host"},
  };
  for (const auto& c : cases) EXPECT_EQ(metadataHost(c.url), c.host) << c.url;
}

}  // namespace
}  // namespace velmora::agent
