#pragma once
// Hides the user information (user:password@) of every URL in a text, for messages
// and trace lines that echo URLs.
#include <string>
#include <string_view>

namespace velmora::agent {

// Each "scheme://user:password@host..." becomes "scheme://***@host..."; the rest of the
// text is unchanged.
std::string hideUrlCredentials(std::string_view text);

}  // namespace velmora::agent
