#include <gtest/gtest.h>

#include "agent/http/http_client.h"
#include "agent/http/trace_redaction.h"
#include "agent/http/url_credentials.h"
#include "testing/http_test_support.h"
#include "testing/log_capture.h"

namespace velmora::agent {
namespace {
using httptest::answerAll;
using httptest::json;

class HttpTraceTest : public httptest::HttpTest {};

TEST_F(HttpTraceTest, TraceWritesHeadersAndBodyLinesWithoutCredentials) {
  vhtest::LoopbackServer server(
      {.script = answerAll(200, "first line\nsecond", json::array({{"Set-Cookie", "session=s3cr3t"}}))});
  vhtest::LogCapture log(LOG_LEVEL_TRACE);
  HttpClient client("");
  client.post("http://user:pa55@" + server.hostPort() + "/t", "posted",
              {"Authorization: Bearer t0ken", "cookie: c00kie", "X-aws-ec2-metadata-token: m3ta", "X-Plain: visible"});
  EXPECT_EQ(client.body, "first line\nsecond");

  const auto lines = log.texts(LOG_LEVEL_TRACE);
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    EXPECT_EQ(line.rfind("HTTPCLIENT: CURL: ", 0), 0u) << line;
    for (const char* secret : {"t0ken", "c00kie", "m3ta", "s3cr3t", "pa55", "dXNlcjpwYTU1"})
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
  auto has = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) != lines.end(); };
  EXPECT_TRUE(has("HTTPCLIENT: CURL: Authorization:"));  // twice: URL user and header
  EXPECT_TRUE(has("HTTPCLIENT: CURL: cookie:"));
  EXPECT_TRUE(has("HTTPCLIENT: CURL: X-aws-ec2-metadata-token:"));
  EXPECT_TRUE(has("HTTPCLIENT: CURL: Set-Cookie:"));
  EXPECT_TRUE(has("HTTPCLIENT: CURL: X-Plain: visible\r"));
  EXPECT_TRUE(has("HTTPCLIENT: CURL: Content-Length: 17\r"));
  EXPECT_TRUE(has("HTTPCLIENT: CURL: posted"));  // the request body, flushed by the next header
  EXPECT_TRUE(has("HTTPCLIENT: CURL: first line"));
  // Collected all the same, value with its leading blank.
  const std::pair<std::string, std::string> length{"content-length", " 17"};
  EXPECT_NE(std::find(client.responseHeaders.begin(), client.responseHeaders.end(), length),
            client.responseHeaders.end());
}

TEST_F(HttpTraceTest, NoTraceBelowLevelFourButHeadersAreStillCollected) {
  vhtest::LoopbackServer server({.script = answerAll(200, "x")});
  vhtest::LogCapture log(LOG_LEVEL_DEBUG);
  HttpClient client("");
  client.get(server.url("/"));
  EXPECT_EQ(log.count("HTTPCLIENT: CURL: "), 0u);
  EXPECT_FALSE(client.responseHeaders.empty());
}

TEST(TraceRedaction, CredentialsLeaveEveryKindOfLine) {
  struct Case {
    std::string line, shown;
  } cases[] = {
      {"Authorization: Basic dXNlcjpwYXNz\r", "Authorization:"},
      {"PROXY-AUTHORIZATION: Basic eDp5", "PROXY-AUTHORIZATION:"},
      {"authorization: Bearer abc", "authorization:"},
      {"Cookie: a=b", "Cookie:"},
      {"set-cookie: a=b; Path=/", "set-cookie:"},
      {"x-aws-ec2-metadata-token: tok", "x-aws-ec2-metadata-token:"},
      {"X-aws-ec2-metadata-token-ttl-seconds: 300", "X-aws-ec2-metadata-token-ttl-seconds: 300"},
      {"h2h3 [authorization: Bearer abc]", "h2h3 [authorization:]"},
      {"h2h3 [:method: GET] [cookie: x=y] [accept: */*]", "h2h3 [:method: GET] [cookie:] [accept: */*]"},
      {"h2h3 [proxy-authorization: Basic abc", "h2h3 [proxy-authorization:"},
      {"Location: http://u:p@host/next", "Location: http://***@host/next"},
      {"Content-Type: text/plain", "Content-Type: text/plain"},
      {"Connected to host (127.0.0.1) port 80", "Connected to host (127.0.0.1) port 80"},
  };
  for (const auto& c : cases) EXPECT_EQ(redactTraceLine(c.line), c.shown) << c.line;
}

TEST(UrlCredentials, OnlyTheUserInformationIsHidden) {
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"http://user:pw@host:8080/p?a=b@c", "http://***@host:8080/p?a=b@c"},
      {"Location: http://user:p@ss@host/x", "Location: http://***@host/x"},
      {"https://user@host", "https://***@host"},
      {"GET http://a:b@h/x and ftp://c:d@[::1]:21/", "GET http://***@h/x and ftp://***@[::1]:21/"},
      {"http://host/path@x", "http://host/path@x"},
      // A blank ends the authority: an "@" in the words after it is not the URL's.
      {"see http://host and mail me@host", "see http://host and mail me@host"},
      {"http://u:p@host\tme@host", "http://***@host\tme@host"},
      {"mail me@host", "mail me@host"},
      {"169.254.169.254/latest", "169.254.169.254/latest"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(hideUrlCredentials(c.text), c.shown) << c.text;
}

// A URL as a transfer was given it: also without a scheme, and also in the forms
// libcurl refuses as malformed (they appear in its failure messages all the same).
TEST(UrlCredentials, AGivenUrlLosesItsUserInformationWithOrWithoutAScheme) {
  struct Case {
    std::string url, shown;
  } cases[] = {
      {"http://user:p@ss@host/x", "http://***@host/x"},
      {"alice:S3cret@127.0.0.1:8080/x", "***@127.0.0.1:8080/x"},
      {"alice@host", "***@host"},
      {"http://user:pa ss@host/x", "http://***@host/x"},
      {"http://us\"er:p<w]@host:99999?q", "http://***@host:99999?q"},
      {"HTTPS:/user:pw@host", "HTTPS:/***@host"},
      {"http:///user:pw@host/", "http:///***@host/"},
      {"user:pw@[::1]:80/a@b", "***@[::1]:80/a@b"},
      {"http://host/path@x", "http://host/path@x"},
      {"host:8080/x?u=a@b#c@d", "host:8080/x?u=a@b#c@d"},
      {"169.254.169.254/latest", "169.254.169.254/latest"},
      {"@host", "***@host"},
      {"http://", "http://"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(hideUrlUserInfo(c.url), c.shown) << c.url;
}

}  // namespace
}  // namespace velmora::agent
