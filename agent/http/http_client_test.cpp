/*
 * Drives HttpClient against a loopback server that answers from a JSON script, then compares what
 * the server recorded with what the client kept in body, responseCode, lastResult and
 * responseHeaders. Failed transfers go through expectCurlFailure, which demands a CURLException
 * with a given code and hands back its text, so the exact message format can be checked. Several
 * tests reuse one client for a series of requests to show that per-request state, such as headers
 * and the output file, does not carry over to the next request.
 */
#include "agent/http/http_client.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agent/http/curl_exception.h"
#include "testing/child_process.h"
#include "testing/http_test_support.h"
#include "testing/other_account.h"

namespace velmora::agent {
namespace {
using httptest::answerAll;
using httptest::json;
namespace fs = std::filesystem;

class HttpClientTest : public httptest::HttpTest {};

// Runs the request and requires a CURLException with the expected code, returning its message for
// format checks. With no exception it records a failure and returns an empty string, so any text
// comparison that follows fails as well. An exception of any other type leaves the helper and
// fails the test.
std::string expectCurlFailure(const std::function<void()>& request, CURLcode expected) {
  try {
    request();
  } catch (const CURLException& e) {
    EXPECT_EQ(e.code(), expected) << e.what();
    return e.what();
  }
  ADD_FAILURE() << "no CURLException";
  return {};
}

TEST_F(HttpClientTest, GetSendsHeadersAndCollectsBodyStatusAndResponseHeaders) {
  // Every path answers 404 and "missing", plus an X-Reply header whose value has two blanks on
  // each side.
  vhtest::LoopbackServer server({.script = answerAll(404, "missing", json::array({{"X-Reply", "  spaced  "}}))});
  HttpClient client("");
  EXPECT_EQ(client.get(server.url("/p?q=1"), "", {"X-One: 1", "X-Two: two"}), "missing");
  EXPECT_EQ(client.responseCode, 404);  // no exception for an HTTP error status
  EXPECT_EQ(client.lastResult, 0);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/p?q=1");
  EXPECT_EQ(requests[0].header("X-One"), "1");
  EXPECT_EQ(requests[0].header("X-Two"), "two");
  // The default User-Agent is "curl/" followed by the version of the libcurl loaded at run time.
  EXPECT_EQ(requests[0].header("User-Agent"), std::string("curl/") + curl_version_info(CURLVERSION_NOW)->version);
  // Names in lower case, leading blanks of the value kept, trailing ones and CR LF dropped.
  const std::pair<std::string, std::string> reply{"x-reply", "   spaced"};
  // The kept value is everything after the colon, so the blank after the separator joins the
  // value's own two blanks. That makes three leading blanks, while the trailing ones are cut.
  EXPECT_NE(std::find(client.responseHeaders.begin(), client.responseHeaders.end(), reply),
            client.responseHeaders.end());
  // "missing" is 7 bytes long; the leading blank is the separator's, as with X-Reply.
  const std::pair<std::string, std::string> length{"content-length", " 7"};
  EXPECT_NE(std::find(client.responseHeaders.begin(), client.responseHeaders.end(), length),
            client.responseHeaders.end());
}

TEST_F(HttpClientTest, PutAndPostSendTheirBodiesAndMethods) {
  vhtest::LoopbackServer server({.script = answerAll(201, "done")});
  // The explicit length keeps the embedded NUL, so the upload has to be byte-exact across all 7
  // bytes.
  const auto input = dir.write("upload.bin", std::string("abc\0def", 7));
  HttpClient client("");
  // A PUT with no input file sends an empty body that still carries Content-Length 0.
  EXPECT_EQ(client.put(server.url("/empty")), "done");
  EXPECT_EQ(client.put(server.url("/file"), "", {"X-Put: 1"}, input.string(), 7), "done");
  client.post(server.url("/post"), std::string("a=1\0b", 5), {"Content-Type: text/plain"});
  EXPECT_EQ(client.body, "done");
  EXPECT_EQ(client.responseCode, 201);
  // customRequest stays set on the client, so the next POST goes out as PATCH but still carries
  // its data.
  client.customRequest = "PATCH";
  client.post(server.url("/custom"), "x");

  const auto r = server.requests();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].method, "PUT");
  EXPECT_EQ(r[0].body, "");
  EXPECT_EQ(r[0].header("Content-Length"), "0");
  EXPECT_EQ(r[1].method, "PUT");
  EXPECT_EQ(r[1].body, std::string("abc\0def", 7));
  EXPECT_EQ(r[1].header("X-Put"), "1");
  EXPECT_EQ(r[2].method, "POST");
  EXPECT_EQ(r[2].body, std::string("a=1\0b", 5));
  EXPECT_EQ(r[2].header("Content-Type"), "text/plain");
  EXPECT_EQ(r[3].method, "PATCH");
  EXPECT_EQ(r[3].body, "x");
}

