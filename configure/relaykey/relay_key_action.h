#pragma once
// The --configure-quilleth action: a new relay key in the settings store and, in
// the product's encoded-secret form, in <install>/etc/generalSettings.xml.
#include <iosfwd>

#include "configure/action/tool_options.h"
#include "configure/action/tool_streams.h"

namespace velmora::configure {

// Stores a new key at "/modules/relay/key", then writes its encoded form into the
// attribute "/settings/key/@value". 0, or 1 with a message on err: a store that
// cannot be saved fails the action before the XML is touched.
int configureRelayKey(std::ostream& err);

// Runs configureRelayKey and prints "Configure quilleth key returned: <value>" on out.
int handleConfigureRelayKey(const ToolOptions& options, const ToolStreams& streams);

}  // namespace velmora::configure
