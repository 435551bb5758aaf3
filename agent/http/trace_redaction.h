#pragma once
// Keeps credentials out of the HTTP trace: header lines that carry them lose their
// value, libcurl's bracketed header echoes ("h2h3 [authorization: ...]") too, and URLs
// lose their user information.
#include <string>
#include <string_view>

namespace velmora::agent {

// True for the names of headers whose value is a credential (Authorization,
// Proxy-Authorization, Cookie, Set-Cookie, the metadata token), in any case.
bool isCredentialHeader(std::string_view name);

// One trace line with every credential it carries removed.
std::string redactTraceLine(std::string_view line);

}  // namespace velmora::agent
