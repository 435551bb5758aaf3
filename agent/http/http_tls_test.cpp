/*
 * Checks the TLS side of HttpClient in four areas: certificate checking against a chosen CA file,
 * the TLS 1.2 cipher restriction, the cipher-list helpers, and the choice of CA bundle. Each case
 * builds a fresh client and talks to a loopback server using the self-signed "own" certificate.
 * "stranger" is a second self-signed certificate that does not match that server.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "agent/http/curl_exception.h"
#include "agent/http/http_client.h"
#include "agent/http/tls_settings.h"
#include "testing/http_test_support.h"
#include "testing/subprocess.h"

namespace velmora::agent {
namespace {
using httptest::answerAll;

class HttpTlsTest : public httptest::HttpTest {
 protected:
  vhtest::Certificate own = vhtest::makeSelfSignedCertificate(dir.path(), "own");
  vhtest::Certificate stranger = vhtest::makeSelfSignedCertificate(dir.path(), "stranger");
};

// The result code of one GET with the client's settings; 0 for success.
int getCode(HttpClient& client, const std::string& url) {
  try {
    client.get(url);
    return 0;
  } catch (const CURLException& e) {
    return e.code();
  }
}

TEST_F(HttpTlsTest, CertificateCheckingAcceptsOnlyTheTrustedCertificateUnlessTurnedOff) {
  vhtest::LoopbackServer server({.script = answerAll(200, "secure"), .cert = own.cert, .key = own.key});
  struct Case {
    const char* name;
    std::string caFile;
    bool verify;
    int code;
  } cases[] = {
      {"own CA", own.cert.string(), true, CURLE_OK},
      {"unknown self-signed", stranger.cert.string(), true, CURLE_PEER_FAILED_VERIFICATION},
      {"process bundle", caBundlePath(), true, CURLE_PEER_FAILED_VERIFICATION},
      {"checking off", stranger.cert.string(), false, CURLE_OK},
  };
  for (const auto& c : cases) {
    HttpClient client("");
    client.caFile = c.caFile;
    client.verifyPeer = c.verify;
    EXPECT_EQ(getCode(client, server.url("/")), c.code) << c.name;
    if (c.code == CURLE_OK) {
      EXPECT_EQ(client.body, "secure") << c.name;
    }
  }
  HttpClient byDefault("");
  // A client left untouched uses the process's CA bundle path.
  EXPECT_EQ(byDefault.caFile, caBundlePath());
}

TEST_F(HttpTlsTest, CipherRestrictionGovernsTls12Only) {
  struct Case {
    const char* serverCipher;  // empty: TLS 1.3 with the library's defaults
    bool restrict;
    int code;
  } cases[] = {
      {"ECDHE-ECDSA-AES128-GCM-SHA256", true, CURLE_OK},
      {"ECDHE-ECDSA-CHACHA20-POLY1305", true, CURLE_OK},
      {"ECDHE-ECDSA-AES128-SHA", true, CURLE_SSL_CONNECT_ERROR},
      {"ECDHE-ECDSA-AES128-SHA", false, CURLE_OK},
      {"", true, CURLE_OK},
  };
  for (const auto& c : cases) {
    vhtest::LoopbackServer server(
        {.script = answerAll(200, "ok"), .cert = own.cert, .key = own.key, .tls12Cipher = c.serverCipher});
    HttpClient client("");
    client.caFile = own.cert.string();
    client.restrictCiphers = c.restrict;
    EXPECT_EQ(getCode(client, server.url("/")), c.code) << c.serverCipher << " restricted " << c.restrict;
  }
}

TEST(TlsCipherList, TakesTheAllowedNamesInTheLibraryOrder) {
  const std::set<std::string> allowed = {
      "ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-RSA-AES256-GCM-SHA384", "DHE-RSA-AES256-GCM-SHA384",
      "ECDHE-ECDSA-CHACHA20-POLY1305", "ECDHE-RSA-CHACHA20-POLY1305", "ECDHE-ECDSA-AES128-GCM-SHA256",
      "ECDHE-RSA-AES128-GCM-SHA256",   "DHE-RSA-AES128-GCM-SHA256",
  };
  // Exactly these eight names are allowed.
  EXPECT_EQ(allowedTlsCiphers(), allowed);
  // The openssl command line lists the same library's default client ciphers.
  vhtest::RunOptions options;
  options.env = vhtest::scrubbedEnvironment("/usr/bin:/bin");
  const auto listed = vhtest::run({"/usr/bin/openssl", "ciphers"}, options);
  ASSERT_EQ(listed.exitCode, 0);
  std::string expected;
  // Only the first line of openssl's output is read; its names are separated by colons.
  std::istringstream names(listed.out.substr(0, listed.out.find('\n')));
  for (std::string name; std::getline(names, name, ':');) {
    if (allowed.count(name) == 0) continue;
    // The filter keeps openssl's order, so computeTlsCipherList must return the allowed names in
    // the library's order, not in the set's sorted order.
    expected += (expected.empty() ? "" : ":") + name;
  }
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(computeTlsCipherList(allowedTlsCiphers()), expected);
  EXPECT_EQ(tlsCipherList(), expected);
  // Standard names count as well; unknown names give nothing.
  EXPECT_EQ(computeTlsCipherList({"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"}), "ECDHE-RSA-AES128-GCM-SHA256");
  EXPECT_EQ(computeTlsCipherList({"NO-SUCH-CIPHER"}), "");
}

TEST(CaBundle, TheFirstExistingCandidateWins) {
  vhtest::TempDir dir;
  // The files are empty, so existing is enough for a candidate to count; their content is never
  // checked.
  const std::string a = dir.write("a.pem", "").string(), b = dir.write("b.pem", "").string();
  const std::string missing = (dir / "missing.pem").string();
  struct Case {
    std::vector<std::string> candidates;
    std::string chosen;
  } cases[] = {
      {{missing, a, b}, a},
      {{b, a}, b},
      {{missing}, ""},
      {{}, ""},
  };
  // Candidates are tried in list order. A missing file is skipped, and when none exists, or the
  // list is empty, the result is an empty string.
  for (const auto& c : cases) EXPECT_EQ(chooseCaBundle(c.candidates), c.chosen) << testing::PrintToString(c.candidates);
  EXPECT_EQ(caBundlePath(), "/etc/ssl/certs/ca-certificates.crt");  // Debian's
}

}  // namespace
}  // namespace velmora::agent
