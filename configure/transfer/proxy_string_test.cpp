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

// Rows name what they set; what a row leaves out is empty.
struct Case {
  const char* name;
  std::string server = {}, user = {}, password = {};  // the command line's, the password decoded
  Store store = {};
  int status;
  std::string out = {}, err = {};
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
    {.name = "server only", .server = "proxy:3128", .status = 0, .out = "http://proxy:3128\n"},
    {.name = "scheme removed up to the first separator",
     .server = "https://proxy:3128/a://b",
     .status = 0,
     .out = "http://proxy:3128/a://b\n"},
    {.name = "user without password",
     .server = "proxy:3128",
     .user = "me",
     .status = 0,
     .out = "http://me@proxy:3128\n"},
    {.name = "user and password encoded",
     .server = "proxy",
     .user = "two words",
     .password = "pa:ss",
     .status = 0,
     .out = "http://two%20words:pa%3Ass@proxy\n"},
    {.name = "every byte but the unreserved ones",
     .server = "p",
     .user = "a-._~Z9/@",
     .password = "\xc3\xa9%",
     .status = 0,
     .out = "http://a-._~Z9%2F%40:%C3%A9%25@p\n"},
    {.name = "password without user", .server = "proxy", .password = "secret", .status = 1, .err = kNoUser},
    {.name = "no server, empty store", .user = "me", .password = "pw", .status = 1, .err = kNoServer},
    {.name = "a server on the command line ignores the store",
     .server = "cli:1",
     .store = kEnabledStore,
     .status = 0,
     .out = "http://cli:1\n"},
    {.name = "the enabled store replaces all three",
     .user = "cli",
     .password = "clipw",
     .store = kEnabledStore,
     .status = 0,
     .out = "http://store%20user:st%3Aored@store:8080\n"},
    {.name = "disabled store",
     .store = {{kEnabled, flag(false)}, {kHost, text("store")}},
     .status = 1,
     .err = kNoServer},
    {.name = "enabled not a boolean",
     .store = {{kEnabled, text("true")}, {kHost, text("store")}},
     .status = 1,
     .err = kNoServer},
    {.name = "enabled absent", .store = {{kHost, text("store")}}, .status = 1, .err = kNoServer},
    {.name = "store host only keeps the command line's credentials",
     .user = "cli",
     .password = "c p",
     .store = {{kEnabled, flag(true)}, {kHost, text("http://s:1")}},
     .status = 0,
     .out = "http://cli:c%20p@s:1\n"},
    {.name = "settings that are not strings are skipped",
     .user = "cli",
     .store = {{kEnabled, flag(true)}, {kHost, text("s")}, {kUser, flag(true)}, {kPassword, {false, int64_t{5}}}},
     .status = 0,
     .out = "http://cli@s\n"},
    {.name = "an empty store password is no password",
     .password = "clipw",
     .store = {{kEnabled, flag(true)}, {kHost, text("s")}, {kPassword, text("")}},
     .status = 0,
     .out = "http://s\n"},
    {.name = "store password without a user",
     .store = {{kEnabled, flag(true)}, {kHost, text("s")}, {kPassword, text(encoded("x"))}},
     .status = 1,
     .err = kNoUser},
    {.name = "store password that does not decode",
     .store = {{kEnabled, flag(true)}, {kHost, text("s")}, {kUser, text("u")}, {kPassword, text("ab-d")}},
     .status = 1,
     .err = "failed to decode the password\n"},
    {.name = "store enabled without a host",
     .user = "u",
     .store = {{kEnabled, flag(true)}, {kUser, text("su")}},
     .status = 1,
     .err = kNoServer},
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
