#pragma once

namespace velmora::agent::kelvo {

// The reporter's start-up, run once before the entry point. Throws on a failure
// (a host-root override that is not a directory). libcurl is loaded by its first use.
void initReporterGlobals();

}  // namespace velmora::agent::kelvo
