#pragma once
// --stelk-migrate: hands the legacy agent's migration to the maker's library.
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "configure/action/tool_options.h"
#include "configure/action/tool_streams.h"

namespace velmora::configure {

// Where the migration library is looked for, in order: the installation's lib
// directory, then the bare name on the loader's search path. Built once per process.
const std::vector<std::string>& migrationLibraryCandidates();

// Loads the first candidate that loads with immediate binding and calls its entry
// with the two directories; 0 when it reports success, 1 with a message otherwise.
// A candidate path that is not wholly trusted (isWhollyTrustedFile: it or a folder on
// its resolved way can be changed by another account) counts as missing. When none
// loads, the error reported is the installation's library's own when it is there and
// failed to load, else the bare name's.
// Every message, "migration: success" too, goes to err.
int runMigration(const std::optional<std::string>& directory, const std::optional<std::string>& logs,
                 std::ostream& err);

int handleStelkMigrate(const ToolOptions& options, const ToolStreams& streams);

}  // namespace velmora::configure
