#include "configure/cli/dispatch.h"

#include <iostream>

#include "configure/cli/option_table.h"

namespace velmora::configure {

int runAction(const ToolOptions& options) {
  const OptionRow* row = actionRow(options.action);
  if (row == nullptr) return 1;
  if (row->check != nullptr && !row->check(options)) return 1;
  if (row->handler == nullptr) {
    std::cerr << "action " << row->messageName << " is not available in this build\n";
    return 1;
  }
  return row->handler(options);
}

}  // namespace velmora::configure
