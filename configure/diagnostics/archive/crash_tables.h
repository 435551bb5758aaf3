#pragma once
// The fixed tables of the crash-dump section: the crash handlers the kernel may pipe
// core dumps to, their dump folders, and the product's program names.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velmora::configure {

enum CrashHandler : int {
  kSystemdCoredump = 0,
  kApport = 1,
  kAbrt = 2,
  kKernelCoreFile = 3,  // core files written by the kernel itself
};

// Handler id to the name that identifies it in a piped core pattern (0 to 2).
const std::map<int, std::string>& crashToolNames();
// Handler id to its dump folders as they stand before a run adds any.
const std::map<int, std::vector<std::string>>& crashDumpDirs();
// The program names used when the installation's bin folder names none.
const std::vector<std::string>& productProcessNames();

// The product programs found by the last crash-dump collection.
std::vector<std::string>& productExecutables();

// Sum of the sizes of the core files accepted for copying in this process.
extern uint64_t coreFilesTotalSize;

// Builds the tables; part of the tool's start-up.
void initCrashTables();

}  // namespace velmora::configure
