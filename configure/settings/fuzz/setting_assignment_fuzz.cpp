// Fuzz target: a -s argument's "<path>=<value>" split, typing and path, then the
// change in a writable registry over a scratch store and its save, as -s does it.
// A change that cannot be saved (text that is not UTF-8) is taken back, and the
// store must save again afterwards; it is emptied again after each input.
#include <memory>
#include <stdexcept>
#include <string>

#include "agent/settings/registry_read.h"
#include "agent/settings/registry_writable.h"
#include "agent/settings/setting_path.h"
#include "configure/settings/settings_commands.h"
#include "testing/fuzz/fuzz_store_keys.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vhfuzz::Scratch scratch;
  static agent::SettingsRegistry registry(
      std::make_unique<agent::SettingsRegistryRead::Impl>(scratch.dir() / "fuzz.store", vhfuzz::storeKeys()));
  static agent::SettingsRegistry::Impl* const writable = registry.writableImpl();

  std::string path, valueText;
  if (!configure::splitAssignment(std::string(vhfuzz::text(data, size)), path, valueText)) return 0;
  configure::SettingValueText typed;
  try {
    typed = configure::typeSettingValue(valueText);
  } catch (const std::out_of_range&) {
    return 0;
  }
  const std::string key = agent::normalizeSettingPath(path);
  if (typed.erase || key == "/") return 0;
  const auto before = writable->getAll(key);
  try {
    switch (typed.value.value.index()) {
      case 0: registry.set(key, std::get<bool>(typed.value.value)); break;
      case 1: registry.set(key, std::get<int64_t>(typed.value.value)); break;
      default: registry.set(key, std::get<std::string>(typed.value.value)); break;
    }
  } catch (const std::logic_error&) {
    return 0;  // refused before anything changed
  }
  try {
    writable->saveNow();
  } catch (const std::runtime_error&) {
    writable->restoreSubtree(key, before);
    try {
      writable->saveNow();
    } catch (const std::exception& e) {
      vhfuzz::fail(e.what());
    }
  }
  writable->erase("/");
  return 0;
}
