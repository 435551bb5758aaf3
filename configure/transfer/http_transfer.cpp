#include "configure/transfer/http_transfer.h"

#include <openssl/crypto.h>

#include <array>
#include <ostream>
#include <stdexcept>
#include <string>

#include "agent/host/full_sleep.h"
#include "agent/http/http_client.h"
#include "agent/http/url_credentials.h"
#include "agent/log/log.h"
#include "configure/action/result_output.h"

namespace velmora::configure {
namespace {

constexpr long kHttpOk = 200;
constexpr std::array<long, 6> kRetryStatuses = {408, 429, 500, 502, 503, 504};
constexpr int kFetchAttempts = 2;
constexpr std::chrono::seconds kRetryWait{5};
constexpr char kRetryNotice[] = "retrying in 5s ...";
constexpr long kPutTimeoutSeconds = 60;
constexpr char kUnknownFailure[] = "an unknown exception was caught";

// A client prepared from the command line for one attempt. Its copy of the proxy
// password is wiped when the attempt ends (libcurl keeps a copy of its own).
class TransferClient {
 public:
  explicit TransferClient(const ToolOptions& options) : client("") {
    if (options.certificateCheckOff) client.verifyPeer = false;
    if (options.proxyServer.empty()) return;
    client.proxyHost = options.proxyServer;
    client.proxyUser = options.proxyUser;
    client.proxyPassword.assign(reinterpret_cast<const char*>(options.proxyPassword.data()),
                                options.proxyPassword.size());
  }
  ~TransferClient() { OPENSSL_cleanse(client.proxyPassword.data(), client.proxyPassword.size()); }
  TransferClient(const TransferClient&) = delete;
  TransferClient& operator=(const TransferClient&) = delete;

  agent::HttpClient client;
};

// The words of a command's messages and how often it tries.
struct Command {
  const char* failed;     // "failed to <failed> "<url>": <reason>"
  const char* httpError;  // "failed to <httpError> "<url>": HTTP error <code>"
  int attempts;
  bool noticeOnStderr;  // the retry notice goes to standard error, else to the debug log
};
constexpr Command kFetch{"fetch", "fetch", kFetchAttempts, true};
constexpr Command kPost{"post", "post to", 1, false};
constexpr Command kPut{"put", "put", kFetchAttempts, false};

// One request on a prepared client: writes the body where it belongs and returns
// the response code; throws on a failed transfer or a failed write.
using Attempt = std::function<long(agent::HttpClient& client)>;

void writeBody(std::ostream& out, const std::string& body) {
  if (std::optional<std::string> failure = writeResult(out, body)) throw std::runtime_error(*failure);
}

int runCommand(const Command& command, const ToolOptions& options, const TransferIo& io, const Attempt& attempt) {
  // Messages show the URL without its user information.
  const std::string shownUrl = agent::hideUrlUserInfo(options.url.value_or(""));
  std::ostream& err = io.streams.err;
  for (int number = 1;; ++number) {
    long code = 0;
    try {
      TransferClient prepared(options);
      code = attempt(prepared.client);
    } catch (const std::exception& e) {
      err << "failed to " << command.failed << " \"" << shownUrl << "\": " << e.what() << '\n';
      return 1;
    } catch (...) {
      err << "failed to " << command.failed << " \"" << shownUrl << "\": " << kUnknownFailure << '\n';
      return 1;
    }
    if (code == kHttpOk) return 0;
    err << "failed to " << command.httpError << " \"" << shownUrl << "\": HTTP error " << code << '\n';
    if (number >= command.attempts || !isRetryStatus(code)) return 1;
    if (command.noticeOnStderr)
      err << kRetryNotice << '\n';
    else
      VH_DEBUG(kRetryNotice);
    io.wait(kRetryWait);
  }
}

}  // namespace

void TransferIo::defaultWait(std::chrono::seconds duration) { agent::sleepFully(duration); }

bool isRetryStatus(long code) {
  for (long status : kRetryStatuses)
    if (status == code) return true;
  return false;
}

int fetchUrl(const ToolOptions& options, const TransferIo& io) {
  return runCommand(kFetch, options, io, [&](agent::HttpClient& client) {
    const std::string body = client.get(options.url.value_or(""), options.outputFile, options.headers);
    if (options.outputFile.empty()) writeBody(io.streams.out, body);
    return client.responseCode;
  });
}

int postData(const ToolOptions& options, const TransferIo& io) {
  return runCommand(kPost, options, io, [&](agent::HttpClient& client) {
    client.post(options.url.value_or(""), options.postData.value_or(""));
    writeBody(io.streams.out, client.body + '\n');
    return client.responseCode;
  });
}

int putWithRetry(const ToolOptions& options, const TransferIo& io) {
  return runCommand(kPut, options, io, [&](agent::HttpClient& client) {
    client.timeout = kPutTimeoutSeconds;
    const std::string body = client.put(options.url.value_or(""), options.outputFile, options.headers);
    if (options.outputFile.empty()) writeBody(io.streams.out, body);
    return client.responseCode;
  });
}

int handleFetchUrl(const ToolOptions& options, const ToolStreams& streams) { return fetchUrl(options, {streams}); }

int handlePostData(const ToolOptions& options, const ToolStreams& streams) { return postData(options, {streams}); }

int handlePutData(const ToolOptions& options, const ToolStreams& streams) { return putWithRetry(options, {streams}); }

}  // namespace velmora::configure
