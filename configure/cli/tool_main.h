#pragma once

namespace velmora::configure {

// The entry point after start-up: parse, set up the logger, dispatch.
int toolMain(int argc, char** argv);

}  // namespace velmora::configure