// Both inputs are refused with a runtime_error before anything is sent. A size of 0 with a file is
// rejected as invalid, and a missing file is rejected with its path quoted in the message.
TEST_F(HttpClientTest, PutInputFileErrors) {
  HttpClient client("");
  const auto input = dir.write("in", "x");
  struct Case {
    std::string file;
    int64_t size;
    std::string message;
  } cases[] = {
      {input.string(), 0, "invalid input size provided for PUT upload"},
      {(dir / "missing").string(), 1, "failed to open input file \"" + (dir / "missing").string() + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    try {
      client.put("http://127.0.0.1:1/", "", {}, c.file, c.size);
      ADD_FAILURE() << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST_F(HttpClientTest, OutputFileReceivesTheBodyAndIsCreatedEvenWhenTheTransferFails) {
  vhtest::LoopbackServer server({.script = answerAll(200, "file body")});
  HttpClient client("");
  const auto out = dir / "out.txt";
  // When the body goes to a file, get returns an empty string.
  EXPECT_EQ(client.get(server.url("/"), out.string(), {}), "");
  EXPECT_EQ(vhtest::readFile(out), "file body");

  const auto failed = dir / "failed.txt";
  // The file is truncated before the transfer, so a connection failure leaves it empty rather than
  // holding its old content.
  dir.write("failed.txt", "old content");
  EXPECT_THROW(client.get("http://127.0.0.1:" + std::to_string(httptest::closedPort()) + "/", failed.string(), {}),
               CURLException);
  EXPECT_EQ(vhtest::readFile(failed), "");  // truncated

  // Missing parent directories make the open fail, and the error names the full path.
  const std::string unwritable = (dir / "no/such/dir/file").string();
  try {
    client.get(server.url("/"), unwritable, {});
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), "failed to open output file \"" + unwritable + "\"");
  }
}

TEST_F(HttpClientTest, AReusedClientKeepsNeitherHeadersNorTheEarlierOutputFile) {
  vhtest::LoopbackServer server({.script = answerAll(200, "answer")});
  HttpClient client("");
  const auto out = dir / "first.txt";
  client.get(server.url("/first"), out.string(), {"X-Once: 1"});
  // The file is already complete while the client is still alive, so it is closed at the end of
  // the request, not when the client is destroyed.
  EXPECT_EQ(vhtest::readFile(out), "answer");  // complete while the client lives
  client.post(server.url("/second"), "data");
  EXPECT_EQ(client.body, "answer");
  EXPECT_EQ(client.get(server.url("/third")), "answer");
  EXPECT_EQ(vhtest::readFile(out), "answer");  // later bodies never land in the earlier file
  const auto r = server.requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].header("X-Once"), "1");
  EXPECT_EQ(r[1].header("X-Once"), "<none>");
  EXPECT_EQ(r[2].header("X-Once"), "<none>");
}

TEST_F(HttpClientTest, AFailedWriteOfTheOutputFileFailsTheTransfer) {
  // A small body fails only at the final flush, a large one while it arrives.
  for (const size_t size : {size_t{10}, size_t{1} << 20}) {
    // The body_size route sends a body of the given length. /dev/full refuses every write, so both
    // sizes must end as CURLE_WRITE_ERROR.
    vhtest::LoopbackServer server({.script = json{{"routes", {{"*", {{"body_size", size}}}}}}.dump()});
    HttpClient client("");
    const std::string text =
        expectCurlFailure([&] { client.get(server.url("/big"), "/dev/full", {}); }, CURLE_WRITE_ERROR);
    // The message format is "curl_easy_perform(METHOD URL) has failed: ", then libcurl's text,
    // then the numeric code in brackets.
    EXPECT_EQ(text, "curl_easy_perform(GET " + server.url("/big") +
                        ") has failed: " + curl_easy_strerror(CURLE_WRITE_ERROR) + " [23]");
    EXPECT_EQ(client.lastResult, CURLE_WRITE_ERROR);
  }
}

