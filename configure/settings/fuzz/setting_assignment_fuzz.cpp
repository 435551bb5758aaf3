// Fuzz target: a -s argument's "<path>=<value>" split, typing and path, then the
// change in a writable registry over a scratch store and its save, as -s does it.
// A change that cannot be saved (text that is not UTF-8) is taken back, and the
// store must save again afterwards; it is emptied again after each input.
#include <stdexcept>
#include <string>

#include "agent/settings/settings_registry.h"
#include "agent/settings/value/setting_path.h"
#include "configure/settings/settings_commands.h"
#include "testing/fuzz/fuzz_store_keys.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vhfuzz::Scratch scratch;
  static agent::SettingsRegistry registry(scratch.dir() / "fuzz.store", vhfuzz::storeKeys());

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
  const auto before = registry.getAll(key);
  try {
    registry.saveChange(key, typed.value);
  } catch (const std::logic_error&) {
    return 0;  // refused before anything changed
  } catch (const agent::SettingsSaveError&) {
    if (registry.getAll(key) != before) vhfuzz::fail("a change that could not be saved was not taken back");
    try {
      registry.save();
    } catch (const std::exception& e) {
      vhfuzz::fail(e.what());
    }
  }
  registry.erase("/");
  return 0;
}
