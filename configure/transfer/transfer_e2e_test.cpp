// vhconfigure's HTTP transfers, proxy string and platform queries run as child
// processes against loopback servers and a temporary installation tree.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>

#include "agent/crypto/encoders.h"
#include "testing/background_process.h"
#include "testing/http_test_support.h"
#include "testing/loopback_server.h"
#include "testing/process_state.h"
#include "testing/store_files.h"
#include "testing/subprocess.h"
#include "testing/temp_tree.h"
#include "testing/tinyproxy.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using velmora::agent::httptest::answerAll;
using velmora::agent::httptest::answerInTurn;

std::string encoded(const std::string& secret) {
  return encodeSecretText(std::vector<unsigned char>(secret.begin(), secret.end()));
}

class ToolE2e : public testing::Test {
 protected:
  // The tool with the arguments; with a shell command line, run by /bin/sh as
  // "$0" "$@" inside it.
  vhtest::RunResult tool(std::vector<std::string> args, const std::string& shell = "",
                         const std::string& input = "") const {
    args.insert(args.begin(), vhtest::builtProgram("vhconfigure"));
    if (!shell.empty()) args.insert(args.begin(), {"/bin/sh", "-c", shell});
    vhtest::RunOptions options;
    options.env = tree_.environment(vhtest::InstallTree::PathMode::FakesThenSystem);
    options.input = input;
    for (const auto& [name, value] : extraEnv_) options.env[name] = value;
    return vhtest::run(args, options);
  }

  vhtest::InstallTree tree_;
  vhtest::Environment extraEnv_;  // set or changed for every run
};

using ToolTransfers = ToolE2e;

TEST_F(ToolTransfers, FetchRetriesAfterARealFiveSecondWait) {
  vhtest::LoopbackServer server({.script = answerInTurn({503, 200})});
  const std::string url = server.url("/pkg");
  const auto start = std::chrono::steady_clock::now();
  const auto r = tool({"-f", url});
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "body1body2");
  EXPECT_EQ(r.err, "failed to fetch \"" + url + "\": HTTP error 503\nretrying in 5s ...\n");
}

TEST_F(ToolTransfers, MessagesAndStatusesOfEachCommand) {
  vhtest::LoopbackServer notFound({.script = answerAll(404, "gone")});
  vhtest::LoopbackServer failing({.script = answerInTurn({500, 200})});
  const std::string port = std::to_string(vhtest::freeLoopbackPort());
  const std::string refused = "http://127.0.0.1:" + port + "/x";
  const std::string missing = notFound.url("/m");
  // User information never shows: also without a scheme, and in URLs libcurl refuses.
  const std::string schemeLess = "alice:S3cret@127.0.0.1:" + port + "/x",
                    schemeLessShown = "***@127.0.0.1:" + port + "/x";
  const std::string atInPassword = "http://user:p@ss@127.0.0.1:" + port + "/x";
  const std::string blankInPassword = "http://user:S3c ret@127.0.0.1:" + port + "/x";
  const std::string malformedShown = "http://***@127.0.0.1:" + port + "/x";
  const std::string malformed = ") has failed: URL using bad/illegal format or missing URL [3]\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"-f", missing}, 1, "gone", "failed to fetch \"" + missing + "\": HTTP error 404\n"},
      {{"-t", missing}, 1, "gone", "failed to put \"" + missing + "\": HTTP error 404\n"},
      {{"-p", failing.url("/p"), "-d", "a=b"},
       1,
       "body1\n",
       "failed to post to \"" + failing.url("/p") + "\": HTTP error 500\n"},
      {{"-p", failing.url("/p"), "-d", "a=b"}, 0, "body2\n", ""},
      {{"-f", refused},
       1,
       "",
       "failed to fetch \"" + refused + "\": curl_easy_perform(GET " + refused +
           ") has failed: Couldn't connect to server [7]\n"},
      {{"-p", refused, "-d", "x"},
       1,
       "",
       "failed to post \"" + refused + "\": curl_easy_perform(POST " + refused +
           ") has failed: Couldn't connect to server [7]\n"},
      {{"-t", refused},
       1,
       "",
       "failed to put \"" + refused + "\": curl_easy_perform(PUT " + refused +
           ") has failed: Couldn't connect to server [7]\n"},
      {{"-f", schemeLess},
       1,
       "",
       "failed to fetch \"" + schemeLessShown + "\": curl_easy_perform(GET " + schemeLessShown +
           ") has failed: Couldn't connect to server [7]\n"},
      {{"-f", atInPassword},
       1,
       "",
       "failed to fetch \"" + malformedShown + "\": curl_easy_perform(GET " + malformedShown + malformed},
      {{"-t", blankInPassword},
       1,
       "",
       "failed to put \"" + malformedShown + "\": curl_easy_perform(PUT " + malformedShown + malformed},
  };
  for (const auto& c : cases) {
    const auto r = tool(c.args);
    EXPECT_EQ(r.exitCode, c.status) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[0] << " " << c.args[1];
  }
}

