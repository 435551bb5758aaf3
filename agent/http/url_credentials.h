#pragma once
// Hides the user information (user:password@) of URLs, for messages and trace lines
// that echo them.
#include <string>
#include <string_view>

namespace velmora::agent {

// Each "scheme://user:password@host..." in a text becomes "scheme://***@host..."; the
// rest of the text is unchanged. Only URLs with a scheme are recognised in running text.
std::string hideUrlCredentials(std::string_view text);

// One URL as it was given to a transfer, which need not be well-formed: the scheme is
// optional ("user:pw@host/x" is what libcurl reads as an HTTP URL), and the authority
// runs to the first "/", "?" or "#" whatever it holds (blanks, quotes, brackets),
// since libcurl refuses such a URL only after reading it. Everything of the
// authority up to its last "@" becomes "***": "http://u:p@ss@host/x" shows as
// "http://***@host/x".
std::string hideUrlUserInfo(std::string_view url);

}  // namespace velmora::agent
