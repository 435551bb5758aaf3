/*
 * Tests fetchUrl, postData and putWithRetry against a loopback HTTP server, a closed port, a
 * self-signed TLS server and an authenticating proxy. TransferTest::run builds a TransferIo over
 * string streams, and its wait only records each duration, so retries take no time and can be
 * counted. Responses scripted with answerInTurn carry numbered bodies such as "body1" and "body2",
 * which shows which responses reached the output.
 */
#include "configure/transfer/http_transfer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>

#include "testing/http_test_support.h"
#include "testing/log_capture.h"
#include "testing/tinyproxy.h"

namespace velmora::configure {
namespace {
using agent::httptest::answerAll;
using agent::httptest::answerInTurn;
using agent::httptest::json;

// A stream buffer whose every write fails, like a full disk behind standard output.
class FailingBuffer : public std::streambuf {
 protected:
  // Returning eof from overflow and 0 from xsputn makes every write fail, so the ostream goes bad
  // and the command reports a write failure.
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

enum class Command { Fetch, Post, Put };
// The name matches the verb of each "failed to" message, except post's HTTP error line, which
// reads "post to".
const char* nameOf(Command c) { return c == Command::Fetch ? "fetch" : c == Command::Post ? "post" : "put"; }

class TransferTest : public agent::httptest::HttpTest {
 protected:
  // postData is set for every command, but only postData() sends it.
  ToolOptions optionsFor(const std::string& url) const {
    ToolOptions o;
    o.url = url;
    o.postData = "x=1";
    return o;
  }
  int run(Command command, const ToolOptions& o, std::ostream* output = nullptr) {
    // A given output stream takes the place of out, and the wait lambda records the duration
    // instead of sleeping.
    TransferIo io{{in, output != nullptr ? *output : out, err}, [this](std::chrono::seconds s) { waits.push_back(s); }};
    switch (command) {
      case Command::Fetch:
        return fetchUrl(o, io);
      case Command::Post:
        return postData(o, io);
      case Command::Put:
        return putWithRetry(o, io);
    }
    // Reached only for a value outside the enum.
    return -1;
  }
  // Several cases share one fixture, so the streams and waits are reset between them.
  void clear() {
    out.str("");
    err.str("");
    waits.clear();
  }

  std::istringstream in;
  std::ostringstream out, err;
  std::vector<std::chrono::seconds> waits;
};

// A 503 gets one retry after a recorded 5-second wait, and a 404 gets none. Each attempt writes
// its own body, so both "503 then 200" and "503 twice" print body1 and body2, with exit codes 0
// and 1.
TEST_F(TransferTest, FetchAndPutRetryOnceAfterATransientStatus) {
  struct Case {
    const char* name;
    std::initializer_list<int> statuses;
    int status;
    std::string out;
    int errorLines;  // "HTTP error" lines
    size_t requests;
  } cases[] = {
      {"503 then 200", {503, 200}, 0, "body1body2", 1, 2},
      {"503 twice", {503, 503}, 1, "body1body2", 2, 2},
      {"404", {404, 200}, 1, "body1", 1, 1},
      {"200", {200}, 0, "body1", 0, 1},
  };
  for (Command command : {Command::Fetch, Command::Put}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(nameOf(command)) + ": " + c.name);
      vhtest::LogCapture log(agent::LOG_LEVEL_DEBUG);
      vhtest::LoopbackServer server({.script = answerInTurn(c.statuses)});
      const std::string url = server.url("/file");
      clear();
      EXPECT_EQ(run(command, optionsFor(url)), c.status);
      EXPECT_EQ(out.str(), c.out);
      const std::string verb = nameOf(command);
      std::string expected;
      for (int line = 0; line < c.errorLines; ++line) {
        // Each error line shows the first status, because only the 503 cases produce two lines.
        expected += "failed to " + verb + " \"" + url + "\": HTTP error " + std::to_string(*c.statuses.begin()) + "\n";
        // -f tells of the retry on standard error, -t in the debug log only.
        if (line == 0 && c.requests == 2 && command == Command::Fetch) expected += "retrying in 5s ...\n";
      }
      EXPECT_EQ(err.str(), expected);
      // The log is captured at debug level, where only -t's notice appears.
      EXPECT_EQ(log.contains("retrying in 5s ..."), command == Command::Put && c.requests == 2);
      EXPECT_EQ(waits, (c.requests == 2 ? std::vector<std::chrono::seconds>{std::chrono::seconds(5)}
                                        : std::vector<std::chrono::seconds>{}));
      const auto requests = server.requests();
      ASSERT_EQ(requests.size(), c.requests);
      // The retry repeats the same method.
      for (const auto& r : requests) EXPECT_EQ(r.method, command == Command::Fetch ? "GET" : "PUT");
    }
  }
}

// Each route answers with its status first and with 200 second. A retried status reaches the 200
// and exits with 0 after two requests, while a final one exits with 1 after one, so 2 × 6 + 6 = 18
// requests arrive.
TEST_F(TransferTest, OnlyTheTransientStatusesAreRetried) {
  json routes;
  const int retried[] = {408, 429, 500, 502, 503, 504};
  const int final[] = {400, 401, 403, 404, 501, 505};
  for (int s : retried) routes["/" + std::to_string(s)] = json::array({{{"status", s}}, {{"status", 200}}});
  for (int s : final) routes["/" + std::to_string(s)] = json::array({{{"status", s}}, {{"status", 200}}});
  vhtest::LoopbackServer server({.script = json{{"routes", routes}}.dump()});
  for (int s : retried) EXPECT_EQ(run(Command::Fetch, optionsFor(server.url("/" + std::to_string(s)))), 0) << s;
  for (int s : final) EXPECT_EQ(run(Command::Fetch, optionsFor(server.url("/" + std::to_string(s)))), 1) << s;
  EXPECT_EQ(server.requests().size(), 2 * std::size(retried) + std::size(final));
}

// The 500 gets no second attempt, yet its body is still printed with a newline; the next run
// receives the 200.
TEST_F(TransferTest, PostIsNeverRetriedAndPrintsTheBodyWhateverTheCode) {
  vhtest::LoopbackServer server({.script = answerInTurn({500, 200})});
  const std::string url = server.url("/submit");
  EXPECT_EQ(run(Command::Post, optionsFor(url)), 1);
  EXPECT_EQ(out.str(), "body1\n");
  EXPECT_EQ(err.str(), "failed to post to \"" + url + "\": HTTP error 500\n");
  EXPECT_TRUE(waits.empty());
  clear();
  EXPECT_EQ(run(Command::Post, optionsFor(url)), 0);
  EXPECT_EQ(out.str(), "body2\n");
  EXPECT_EQ(err.str(), "");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "x=1");
}

