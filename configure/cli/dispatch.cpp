/*
 * Runs the selected action from its option row: the check first, then the handler.
 */
#include "configure/cli/dispatch.h"

#include "configure/cli/option_table.h"

namespace velmora::configure {

int runAction(const ToolOptions& options, const ToolStreams& streams) {
  const OptionRow* row = actionRow(options.action);
  if (row == nullptr) return 1;  // ActionCode::None: no action was chosen
  // A failed check returns 1 without calling the handler.
  if (row->check != nullptr && !row->check(options, streams.err)) return 1;
  return row->handler(options, streams);
}

}  // namespace velmora::configure
