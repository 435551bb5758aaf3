#pragma once
// The one way the store code reports a fault it catches.

namespace velmora::agent {

// Called inside a catch block: logs the exception being handled at error level as
// "SETTINGS: an exception was caught: <text>", or "SETTINGS: an unknown exception
// was caught" for one that is not a standard exception.
void logCaughtSettingsException();

}  // namespace velmora::agent