// Nothing listens on the port, so the client throws and the message carries curl's text with code
// 7. No wait is recorded and nothing is printed.
TEST_F(TransferTest, AFailedTransferEndsAtOnceWithTheClientsMessage) {
  const std::string url = "http://127.0.0.1:" + std::to_string(agent::httptest::closedPort()) + "/x";
  for (Command command : {Command::Fetch, Command::Post, Command::Put}) {
    SCOPED_TRACE(nameOf(command));
    clear();
    EXPECT_EQ(run(command, optionsFor(url)), 1);
    const std::string method = command == Command::Fetch ? "GET" : command == Command::Post ? "POST" : "PUT";
    EXPECT_EQ(err.str(), std::string("failed to ") + nameOf(command) + " \"" + url + "\": curl_easy_perform(" + method +
                             " " + url + ") has failed: Couldn't connect to server [7]\n");
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(waits.empty());
  }
}

// Both the HTTP error line and the transfer-failure line must show "***@" in place of the user
// information.
TEST_F(TransferTest, MessagesHideTheUserInformationOfTheUrl) {
  vhtest::LoopbackServer server({.script = answerAll(404, "")});
  const std::string closed = "127.0.0.1:" + std::to_string(agent::httptest::closedPort());
  for (const std::string& hostPort : {server.hostPort(), closed}) {
    for (Command command : {Command::Fetch, Command::Post, Command::Put}) {
      SCOPED_TRACE(std::string(nameOf(command)) + " " + hostPort);
      clear();
      EXPECT_EQ(run(command, optionsFor("http://admin:s3cret@" + hostPort + "/x")), 1);
      EXPECT_NE(err.str().find("\"http://***@" + hostPort + "/x\""), std::string::npos) << err.str();
      EXPECT_EQ(err.str().find("s3cret"), std::string::npos) << err.str();
    }
  }
}

// The 503 and then the 200 are written to the file, with each attempt creating it anew, so nothing
// of the longer old content remains.
TEST_F(TransferTest, OutputFileReceivesEachResponseAnewAndNothingIsPrinted) {
  vhtest::LoopbackServer server({.script = answerInTurn({503, 200})});
  ToolOptions o = optionsFor(server.url("/f"));
  o.outputFile = dir.write("out.bin", "an older and longer content").string();
  EXPECT_EQ(run(Command::Fetch, o), 0);
  EXPECT_EQ(vhtest::readFile(o.outputFile), "body2");
  EXPECT_EQ(out.str(), "");

  vhtest::LoopbackServer missing({.script = answerAll(404, "not here")});
  o.url = missing.url("/f");
  EXPECT_EQ(run(Command::Fetch, o), 1);
  EXPECT_EQ(vhtest::readFile(o.outputFile), "not here");  // a failed response's body too

  // An output file that cannot be opened fails the transfer itself, with the client's message.
  o.outputFile = (dir / "no/such/dir/out").string();
  clear();
  EXPECT_EQ(run(Command::Fetch, o), 1);
  EXPECT_EQ(err.str(), "failed to fetch \"" + *o.url + "\": failed to open output file \"" + o.outputFile + "\"\n");
}

