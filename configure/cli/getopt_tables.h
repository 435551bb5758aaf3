#pragma once
// getopt's short option string and long option table, built from the option rows.
#include <getopt.h>

#include <string>
#include <vector>

#include "configure/cli/option_table.h"

namespace velmora::configure {

struct GetoptTables {
  std::string shortOptions;                // "C:d:f:..."
  std::vector<option> longOptions;         // ends with the all-zero entry
  std::vector<const OptionRow*> longRows;  // the row of each long entry
  const OptionRow* shortRow(int letter) const;
};

// Built once from optionRows(). No entry uses a flag pointer: every long option
// returns 0 and is told apart by its index.
const GetoptTables& getoptTables();

}  // namespace velmora::configure
