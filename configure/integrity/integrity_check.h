#pragma once
// -C: whether the product files in a directory are the ones the maker shipped.
#include <string>
#include <string_view>

#include "agent/crypto/build_keys.h"
#include "configure/action/tool_options.h"
#include "configure/action/tool_streams.h"

namespace velmora::configure {

// Proves <dir>/versions.dat with its signature <dir>/versions.sig under the public
// key (PEM), then compares the MD5 digest of every listed file that exists. 0 when
// all match; 1 with one message at the first failure (an unreadable manifest or
// signature on out, everything else on err).
int checkIntegrity(const std::string& dir, const ToolStreams& streams,
                   std::string_view publicKeyPem = agent::integrityVerificationKey());

// -C: the check on the directory value.
int handleCheckIntegrity(const ToolOptions& options, const ToolStreams& streams);

}  // namespace velmora::configure
