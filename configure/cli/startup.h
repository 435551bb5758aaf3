#pragma once

namespace velmora::configure {

// The tool's start-up, run once before the entry point: builds the process-wide
// tables and objects in order. Throws on a failure (a host-root override).
// libcurl is not touched here: it is loaded by its first use.
void initToolGlobals();

}  // namespace velmora::configure
