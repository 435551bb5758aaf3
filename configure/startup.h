#pragma once

namespace velmora::configure {

// The tool's start-up, run once before the entry point: builds the process-wide
// tables and objects in order. Throws on a failure (libcurl, a host-root override).
void initToolGlobals();

}  // namespace velmora::configure
