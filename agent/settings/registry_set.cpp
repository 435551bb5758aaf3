// The own registry's handle: made writable on its first write, which it then hands
// to the writable implementation (internal/registry_writable.h).
#include <memory>
#include <mutex>
#include <stdexcept>

#include "agent/settings/internal/registry_writable.h"
#include "agent/settings/value/setting_path.h"

namespace velmora::agent {

// Replaces the read-only implementation with a writable Impl built from it. Without an
// implementation it stays null, and writableImpl then throws.
void SettingsRegistry::makeWritable() {
  if (!impl) return;
  auto writable = std::make_unique<Impl>(*impl);
  impl = std::move(writable);
}

SettingsRegistry::Impl* SettingsRegistry::writableImpl() {
  // call_once lets concurrent first writes convert the implementation exactly once. Afterwards
  // impl holds an Impl, which is what makes the static_cast valid.
  std::call_once(writableOnce, [this] { makeWritable(); });
  if (!impl) throw std::logic_error("the settings registry has no implementation to write to");
  return static_cast<Impl*>(impl.get());
}

void SettingsRegistry::set(const std::string& path, bool value) { setValue(path, SettingValue{false, value}); }
void SettingsRegistry::set(const std::string& path, int64_t value) { setValue(path, SettingValue{false, value}); }
void SettingsRegistry::set(const std::string& path, const std::string& value) {
  setValue(path, SettingValue{false, value});
}
// Without this overload a string literal would convert to bool, so "false" would be stored as a
// bool rather than as text.
void SettingsRegistry::set(const std::string& path, const char* value) { set(path, std::string(value)); }

void SettingsRegistry::setValue(const std::string& path, SettingValue value) {
  // The depth is checked on the raw path before normalising, so a path of 100,000 components is
  // refused without being copied.
  refuseTooDeepSettingPath(path);
  writableImpl()->set(normalizeSettingPath(path), std::move(value));
}

// Unlike setValue, erase passes the path through unnormalised and unchecked, leaving both to Impl.
void SettingsRegistry::erase(const std::string& path) { writableImpl()->erase(path); }

void SettingsRegistry::requireLoaded() { writableImpl()->requireLoaded(); }

void SettingsRegistry::save() { writableImpl()->saveNow(); }

void SettingsRegistry::saveChange(const std::string& path, const SettingValue& value) {
  writableImpl()->saveChange(path, value);
}

}  // namespace velmora::agent