TEST_F(HttpClientTest, RedirectsAreFollowedUpToThirtyAndOnlyToHttp) {
  const json script = {{"routes",
                        {{"/from", {{"status", 302}, {"headers", {{"Location", "/to"}}}}},
                         {"/to", {{"body", "arrived"}}},
                         {"/loop", {{"status", 302}, {"headers", {{"Location", "/loop"}}}}},
                         {"/file", {{"status", 302}, {"headers", {{"Location", "file:///etc/passwd"}}}}}}}};
  vhtest::LoopbackServer server({.script = script.dump()});
  HttpClient client("");
  // The GET follows the 302 from /from to /to and reports the final status, not the redirect.
  EXPECT_EQ(client.get(server.url("/from")), "arrived");
  EXPECT_EQ(client.responseCode, 200);
  // A POST follows the redirect as well.
  client.post(server.url("/from"), "x");
  EXPECT_EQ(client.body, "arrived");

  // /loop redirects to itself. The first request plus 30 followed redirects gives the 31 hits
  // counted below, and then libcurl gives up.
  expectCurlFailure([&] { client.get(server.url("/loop")); }, CURLE_TOO_MANY_REDIRECTS);
  // A redirect to a file URL is refused as an unsupported protocol, and so is a file URL given
  // directly.
  expectCurlFailure([&] { client.get(server.url("/file")); }, CURLE_UNSUPPORTED_PROTOCOL);
  expectCurlFailure([&] { client.get("file://" + (dir / "x").string()); }, CURLE_UNSUPPORTED_PROTOCOL);
  const auto r = server.requests();
  // The first request and 30 redirects followed.
  EXPECT_EQ(std::count_if(r.begin(), r.end(), [](const auto& q) { return q.path == "/loop"; }), 31);

  // A PUT does not follow.
  EXPECT_EQ(client.put(server.url("/from")), "");
  // The PUT stops at the 302 and returns that response's empty body.
  EXPECT_EQ(client.responseCode, 302);
}

TEST_F(HttpClientTest, FailuresRaiseCURLExceptionWithCodeAndExactText) {
  // The route waits 5 seconds before answering, past the 1-second timeout set below.
  vhtest::LoopbackServer server({.script = json{{"routes", {{"*", {{"stall", 5}, {"body", "late"}}}}}}.dump()});
  HttpClient client("");
  client.timeout = 1;
  const std::string closed = "127.0.0.1:" + std::to_string(httptest::closedPort());
  struct Case {
    std::string url;
    CURLcode code;
    std::string shownUrl;
  } cases[] = {
      {"http://" + closed + "/x", CURLE_COULDNT_CONNECT, "http://" + closed + "/x"},
      {"http://user:secret@" + closed + "/x", CURLE_COULDNT_CONNECT, "http://***@" + closed + "/x"},
      {server.url("/stall"), CURLE_OPERATION_TIMEDOUT, server.url("/stall")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const std::string text = expectCurlFailure([&] { client.get(c.url); }, c.code);
    EXPECT_EQ(text, "curl_easy_perform(GET " + c.shownUrl + ") has failed: " + curl_easy_strerror(c.code) + " [" +
                        std::to_string(static_cast<int>(c.code)) + "]");
    EXPECT_EQ(client.lastResult, c.code);
  }
  // The client stays usable, and the method names the request.
  const std::string text = expectCurlFailure([&] { client.put("http://" + closed + "/p"); }, CURLE_COULDNT_CONNECT);
  EXPECT_EQ(text.rfind("curl_easy_perform(PUT http://" + closed + "/p) has failed: ", 0), 0u) << text;
}

TEST_F(HttpClientTest, UnixSocketCarriesTheRequestAndNamesItInFailures) {
  const auto socket = dir / "server.sock";
  // No socket exists yet when this client is built, so it connects by TCP for good. Its later
  // failure text never mentions the socket path.
  HttpClient notYet(socket.string());  // no socket there yet: a TCP client
  {
    vhtest::LoopbackServer server({.script = answerAll(200, "over the socket"), .unixSocket = socket});
    HttpClient client(socket.string());
    EXPECT_EQ(client.get("http://localhost/info"), "over the socket");
    client.put("http://localhost/put");
    const auto r = server.requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].path, "/info");
    EXPECT_EQ(r[1].method, "PUT");

    const std::string text = expectCurlFailure([&] { notYet.get("http://127.0.0.1:1/info"); }, CURLE_COULDNT_CONNECT);
    EXPECT_EQ(text.find(socket.string()), std::string::npos);
  }
  // The socket file outlives the server and nothing listens on it, so the connect fails. The
  // message puts the socket path between the method and the URL.
  HttpClient stale(socket.string());  // the socket file stays after the server
  const std::string text = expectCurlFailure([&] { stale.get("http://localhost/info"); }, CURLE_COULDNT_CONNECT);
  EXPECT_EQ(text.rfind("curl_easy_perform(GET " + socket.string() + " http://localhost/info) has failed: ", 0), 0u)
      << text;
}

