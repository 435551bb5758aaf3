// Test stand-in of the migration library whose entry needs a symbol that no library
// defines: lazy binding would load it, immediate binding refuses it.
#include "platform/stelkmigration/stelk_migration.h"

extern "C" int stelkMigrationHelperDefinedNowhere();

extern "C" int stelkMigrate(const char*, const char*) { return stelkMigrationHelperDefinedNowhere(); }