// libcurl is mapped by the first action that needs it, never at start-up: the
// dynamic loader's own trace shows which libraries the process opened and why.
TEST_F(ToolTransfers, OnlyAnActionThatNeedsLibcurlLoadsIt) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(vhtest::freeLoopbackPort()) + "/x";
  extraEnv_["LD_DEBUG"] = "files";
  constexpr char kLoaded[] = "file=libcurl.so.4 [0];  dynamically loaded by ";
  struct Case {
    std::vector<std::string> args;
    bool loads;
  } cases[] = {
      {{"-V"}, false},
      {{"-g", "/modules/edr/installed"}, false},
      {{"-f", refused}, true},
      {{"--proxy-string", "--proxy-server", "proxy:3128", "--proxy-user", "a b"}, true},  // the user is URL-escaped
  };
  for (const Case& c : cases) {
    const auto r = tool(c.args);
    EXPECT_EQ(r.err.find("file=libcurl.so") != std::string::npos, c.loads) << c.args[0] << "\n" << r.err;
    if (c.loads) {
      EXPECT_NE(r.err.find(kLoaded), std::string::npos) << c.args[0];
    }
  }
}

TEST_F(ToolTransfers, ABodyThatCannotReachStandardOutputFailsTheCommand) {
  vhtest::LoopbackServer server({.script = answerAll(200, "ok")});
  const std::string url = server.url("/big");
  const std::pair<std::vector<std::string>, std::string> commands[] = {
      {{"-f", url}, "fetch"}, {{"-p", url, "-d", "x"}, "post"}, {{"-t", url}, "put"}};
  for (const auto& [args, verb] : commands) {
    const auto r = tool(args, "exec \"$0\" \"$@\" >/dev/full");
    EXPECT_EQ(r.exitCode, 1) << verb;
    EXPECT_EQ(r.err,
              "failed to " + verb + " \"" + url + "\": failed to write to standard output: No space left on device\n");
  }
}

// With standard output closed, no file the tool opens (its log file here) takes its
// descriptor: the body is not written anywhere and the command fails.
TEST_F(ToolTransfers, ABodyForAClosedStandardOutputFailsTheCommand) {
  vhtest::LoopbackServer server({.script = answerAll(200, "the body")});
  const std::string url = server.url("/f");
  const fs::path log = tree_.base() / "tool.log";
  const auto r = tool({"--logger", log.string(), "-f", url}, "exec \"$0\" \"$@\" <&- >&-");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "failed to fetch \"" + url + "\": failed to write to standard output: Bad file descriptor\n");
  EXPECT_EQ(vhtest::readFile(log).find("the body"), std::string::npos);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ToolTransfers, PutSendsAnEmptyBodyAndLeavesStandardInputUnread) {
  vhtest::LoopbackServer server({.script = answerAll(200, "ok")});
  const auto r = tool({"-t", server.url("/u")}, "\"$0\" \"$@\"; echo \" status $?\"; cat", "data on standard input");
  EXPECT_EQ(r.out, "ok status 0\ndata on standard input");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[0].header("Content-Length"), "0");
}