// The file named by outputFile only receives the response. The request body is empty, with
// Content-Length 0.
TEST_F(TransferTest, PutSendsAnEmptyBodyAndTheOutputFileOnlyReceivesTheResponse) {
  vhtest::LoopbackServer server({.script = answerAll(200, "stored")});
  ToolOptions o = optionsFor(server.url("/upload"));
  o.outputFile = dir.write("existing", "local content that must not be sent").string();
  EXPECT_EQ(run(Command::Put, o), 0);
  EXPECT_EQ(vhtest::readFile(o.outputFile), "stored");
  EXPECT_EQ(out.str(), "");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[0].header("Content-Length"), "0");
}

TEST_F(TransferTest, HeadersAreSentByFetchAndPutButNotByPost) {
  vhtest::LoopbackServer server({.script = answerAll(200, "")});
  ToolOptions o = optionsFor(server.url("/h"));
  o.headers = {"X-First: 1", "X-Second: two"};
  for (Command command : {Command::Fetch, Command::Post, Command::Put})
    EXPECT_EQ(run(command, o), 0) << nameOf(command);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (size_t i : {0u, 2u}) {
    EXPECT_EQ(requests[i].header("X-First"), "1") << requests[i].method;
    EXPECT_EQ(requests[i].header("X-Second"), "two") << requests[i].method;
  }
  EXPECT_EQ(requests[1].header("X-First"), "<none>");
}

// Without the flag each command fails with curl code 60. With it each command succeeds, and only
// post adds a newline to the body.
TEST_F(TransferTest, CertificateCheckingOffReachesASelfSignedServer) {
  const vhtest::Certificate own = vhtest::makeSelfSignedCertificate(dir.path(), "own");
  vhtest::LoopbackServer server({.script = answerAll(200, "secure"), .cert = own.cert, .key = own.key});
  for (Command command : {Command::Fetch, Command::Post, Command::Put}) {
    SCOPED_TRACE(nameOf(command));
    ToolOptions o = optionsFor(server.url("/tls"));
    clear();
    EXPECT_EQ(run(command, o), 1);
    EXPECT_NE(err.str().find("[60]"), std::string::npos) << err.str();  // the peer's certificate is not trusted
    o.certificateCheckOff = true;
    clear();
    EXPECT_EQ(run(command, o), 0) << err.str();
    EXPECT_EQ(out.str(), command == Command::Post ? "secure\n" : "secure");
  }
}

// Tracing shows the CONNECT to the target server, yet the password never reaches the log.
TEST_F(TransferTest, ProxyCredentialsReachTheProxyAndStayOutOfTheLog) {
  vhtest::TinyProxy proxy("proxyuser", "decoded-secret");
  vhtest::LoopbackServer server({.script = answerAll(200, "via proxy")});
  ToolOptions o = optionsFor(server.url("/p"));
  o.proxyServer = proxy.hostPort();
  o.proxyUser = "proxyuser";
  const std::string password = "decoded-secret";
  o.proxyPassword.assign(password.begin(), password.end());
  {
    vhtest::LogCapture log(agent::LOG_LEVEL_TRACE);
    for (Command command : {Command::Fetch, Command::Post, Command::Put}) EXPECT_EQ(run(command, o), 0) << err.str();
    EXPECT_TRUE(log.contains("CONNECT " + server.hostPort()));
    EXPECT_FALSE(log.contains("decoded-secret"));
    EXPECT_FALSE(log.contains("cHQhkLp7g6ShJkOiQ66cXOCud3VmqjW1"));  // base64 of user:password
  }
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(err.str(), "");

  const std::string wrong = "wrong";
  // With a wrong password the proxy refuses the tunnel, so each command fails in the client and
  // the server gets no new request.
  o.proxyPassword.assign(wrong.begin(), wrong.end());
  for (Command command : {Command::Fetch, Command::Post, Command::Put}) {
    clear();
    EXPECT_EQ(run(command, o), 1) << nameOf(command);
    EXPECT_NE(err.str().find("has failed"), std::string::npos) << err.str();
  }
  EXPECT_EQ(server.requests().size(), 3u);  // the proxy let nothing more through
}

// The scripted 503 would invite a retry for fetch and put, but every command writes its body
// inside the attempt, before runCommand looks at the code, so the write failure comes first.
TEST_F(TransferTest, ABodyThatCannotBeWrittenFailsTheCommand) {
  vhtest::LoopbackServer server({.script = answerInTurn({503, 200})});
  const std::string url = server.url("/w");
  for (Command command : {Command::Fetch, Command::Post, Command::Put}) {
    SCOPED_TRACE(nameOf(command));
    FailingBuffer failing;
    std::ostream broken(&failing);
    clear();
    EXPECT_EQ(run(command, optionsFor(url), &broken), 1);
    // The failure ends the command: no error line for the status, no retry.
    EXPECT_EQ(err.str(),
              std::string("failed to ") + nameOf(command) + " \"" + url + "\": failed to write to standard output\n");
    EXPECT_TRUE(waits.empty());
  }
}

}  // namespace
}  // namespace velmora::configure
