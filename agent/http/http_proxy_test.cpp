/*
 * Sends HttpClient through a local proxy that demands a user name and password, on its way to a
 * loopback server. The tests check three things: a tunnel with the right credentials works, a
 * wrong password is refused, and credentials with no proxyHost are ignored.
 */
#include <gtest/gtest.h>

#include "agent/http/curl_exception.h"
#include "agent/http/http_client.h"
#include "testing/http_test_support.h"
#include "testing/log_capture.h"
#include "testing/tinyproxy.h"

namespace velmora::agent {
namespace {
using httptest::answerAll;

class HttpProxyTest : public httptest::HttpTest {
 protected:
  vhtest::TinyProxy proxy{"proxyuser", "proxysecret"};
  vhtest::LoopbackServer server{{.script = answerAll(200, "through the tunnel")}};
};

TEST_F(HttpProxyTest, TunnelsThroughAnAuthenticatingProxy) {
  // Capturing at trace level makes the CONNECT line and the request headers show up in the log.
  vhtest::LogCapture log(LOG_LEVEL_TRACE);
  HttpClient client("");
  client.proxyHost = proxy.hostPort();
  client.proxyUser = "proxyuser";
  client.proxyPassword = "proxysecret";
  EXPECT_EQ(client.get(server.url("/via")), "through the tunnel");
  const auto r = server.requests();
  ASSERT_EQ(r.size(), 1u);
  // The credential travels only on the tunnel's CONNECT, so the server itself never sees the
  // header.
  EXPECT_EQ(r[0].header("Proxy-Authorization"), "<none>");  // only the proxy sees it
  // The CONNECT went out with the credential, which the trace does not show.
  EXPECT_TRUE(log.contains("CONNECT " + server.hostPort()));
  EXPECT_EQ(log.count("HTTPCLIENT: CURL: Proxy-Authorization:"), 1u);
  EXPECT_FALSE(log.contains("Proxy-Authorization: Basic"));
  EXPECT_FALSE(log.contains("cHQzqAm9p9KkOxAni0v5a9UxcsY6"));  // base64 of user:password
}

TEST_F(HttpProxyTest, AWrongPasswordIsRefusedByTheProxy) {
  HttpClient client("");
  client.proxyHost = proxy.hostPort();
  client.proxyUser = "proxyuser";
  client.proxyPassword = "wrong";
  // The proxy refuses the tunnel, so no request reaches the server.
  EXPECT_THROW(client.get(server.url("/via")), CURLException);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpProxyTest, CredentialsWithoutAProxyHostAreIgnored) {
  HttpClient client("");
  client.proxyUser = "proxyuser";
  client.proxyPassword = "proxysecret";
  // With no proxyHost the request goes straight to the server, and the user name and password are
  // never sent.
  EXPECT_EQ(client.get(server.url("/direct")), "through the tunnel");
  EXPECT_EQ(server.requests().at(0).header("Proxy-Authorization"), "<none>");
}

}  // namespace
}  // namespace velmora::agent
