#include "configure/transfer/proxy_string.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "agent/crypto/encoders.h"

namespace velmora::configure {
namespace {

std::string encoded(const std::string& secret) {
  return encodeSecretText(std::vector<unsigned char>(secret.begin(), secret.end()));
}

using Store = std::map<std::string, agent::SettingValue>;
agent::SettingValue text(const std::string& v) { return {false, v}; }
agent::SettingValue flag(bool v) { return {false, v}; }

const std::string kEnabled = "/modules/update/scheduled/proxy/enabled";
const std::string kHost = "/modules/update/scheduled/proxy/host";
const std::string kUser = "/modules/update/scheduled/proxy/user";
const std::string kPassword = "/modules/update/scheduled/proxy/password";

struct Case {
  const char* name;
  std::string server, user, password;  // the command line's, the password decoded
  Store store;
  int status;
  std::string out, err;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ProxyString : public testing::TestWithParam<Case> {};

TEST_P(ProxyString, PrintsTheUrlOrTheMissingOption) {
  const Case& c = GetParam();
  ToolOptions o;
  o.proxyServer = c.server;
  o.proxyUser = c.user;
  o.proxyPassword.assign(c.password.begin(), c.password.end());
  std::istringstream in;
  std::ostringstream out, err;
  const int status = printProxyString(o, {in, out, err}, [&](const std::string& path) {
    const auto found = c.store.find(path);
    return found != c.store.end() ? found->second : agent::SettingValue{};
  });
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(out.str(), c.out);
  EXPECT_EQ(err.str(), c.err);
}

const std::string kNoServer = "--proxy-server option is required\n";
const std::string kNoUser = "--proxy-user option is required\n";
const Store kEnabledStore = {{kEnabled, flag(true)},
                             {kHost, text("store:8080")},
                             {kUser, text("store user")},
                             {kPassword, text(encoded("st:ored"))}};

const Case kCases[] = {
    {"server only", "proxy:3128", "", "", {}, 0, "http://proxy:3128\n", ""},
    {"scheme removed up to the first separator",
     "https://proxy:3128/a://b",
     "",
     "",
     {},
     0,
     "http://proxy:3128/a://b\n",
     ""},
    {"user without password", "proxy:3128", "me", "", {}, 0, "http://me@proxy:3128\n", ""},
    {"user and password encoded", "proxy", "two words", "pa:ss", {}, 0, "http://two%20words:pa%3Ass@proxy\n", ""},
    {"every byte but the unreserved ones",
     "p",
     "a-._~Z9/@",
     "\xc3\xa9%",
     {},
     0,
     "http://a-._~Z9%2F%40:%C3%A9%25@p\n",
     ""},
    {"password without user", "proxy", "", "secret", {}, 1, "", kNoUser},
    {"no server, empty store", "", "me", "pw", {}, 1, "", kNoServer},
    {"a server on the command line ignores the store", "cli:1", "", "", kEnabledStore, 0, "http://cli:1\n", ""},
    {"the enabled store replaces all three", "", "cli", "clipw", kEnabledStore, 0,
     "http://store%20user:st%3Aored@store:8080\n", ""},
    {"disabled store", "", "", "", {{kEnabled, flag(false)}, {kHost, text("store")}}, 1, "", kNoServer},
    {"enabled not a boolean", "", "", "", {{kEnabled, text("true")}, {kHost, text("store")}}, 1, "", kNoServer},
    {"enabled absent", "", "", "", {{kHost, text("store")}}, 1, "", kNoServer},
    {"store host only keeps the command line's credentials",
     "",
     "cli",
     "c p",
     {{kEnabled, flag(true)}, {kHost, text("http://s:1")}},
     0,
     "http://cli:c%20p@s:1\n",
     ""},
    {"settings that are not strings are skipped",
     "",
     "cli",
     "",
     {{kEnabled, flag(true)}, {kHost, text("s")}, {kUser, flag(true)}, {kPassword, {false, int64_t{5}}}},
     0,
     "http://cli@s\n",
     ""},
    {"an empty store password is no password",
     "",
     "",
     "clipw",
     {{kEnabled, flag(true)}, {kHost, text("s")}, {kPassword, text("")}},
     0,
     "http://s\n",
     ""},
    {"store password without a user",
     "",
     "",
     "",
     {{kEnabled, flag(true)}, {kHost, text("s")}, {kPassword, text(encoded("x"))}},
     1,
     "",
     kNoUser},
    {"store password that does not decode",
     "",
     "",
     "",
     {{kEnabled, flag(true)}, {kHost, text("s")}, {kUser, text("u")}, {kPassword, text("ab-d")}},
     1,
     "",
     "failed to decode the password\n"},
    {"store enabled without a host", "", "u", "", {{kEnabled, flag(true)}, {kUser, text("su")}}, 1, "", kNoServer},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProxyString, testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

TEST(UrlEncode, MatchesLibcurlsEscapingAndStopsAtTheLength) {
  const std::string withZero("a\0b", 3);
  EXPECT_EQ(urlEncode(withZero.data(), withZero.size()), "a%00b");
  EXPECT_EQ(urlEncode("abc", 2), "ab");
  EXPECT_EQ(urlEncode("", 0), "");
}

}  // namespace
}  // namespace velmora::configure
