/*
 * Wraps one libcurl easy handle that is reset and set up again from the client's settings for
 * every GET, PUT and POST. Each request finishes any earlier output file and opens one when named.
 * It then applies method, headers, TLS, protocol, proxy and trace options and calls perform, which
 * clears the per-request results, runs the transfer, closes the output and reads the response code
 * and info. The static callbacks get the client through their data pointers: they write the body
 * to the file or to body, feed an upload from the held descriptor, and collect response headers.
 */
#include "agent/http/http_client.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "agent/fs/bounded_read.h"
#include "agent/fs/file_text.h"
#include "agent/fs/folder_trust.h"
#include "agent/fs/path_walk.h"
#include "agent/http/curl_exception.h"
#include "agent/http/curl_library.h"
#include "agent/http/response_header.h"
#include "agent/http/tls_settings.h"
#include "agent/http/trace_redaction.h"
#include "agent/http/url_credentials.h"
#include "agent/log/log.h"
#include "agent/log/log_tags.h"

namespace velmora::agent {
namespace {

// Transfers, redirects included, speak HTTP(S) only: no file:// or other scheme.
constexpr char kProtocols[] = "http,https";

// Each call_once fires at most once per process, so each of the two outcomes is logged by the
// first client that meets it.
void announceCaBundle() {
  static std::once_flag found, missing;
  if (!caBundlePath().empty())
    std::call_once(found, [] { VH_DEBUG(kHttpClientTag << "CA path: " << caBundlePath()); });
  else
    std::call_once(missing, [] { VH_ERROR(kHttpClientTag << "cannot find the CA path"); });
}

}  // namespace

HttpClient::HttpClient(const std::string& socketPath) : caFile(caBundlePath()), socketPath(socketPath) {
  easyHandle = curl().easyInit();
  if (easyHandle == nullptr) throw std::runtime_error("curl_easy_init() has failed");
  mimeHandle = curl().mimeInit(easyHandle);
  if (mimeHandle == nullptr) {
    // A throwing constructor never runs the destructor, so the easy handle is freed here by hand.
    curl().easyCleanup(easyHandle);
    throw std::runtime_error("curl_mime_init() has failed");
  }
  announceCaBundle();
  // The socket is reached by the walk (no link planted on the way is followed) and held:
  // curl connects to it through its descriptor, never by the path again.
  struct stat st {};
  if (!socketPath.empty()) {
    if (UniqueFd held = holdEntry(socketPath, st); held && S_ISSOCK(st.st_mode)) {
      // curl is handed this /proc path of the held descriptor, for example /proc/self/fd/7; when
      // the hold fails or the entry is no socket, useUnixSocket is not set here.
      socketLink = "/proc/self/fd/" + std::to_string(held.get());
      socketEntry = std::move(held);
      useUnixSocket = true;
    }
  }
}

HttpClient::~HttpClient() {
  closeOutput();
  curl().slistFreeAll(headerList);
  curl().mimeFree(mimeHandle);
  curl().easyCleanup(easyHandle);
  if (discardStream != nullptr && fclose(discardStream) != 0)
    VH_ERROR(kHttpClientTag << "fclose() has failed: " << std::strerror(errno));
}

std::string HttpClient::get(const std::string& url, const std::string& outputFile,
                            const std::vector<std::string>& headers) {
  openOutput(outputFile);
  // openOutput runs before the reset so that an earlier file is closed first; the reset drops
  // every option of the last request, which is why each one is applied again.
  curl().easyReset(easyHandle);
  if (sendUserAgent) setUserAgent();
  applyProgress();
  if (discardBody) {
    // With no write function set after the reset, libcurl's default writes into this FILE*; it
    // replaces any earlier discard stream, and the body string stays empty.
    FILE* sink = fopen("/dev/null", "we");
    if (sink == nullptr) throw std::runtime_error("unable to open /dev/null");
    if (discardStream != nullptr) fclose(discardStream);
    discardStream = sink;
    setPointerOption(CURLOPT_WRITEDATA, discardStream);
  } else {
    applyWriteSink();
  }
  if (useUnixSocket) setStringOption(CURLOPT_UNIX_SOCKET_PATH, socketLink);
  setHeaders(headers);
  setStringOption(CURLOPT_URL, url);
  applyMethod();
  applyTransfer(true);
  perform("GET", url);
  return body;
}

std::string HttpClient::put(const std::string& url, const std::string& outputFile,
                            const std::vector<std::string>& headers, const std::string& inputFile, int64_t inputSize) {
  if (!inputFile.empty()) {
    if (inputSize == 0) throw std::runtime_error("invalid input size provided for PUT upload");
    // A regular file reached by the walk, sent up to the size it had at the open.
    inputFd = openRegularFile(inputFile);
    struct stat st {};
    if (!inputFd || ::fstat(inputFd.get(), &st) != 0) {
      inputFd.reset();
      throw std::runtime_error("failed to open input file \"" + inputFile + "\"");
    }
    // inputLeft caps what readCallback sends at the size the file had when it was opened.
    inputLeft = static_cast<std::uint64_t>(st.st_size);
  }
  openOutput(outputFile);
  curl().easyReset(easyHandle);
  if (sendUserAgent) setUserAgent();
  applyMethod();
  setLongOption(CURLOPT_UPLOAD, 1);
  applyProgress();
  if (useUnixSocket) setStringOption(CURLOPT_UNIX_SOCKET_PATH, socketLink);
  setHeaders(headers);
  setStringOption(CURLOPT_URL, url);
  if (!inputFile.empty()) {
    setPointerOption(CURLOPT_READFUNCTION, &HttpClient::readCallback);
    setPointerOption(CURLOPT_READDATA, this);
    setPointerOption(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(inputSize));
  } else {
    setPointerOption(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(0));
  }
  applyWriteSink();
  applyTransfer(false);
  perform("PUT", url);
  inputFd.reset();
  return body;
}

// The response is left in body rather than returned, and no output file is used.
void HttpClient::post(const std::string& url, const std::string& data, const std::vector<std::string>& headers) {
  openOutput({});
  curl().easyReset(easyHandle);
  if (sendUserAgent) setUserAgent();
  if (postFields) {
    // The size is set before the copy, so libcurl copies data.size() bytes, embedded NULs
    // included, and data need not outlive the call.
    setPointerOption(CURLOPT_POSTFIELDSIZE, static_cast<long>(data.size()));
    setPointerOption(CURLOPT_COPYPOSTFIELDS, data.data());
  }
  applyMethod();
  if (mimePost) setPointerOption(CURLOPT_MIMEPOST, mimeHandle);
  applyWriteSink();
  applyProgress();
  setStringOption(CURLOPT_URL, url);
  setHeaders(headers);
  applyTransfer(true);
  perform("POST", url);
}

void HttpClient::perform(const std::string& method, const std::string& url) {
  // Per-request results are cleared first so that nothing of an earlier transfer is read back;
  // contentType is nulled because the pointer libcurl gave before belongs to the handle.
  body.clear();
  traceText.clear();
  responseHeaders.clear();
  contentType = nullptr;
  CURLcode result = curl().easyPerform(easyHandle);
  // A body that could not be written completely, last flush included, fails the transfer.
  if (!closeOutput() && result == CURLE_OK) result = CURLE_WRITE_ERROR;
  lastResult = result;
  if (result != CURLE_OK) {
    throw CURLException(result, "curl_easy_perform(" + method + " " + (useUnixSocket ? socketPath + " " : "") +
                                    hideUrlUserInfo(url) + ") has failed: " + curl().easyStrerror(result) + " [" +
                                    std::to_string(static_cast<int>(result)) + "]");
  }
  getInfo(CURLINFO_RESPONSE_CODE, &responseCode);
  if (readContentLength) {
    curl_off_t length = -1;
    getInfo(CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    contentLength = length;
  }
  if (readContentType) getInfo(CURLINFO_CONTENT_TYPE, &contentType);
}

template <typename T>
void HttpClient::getInfo(CURLINFO info, T* out) {
  const CURLcode code = curl().easyGetinfo(easyHandle, info, out);
  if (code != CURLE_OK)
    throw std::runtime_error("curl_easy_getinfo(" + std::to_string(static_cast<int>(info)) +
                             ") has failed: " + curl().easyStrerror(code));
}

template <typename T>
void HttpClient::setPointerOption(CURLoption option, T value) {
  const CURLcode code = curl().easySetopt(easyHandle, option, value);
  if (code != CURLE_OK)
    throw std::runtime_error("curl_easy_setopt(" + std::to_string(static_cast<int>(option)) +
                             ") has failed: " + curl().easyStrerror(code));
}

// The value goes through as a long, the type that curl_easy_setopt's variadic argument needs for
// integer options.
void HttpClient::setLongOption(CURLoption option, long value) { setPointerOption(option, value); }

void HttpClient::setStringOption(CURLoption option, const std::string& value) {
  setPointerOption(option, value.c_str());
}

// The new list is built in full before the old one is freed, so a failed append leaves headerList
// as it was; with no lines nothing is set, and the reset handle sends no custom headers.
void HttpClient::setHeaders(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  curl_slist* list = nullptr;
  for (const auto& line : lines) {
    curl_slist* longer = curl().slistAppend(list, line.c_str());
    if (longer == nullptr) {
      curl().slistFreeAll(list);
      throw std::runtime_error("curl_slist_append() returned null");
    }
    list = longer;
  }
  curl().slistFreeAll(headerList);
  headerList = list;
  setPointerOption(CURLOPT_HTTPHEADER, headerList);
}

void HttpClient::applyTls() {
  if (restrictCiphers) {
    const std::string list = tlsCipherList();
    if (list.empty()) throw std::runtime_error("no ciphers to set");
    setStringOption(CURLOPT_SSL_CIPHER_LIST, list);
  }
  setStringOption(CURLOPT_CAINFO, caFile);
  // VERIFYHOST 2 checks the certificate's name against the host; both checks are off together when
  // verifyPeer is false.
  setLongOption(CURLOPT_SSL_VERIFYPEER, verifyPeer ? 1 : 0);
  setLongOption(CURLOPT_SSL_VERIFYHOST, verifyPeer ? 2 : 0);
}

void HttpClient::applyProxy() {
  setLongOption(CURLOPT_HTTPPROXYTUNNEL, 1);
  if (!proxyHost.empty()) {
    setStringOption(CURLOPT_PROXY, proxyHost);
    // A proxy user is set only with a proxy host, and a password only with a user.
    if (!proxyUser.empty()) {
      setStringOption(CURLOPT_PROXYUSERNAME, proxyUser);
      if (!proxyPassword.empty()) setStringOption(CURLOPT_PROXYPASSWORD, proxyPassword);
    }
    setPointerOption(CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_ANY));
  }
  if (!noProxy.empty()) setStringOption(CURLOPT_NOPROXY, noProxy);
}

void HttpClient::setUserAgent() {
  const curl_version_info_data* info = curl().versionInfo(CURLVERSION_NOW);
  if (info == nullptr || info->version == nullptr) return;
  setStringOption(CURLOPT_USERAGENT, std::string("curl/") + info->version);
}

void HttpClient::applyMethod() {
  if (!customRequest.empty()) setStringOption(CURLOPT_CUSTOMREQUEST, customRequest);
  if (!defaultProtocol.empty()) setStringOption(CURLOPT_DEFAULT_PROTOCOL, defaultProtocol);
}

void HttpClient::applyTransfer(bool followRedirects) {
  applyTls();
  setLongOption(CURLOPT_TIMEOUT, timeout);
  setLongOption(CURLOPT_CONNECTTIMEOUT, connectTimeout);
  applyProtocols(followRedirects);
  applyProxy();
  applyTrace();
}

void HttpClient::applyProtocols(bool followRedirects) {
  setStringOption(CURLOPT_PROTOCOLS_STR, kProtocols);
  if (!followRedirects) return;
  // Redirects are followed only when asked for, at most maxRedirects of them, and only to HTTP or
  // HTTPS.
  setLongOption(CURLOPT_FOLLOWLOCATION, 1);
  setLongOption(CURLOPT_MAXREDIRS, maxRedirects);
  setStringOption(CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
}

void HttpClient::applyProgress() {
  if (progressFunction != nullptr) {
    setPointerOption(CURLOPT_XFERINFOFUNCTION, progressFunction);
    // libcurl calls the progress function only once NOPROGRESS is cleared.
    setLongOption(CURLOPT_NOPROGRESS, 0);
  }
  if (progressData != nullptr) setPointerOption(CURLOPT_XFERINFODATA, progressData);
}

void HttpClient::applyWriteSink() {
  if (writeFunction != nullptr)
    setPointerOption(CURLOPT_WRITEFUNCTION, writeFunction);
  else
    setPointerOption(CURLOPT_WRITEFUNCTION, &HttpClient::writeCallback);
  // writeCallback needs the client as its data; a custom write function without writeData also
  // gets this client.
  setPointerOption(CURLOPT_WRITEDATA, writeData != nullptr ? writeData : this);
}

void HttpClient::applyTrace() {
  if (admittingLogger(LOG_LEVEL_TRACE) != nullptr)
    setPointerOption(CURLOPT_DEBUGFUNCTION, &HttpClient::traceCallback);
  else
    setPointerOption(CURLOPT_DEBUGFUNCTION, &HttpClient::headerCallback);
  setPointerOption(CURLOPT_DEBUGDATA, this);
  // Verbose mode is needed even without tracing, because libcurl calls the debug function, where
  // headers are collected, only then.
  setLongOption(CURLOPT_VERBOSE, 1);
}

void HttpClient::openOutput(const std::string& path) {
  // An earlier request's file is finished before anything else is written.
  closeOutput();
  if (path.empty()) return;
  // Created as a stream would create it; in a folder others can write, a planted link,
  // FIFO or file of another account is refused rather than written through.
  outputFd = openEntry(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!outputFd) throw std::runtime_error("failed to open output file \"" + path + "\"");
  outputFailed = false;
}

bool HttpClient::closeOutput() {
  // True when no file is open; false when a write had failed or the close failed. outputFailed is
  // cleared for the next file either way.
  if (!outputFd) return true;
  const bool written = !outputFailed;
  const bool closed = outputFd.close() == 0;
  outputFailed = false;
  return written && closed;
}

size_t HttpClient::writeCallback(char* data, size_t size, size_t count, void* client) {
  auto* self = static_cast<HttpClient*>(client);
  const size_t bytes = size * count;
  try {
    if (self->outputFd) {
      for (size_t done = 0; done < bytes;) {
        const ssize_t n = ::write(self->outputFd.get(), data + done, bytes - done);
        // A write interrupted by a signal is retried; a result of 0 counts as failure so that the
        // loop cannot spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          self->outputFailed = true;
          return 0;  // a failed write ends the transfer
        }
        done += static_cast<size_t>(n);
      }
      return bytes;
    }
    self->body.append(data, bytes);
    return bytes;
  } catch (...) {
    // No exception may cross into libcurl's C code; returning 0, less than was given, makes
    // libcurl fail the transfer with a write error.
    return 0;
  }
}

size_t HttpClient::readCallback(char* buffer, size_t size, size_t count, void* client) {
  auto* self = static_cast<HttpClient*>(client);
  try {
    if (!self->inputFd) return 0;
    size_t done = 0;
    const size_t room = size * count;
    char piecesBuffer[16384];
    // At most the smaller of what is left and libcurl's room is read, for example 65536 when
    // 100000 bytes are left and the room is 65536; each piece is copied into libcurl's buffer.
    const int error = readInPieces(self->inputFd.get(), std::min<std::uint64_t>(self->inputLeft, room), piecesBuffer,
                                   [&](std::span<const char> piece) {
                                     std::memcpy(buffer + done, piece.data(), piece.size());
                                     done += piece.size();
                                   });
    self->inputLeft -= done;
    // A return of 0 tells libcurl that the upload has ended, as it does once inputLeft is 0.
    return error == 0 ? done : 0;
  } catch (...) {
    return 0;
  }
}

int HttpClient::headerCallback(CURL*, curl_infotype type, char* data, size_t size, void* client) {
  // Only received header lines are kept, and a debug callback returns 0.
  if (type != CURLINFO_HEADER_IN || size == 0) return 0;
  auto* self = static_cast<HttpClient*>(client);
  try {
    // Lines without a colon, such as the status line and the blank line that ends the headers,
    // give nothing.
    if (auto header = parseResponseHeaderLine(std::string_view(data, size))) {
      self->responseHeaders.push_back(std::move(*header));
    }
  } catch (...) {
  }
  return 0;
}

void HttpClient::traceLine(const std::string& line) { VH_TRACE(kHttpClientTag << kCurlTag << redactTraceLine(line)); }

void HttpClient::logCurlText() {
  size_t newline;
  // Logs each complete line and keeps the rest for later: "ab\ncd" logs "ab" and leaves "cd".
  while ((newline = traceText.find('\n')) != std::string::npos) {
    traceLine(traceText.substr(0, newline));
    traceText.erase(0, newline + 1);
  }
}

int HttpClient::traceCallback(CURL* handle, curl_infotype type, char* data, size_t size, void* client) {
  auto* self = static_cast<HttpClient*>(client);
  try {
    if (admittingLogger(LOG_LEVEL_TRACE) != nullptr) {
      switch (type) {
        case CURLINFO_DATA_IN:
        case CURLINFO_DATA_OUT:
          // Body bytes arrive in arbitrary pieces, so they are buffered and logged a line at a
          // time.
          if (self->traceBody) {
            self->traceText.append(data, size);
            self->logCurlText();
          }
          break;
        case CURLINFO_TEXT:
        case CURLINFO_HEADER_IN:
        case CURLINFO_HEADER_OUT: {
          // Buffered body text, its whole lines and then the unfinished rest, is logged before the
          // header or text, so the trace keeps its order.
          self->logCurlText();
          if (!self->traceText.empty()) {
            self->traceLine(self->traceText);
            self->traceText.clear();
          }
          std::string_view text(data, size);
          // One trailing line end is dropped so that the last line does not come out empty:
          // "a\nb\n" logs "a" and "b".
          if (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
          for (size_t start = 0;;) {
            const size_t newline = text.find('\n', start);
            self->traceLine(
                std::string(text.substr(start, newline == std::string_view::npos ? text.npos : newline - start)));
            if (newline == std::string_view::npos) break;
            start = newline + 1;
          }
          break;
        }
        default:  // TLS data is not traced
          break;
      }
    }
  } catch (...) {
  }
  // This callback takes headerCallback's place, so headers are still collected at trace level.
  return headerCallback(handle, type, data, size, client);
}

}  // namespace velmora::agent