TEST_F(HttpClientTest, DefaultProtocolAndDiscardedBody) {
  vhtest::LoopbackServer server({.script = answerAll(200, "thrown away")});
  HttpClient client("");
  client.defaultProtocol = "http";
  client.discardBody = true;
  client.readContentLength = true;
  client.readContentType = true;
  // defaultProtocol lets a URL with no scheme be sent as http. discardBody makes get return an
  // empty string, while the Content-Length of 11 ("thrown away") is still read.
  EXPECT_EQ(client.get(server.hostPort() + "/noscheme"), "");
  EXPECT_EQ(client.contentLength, 11);
  EXPECT_EQ(client.contentType, nullptr);  // the server sends none
  EXPECT_EQ(server.requests().at(0).path, "/noscheme");
}

// The socket and the upload file below a folder another account can write: its link
// above the last name leads to neither (the request goes by TCP, the upload is refused),
// and its FIFO in place of the upload file is refused at once, never waited on.
TEST_F(HttpClientTest, NeitherTheSocketNorTheUploadIsReachedThroughWhatIsPlanted) {
  // Each step below needs root, because the test creates files that only root may read and acts as
  // a second account.
  if (!vhtest::canActAsOtherAccount()) GTEST_SKIP() << "needs root to act as another account";
  // At 0755 the other account can pass through the test directory. At 0700, "rootonly" lets only
  // root in.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const auto secret = dir.write("rootonly/in", "root only", 0600);
  ASSERT_EQ(::chmod((dir / "rootonly").c_str(), 0700), 0);
  fs::create_directory(dir / "shared");
  ASSERT_EQ(::chmod((dir / "shared").c_str(), 0777), 0);
  // The other account plants a link "shared/sub" to the root-only folder, and a FIFO, inside the
  // world-writable folder.
  ASSERT_EQ(vhtest::asOtherAccount([&] {
              fs::create_symlink("../rootonly", dir / "shared/sub");
              if (::mkfifo((dir / "shared/fifo").c_str(), 0666) != 0) throw std::runtime_error("mkfifo");
            }),
            0);
  vhtest::LoopbackServer server({.script = answerAll(200, "over the socket"), .unixSocket = dir / "rootonly/s.sock"});
  HttpClient direct((dir / "rootonly/s.sock").string());
  EXPECT_EQ(direct.get("http://localhost/info"), "over the socket") << "root's own socket is used as before";
  const std::string planted = (dir / "shared/sub/s.sock").string();
  // The socket reached through the planted link is not used. The GET goes by TCP to port 1 and
  // fails without naming that path, and the server still counts only the one direct request.
  HttpClient client(planted);
  const std::string text = expectCurlFailure([&] { client.get("http://127.0.0.1:1/info"); }, CURLE_COULDNT_CONNECT);
  EXPECT_EQ(text.find(planted), std::string::npos) << "the planted link's socket was used: " << text;
  EXPECT_EQ(server.requests().size(), 1u);

  for (const std::string& input : {(dir / "shared/sub/in").string(), (dir / "shared/fifo").string()}) {
    // The upload runs in a child process with a 10-second limit. Status 0 means a refusal at open
    // with the expected message, 1 means the file was opened and sent, 2 means another error, 3
    // means no error, and -1 means the child ran out of time.
    const int status = vhtest::runInChild(
        [&] {
          HttpClient uploader("");
          try {
            uploader.put("http://127.0.0.1:1/", "", {}, input, 9);
          } catch (const CURLException&) {
            return 1;  // opened, and sent for
          } catch (const std::runtime_error& e) {
            return std::string(e.what()) == "failed to open input file \"" + input + "\"" ? 0 : 2;
          }
          return 3;
        },
        10);
    EXPECT_EQ(status, 0) << input << (status == -1 ? ": the open waited" : "");
  }
}

}  // namespace
}  // namespace velmora::agent
