#pragma once
// -f, -p and -t: the tool as a small HTTP(S) client that uses the proxy of the
// command line. -f and -t try once more after a transient server error.
#include <chrono>
#include <functional>

#include "configure/action/tool_options.h"
#include "configure/action/tool_streams.h"

namespace velmora::configure {

// Where the transfer commands write and how they wait before the second attempt.
// Production uses the streams the handler is given and a real wait.
struct TransferIo {
  ToolStreams streams;
  std::function<void(std::chrono::seconds)> wait = defaultWait;

  static void defaultWait(std::chrono::seconds duration);
};

// The response codes worth a second attempt: 408, 429, 500, 502, 503, 504.
bool isRetryStatus(long code);

// GET of the URL into the output file (created anew by each attempt) or, without
// one, to standard output unchanged; the -H headers are sent. 0 when the last
// attempt got HTTP 200, else 1.
int fetchUrl(const ToolOptions& options, const TransferIo& io);
// POST of the -d data; the -H headers are not sent. The body and a newline go to
// standard output whatever the code. 0 on HTTP 200, else 1; never retried.
int postData(const ToolOptions& options, const TransferIo& io);
// PUT with an empty body (standard input is never read) and a 60-second limit; the
// response goes into the output file or to standard output. 0 when the last
// attempt got HTTP 200, else 1.
int putWithRetry(const ToolOptions& options, const TransferIo& io);

// -f, -p and -t with the handler's streams.
int handleFetchUrl(const ToolOptions& options, const ToolStreams& streams);
int handlePostData(const ToolOptions& options, const ToolStreams& streams);
int handlePutData(const ToolOptions& options, const ToolStreams& streams);

}  // namespace velmora::configure
