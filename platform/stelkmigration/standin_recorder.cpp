// Test stand-in of the migration library: appends its two arguments, one line each,
// to the file named by STELK_MIGRATION_RECORD and returns STELK_MIGRATION_STATUS
// (default 0).
#include <cstdio>
#include <cstdlib>

#include "platform/stelkmigration/stelk_migration.h"

extern "C" int stelkMigrate(const char* stelkDirectory, const char* stelkLogsDirectory) {
  if (const char* record = std::getenv("STELK_MIGRATION_RECORD")) {
    if (std::FILE* out = std::fopen(record, "a")) {
      std::fprintf(out, "%s\n%s\n", stelkDirectory, stelkLogsDirectory);
      std::fclose(out);
    }
  }
  const char* status = std::getenv("STELK_MIGRATION_STATUS");
  return status != nullptr ? std::atoi(status) : 0;
}
