/*
 * Builds getopt's short option string and long option array from the option rows, once, on first
 * use. It also maps a short letter that getopt returns back to its row. The long array and
 * longRows grow in the same step, so entry i of each describes the same option.
 */
#include "configure/cli/getopt_tables.h"

namespace velmora::configure {
namespace {

int getoptArgument(Argument argument) {
  switch (argument) {
    case Argument::Required:
      return required_argument;
    case Argument::Optional:
      return optional_argument;
    case Argument::None:
      break;
  }
  return no_argument;
}

GetoptTables buildTables() {
  GetoptTables tables;
  for (const OptionRow& row : optionRows()) {
    if (row.shortName != '\0') {
      tables.shortOptions += row.shortName;
      // A row with a required argument adds a colon, so 'C' becomes "C:"; getopt reads two colons
      // as an optional argument.
      if (row.argument == Argument::Required) tables.shortOptions += ':';
      if (row.argument == Argument::Optional) tables.shortOptions += "::";
    }
    if (row.longName != nullptr) {
      tables.longOptions.push_back({row.longName, getoptArgument(row.argument), nullptr, 0});
      tables.longRows.push_back(&row);
    }
  }
  // This terminator comes after the loop, so longOptions holds one entry more than longRows.
  tables.longOptions.push_back({nullptr, 0, nullptr, 0});
  return tables;
}

}  // namespace

const OptionRow* GetoptTables::shortRow(int letter) const {
  for (const OptionRow& row : optionRows()) {
    // Without the '\0' test, a letter of 0 would match the first long-only row.
    if (row.shortName != '\0' && row.shortName == letter) return &row;
  }
  return nullptr;
}

const GetoptTables& getoptTables() {
  static const GetoptTables tables = buildTables();
  return tables;
}

}  // namespace velmora::configure
