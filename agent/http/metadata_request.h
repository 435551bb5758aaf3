#pragma once
// The bounded plain-HTTP request of cloud-platform detection.
#include <cstddef>
#include <string>
#include <vector>

namespace velmora::agent {

// Answers larger than this fail the request, so whoever answers the metadata
// address cannot grow the process's memory without bound.
inline constexpr size_t metadataAnswerLimit = 64 * 1024;

// One request to a URL given without a scheme (sent as plain HTTP), without proxy,
// certificate checks, cipher restriction or user agent, within 5 seconds; a "PUT"
// sends an empty body. True when the transfer completed, whatever the HTTP status:
// then code and body hold the status and the response body. False, with code and
// body untouched, when it failed; never throws and logs nothing of its own.
// secretAnswer keeps the response body out of the trace (a token).
bool metadataRequest(const std::string& method, const std::string& url, long& code, std::string& body,
                     const std::vector<std::string>& headers, bool secretAnswer = false);

// The host of a URL without scheme, user information, path or port: what libcurl's
// no-proxy list can match.
std::string metadataHost(const std::string& url);

}  // namespace velmora::agent
