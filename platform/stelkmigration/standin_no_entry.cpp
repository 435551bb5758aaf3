// Test stand-in of the migration library that lacks the entry.
extern "C" int stelkMigrateRenamed(const char*, const char*) { return 0; }
