#pragma once
// The legacy-migration library as vhconfigure uses it: loaded at run time, its one
// entry called with the legacy agent's directory and its logs' directory.

// The library's file name, in the installation's lib directory or on the loader's path.
#define STELK_MIGRATION_LIBRARY "libstelkmigration_wrapper.so"
// The entry's name.
#define STELK_MIGRATE_ENTRY "stelkMigrate"

extern "C" {
// Moves the legacy agent's logs and database to the current agent; 0 on success.
int stelkMigrate(const char* stelkDirectory, const char* stelkLogsDirectory);
}

using StelkMigrateEntry = decltype(&stelkMigrate);