TEST_F(ToolTransfers, TheDecodedProxyPasswordReachesTheProxyAndLeavesTheCommandLine) {
  vhtest::TinyProxy proxy("proxyuser", "decoded-secret");
  vhtest::LoopbackServer server({.script = answerAll(200, "ok")});
  const std::string secret = encoded("decoded-secret");
  const std::vector<std::string> proxyArgs = {"--proxy-server", proxy.hostPort(), "--proxy-user", "proxyuser"};
  auto with = [&](std::vector<std::string> args, const std::string& password) {
    args.insert(args.end(), proxyArgs.begin(), proxyArgs.end());
    args.insert(args.end(), {"--proxy-password", password});
    return args;
  };
  for (const auto& args : {with({"-f", server.url("/f")}, secret), with({"-p", server.url("/p"), "-d", "x"}, secret),
                           with({"-t", server.url("/t")}, secret)}) {
    const auto r = tool(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(server.requests().size(), 3u);

  const auto refused = tool(with({"-f", server.url("/f")}, encoded("wrong")));
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_TRUE(refused.err.starts_with("failed to fetch \"" + server.url("/f") + "\": ")) << refused.err;
  EXPECT_EQ(refused.err.find("wrong"), std::string::npos);
  EXPECT_EQ(server.requests().size(), 3u);

  // While a transfer waits for its answer, the process's command line no longer
  // holds the encoded password.
  vhtest::LoopbackServer slow({.script = json{{"routes", {{"*", {{"status", 200}, {"stall", 20}}}}}}.dump()});
  const fs::path pidFile = tree_.base() / "pid";
  auto running = std::async(std::launch::async, [&] {
    return tool(with({"-f", slow.url("/slow")}, secret), "\"$0\" \"$@\" & echo $! >" + pidFile.string() + "; wait $!");
  });
  ASSERT_TRUE(vhtest::eventually([&] { return !slow.requests().empty(); }, std::chrono::seconds(10)));
  std::string pid;
  std::ifstream(pidFile) >> pid;
  std::ostringstream cmdline;
  cmdline << std::ifstream("/proc/" + pid + "/cmdline").rdbuf();
  EXPECT_NE(cmdline.str().find("--proxy-password"), std::string::npos)
      << "not the tool's command line: " << cmdline.str();
  EXPECT_EQ(cmdline.str().find(secret), std::string::npos);
  EXPECT_EQ(running.get().exitCode, 0);
}

class ToolProxyString : public ToolE2e {
 protected:
  void SetUp() override {
    const fs::path cache = tree_.install() / "var/cache";
    fs::create_directories(cache);
    fs::copy_file(keys_.stateFile(), cache / ".state");
  }
  void set(const std::string& path, const std::string& value) {
    const auto r = tool({"-s", path + "=" + value});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  velmora::agent::storetest::StoreFiles keys_;
};

TEST_F(ToolProxyString, ComesFromTheUpdateProxySettingsWithoutAServer) {
  const std::string base = "/modules/update/scheduled/proxy/";
  set(base + "enabled", "true");
  set(base + "host", "http://store-proxy:8080");
  set(base + "user", "store user");
  set(base + "password", encoded("pa:ss"));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"--proxy-string"}, 0, "http://store%20user:pa%3Ass@store-proxy:8080\n", ""},
      {{"--proxy-string", "--proxy-server", "cli:3128"}, 0, "http://cli:3128\n", ""},
      {{"--proxy-string", "--proxy-server", "cli", "--proxy-password", encoded("pw")},
       1,
       "",
       "--proxy-user option is required\n"},
      {{"--proxy-string", "--proxy-server", "cli", "--proxy-user", "u", "--proxy-password", encoded("p w")},
       0,
       "http://u:p%20w@cli\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto r = tool(c.args);
    EXPECT_EQ(r.exitCode, c.status) << c.args.size();
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  set(base + "password", "ab-d");
  const auto undecodable = tool({"--proxy-string"});
  EXPECT_EQ(undecodable.exitCode, 1);
  EXPECT_EQ(undecodable.err, "failed to decode the password\n");

  set(base + "enabled", "false");
  const auto disabled = tool({"--proxy-string"});
  EXPECT_EQ(disabled.exitCode, 1);
  EXPECT_EQ(disabled.out, "");
  EXPECT_EQ(disabled.err, "--proxy-server option is required\n");
}

using ToolPlatformQueries = ToolE2e;

// The interfaces of this network namespace.
std::vector<std::string> networkInterfaces() {
  std::ifstream in("/proc/self/net/dev");
  std::vector<std::string> names;
  std::string line;
  for (int header = 0; header < 2 && std::getline(in, line); ++header) {
  }
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    const auto start = line.find_first_not_of(' ');
    if (colon != std::string::npos) names.push_back(line.substr(start, colon - start));
  }
  return names;
}

TEST_F(ToolPlatformQueries, NoCloudPlatformInANamespaceWithLoopbackAlone) {
  if (networkInterfaces() != std::vector<std::string>{"lo"}) {
    GTEST_SKIP() << "the metadata address could be reachable: this network namespace holds more than loopback";
  }
  for (const char* option : {"--cloud-platform", "--cloud-instanceid"}) {
    const auto r = tool({option});
    EXPECT_EQ(r.exitCode, 1) << option;
    EXPECT_EQ(r.out, "") << option;
    EXPECT_EQ(r.err, "Error: no cloud platform has been detected\n") << option;
  }
}

TEST_F(ToolPlatformQueries, AnAnswerThatCannotBeWrittenIsAFailure) {
  extraEnv_["VELMORA_HOST_DISTRO_NAME"] = "debian";
  for (const auto& args : {std::vector<std::string>{"--proxy-string", "--proxy-server", "p:1"}, {"--distro-pkgfmt"}}) {
    const auto r = tool(args, "exec \"$0\" \"$@\" >/dev/full");
    EXPECT_EQ(r.exitCode, 1) << args[0];
    EXPECT_EQ(r.err, "failed to write to standard output: No space left on device\n") << args[0];
  }
}

TEST_F(ToolPlatformQueries, FanotifyAnswerFollowsTheKernel) {
  const auto r = tool({"--check-fanotify-exec"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.out == "1\n" || r.out == "0\n") << r.out;
  EXPECT_EQ(r.err.empty(), r.out == "1\n") << r.err;
}

}  // namespace
