#pragma once

namespace velmora::agent::kelvo {

// The reporter's start-up, run once before the entry point. Throws on a failure
// (libcurl, a host-root override that is not a directory).
void initReporterGlobals();

}  // namespace velmora::agent::kelvo
