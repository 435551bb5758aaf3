#include "agent/http/metadata_request.h"

#include "agent/http/http_client.h"

namespace velmora::agent {
namespace {

// Appends to a string up to metadataAnswerLimit bytes; more ends the transfer.
size_t appendBounded(char* data, size_t size, size_t count, void* sink) {
  auto* text = static_cast<std::string*>(sink);
  const size_t bytes = size * count;
  if (bytes > metadataAnswerLimit - text->size()) return 0;
  try {
    text->append(data, bytes);
  } catch (...) {
    return 0;
  }
  return bytes;
}

}  // namespace

std::string metadataHost(const std::string& url) {
  std::string host = url;
  if (const size_t scheme = host.find("://"); scheme != std::string::npos) host.erase(0, scheme + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  if (const size_t at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
  // libcurl matches no-proxy entries against the bare host: "host:port" never matches.
  if (!host.empty() && host.front() == '[') return host.substr(0, host.find(']') + 1);
  return host.substr(0, host.find(':'));
}

bool metadataRequest(const std::string& method, const std::string& url, long& code, std::string& body,
                     const std::vector<std::string>& headers, bool secretAnswer) {
  try {
    HttpClient client("");
    client.customRequest = method;
    client.defaultProtocol = "http";
    client.verifyPeer = false;
    client.restrictCiphers = false;
    client.sendUserAgent = false;
    client.timeout = 5;
    client.noProxy = metadataHost(url);
    client.traceBody = !secretAnswer;
    std::string answer;
    client.writeFunction = &appendBounded;
    client.writeData = &answer;
    if (method == "PUT")
      client.put(url, {}, headers, {}, 0);
    else
      client.get(url, {}, headers);
    body = std::move(answer);
    code = client.responseCode;
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace velmora::agent
