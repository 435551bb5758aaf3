#pragma once
// The one HTTP(S) client of both programs: one libcurl easy handle that performs a
// GET, PUT or POST with a fixed, ordered set of transfer options and collects the
// response body, status and headers. A failed transfer raises CURLException; every
// other failure a std::runtime_error. One thread at a time per client.
#include <curl/curl.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "agent/fs/unique_fd.h"

namespace velmora::agent {

class HttpClient {
 public:
  // Requests go through socketPath when that names a Unix-domain socket.
  explicit HttpClient(const std::string& socketPath);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Returns the body; empty when it went to outputFile (created or truncated first).
  std::string get(const std::string& url, const std::string& outputFile = {},
                  const std::vector<std::string>& headers = {});
  // Uploads inputSize bytes of inputFile, or nothing without one; redirects are not followed.
  std::string put(const std::string& url, const std::string& outputFile = {},
                  const std::vector<std::string>& headers = {}, const std::string& inputFile = {},
                  int64_t inputSize = 0);
  // The response body is left in body.
  void post(const std::string& url, const std::string& data, const std::vector<std::string>& headers = {});

  // The MIME body a POST sends when mimePost is set.
  curl_mime* mime() const { return mimeHandle; }

  // Settings, read by each request.
  std::string customRequest;    // the method sent, when not empty
  std::string defaultProtocol;  // the scheme of URLs without one, when not empty
  bool postFields = true;       // a POST sends its data as the request body
  bool verifyPeer = true;       // certificate and host-name checking
  bool restrictCiphers = true;  // TLS 1.2 limited to the allowed ciphers
  bool sendUserAgent = true;
  bool discardBody = false;  // a GET throws its body away
  bool readContentType = false;
  bool readContentLength = false;
  bool mimePost = false;
  std::string proxyHost;  // host with an optional ":port"
  std::string proxyUser;
  std::string proxyPassword;
  std::string noProxy;  // libcurl's no-proxy list
  long timeout = 300;   // whole transfer, seconds
  long connectTimeout = 30;
  curl_xferinfo_callback progressFunction = nullptr;
  void* progressData = nullptr;
  curl_write_callback writeFunction = nullptr;  // replaces the body sink, with writeData
  void* writeData = nullptr;
  std::string caFile;     // the CA bundle handed to libcurl; the process's by default
  bool traceBody = true;  // false: the trace leaves out body data (a response that is a secret)

  // Results of the last request.
  long responseCode = -1;
  int64_t contentLength = -1;
  const char* contentType = nullptr;  // owned by libcurl, valid until the next request
  int64_t lastResult = -1;            // libcurl's result code
  std::string body;
  std::vector<std::pair<std::string, std::string>> responseHeaders;  // lower-case names, in arrival order

  // At most this many redirects are followed.
  static constexpr long maxRedirects = 30;

 private:
  void perform(const std::string& method, const std::string& url);
  template <typename T>
  void getInfo(CURLINFO info, T* out);
  template <typename T>
  void setPointerOption(CURLoption option, T value);
  void setLongOption(CURLoption option, long value);
  void setStringOption(CURLoption option, const std::string& value);
  void setHeaders(const std::vector<std::string>& lines);
  void applyTls();
  void applyProxy();
  void setUserAgent();
  // CUSTOMREQUEST and DEFAULT_PROTOCOL when set.
  void applyMethod();
  // TLS, time limits, protocols and redirects, proxy and the debug function.
  void applyTransfer(bool followRedirects);
  void applyProtocols(bool followRedirects);
  void applyProgress();
  void applyWriteSink();
  void applyTrace();
  void openOutput(const std::string& path);
  // Closes the output file of a request; false when a write or the final flush failed.
  bool closeOutput();
  void logCurlText();
  void traceLine(const std::string& line);

  static size_t writeCallback(char* data, size_t size, size_t count, void* client);
  static size_t readCallback(char* buffer, size_t size, size_t count, void* client);
  static int headerCallback(CURL* handle, curl_infotype type, char* data, size_t size, void* client);
  static int traceCallback(CURL* handle, curl_infotype type, char* data, size_t size, void* client);

  CURL* easyHandle = nullptr;
  curl_mime* mimeHandle = nullptr;
  curl_slist* headerList = nullptr;
  FILE* discardStream = nullptr;
  std::string socketPath;
  bool useUnixSocket = false;
  UniqueFd socketEntry;       // the socket socketPath led to at the construction, held (O_PATH)
  std::string socketLink;     // "/proc/self/fd/N" of socketEntry: what curl connects to
  UniqueFd outputFd;          // the -o file of the transfer, when there is one
  bool outputFailed = false;  // a write to it failed
  UniqueFd inputFd;           // the upload file of a PUT, when there is one
  std::uint64_t inputLeft = 0;  // what is still to be read of it: its size at the open
  std::string traceText;
};

}  // namespace velmora::agent
