#include "agent/settings/internal/registry_writable.h"

#include <openssl/crypto.h>

#include <exception>
#include <mutex>
#include <stdexcept>

#include "agent/log/log.h"
#include "agent/log/log_tags.h"
#include "agent/settings/internal/store_erase.h"
#include "agent/settings/store/settings_store.h"
#include "agent/settings/value/setting_path.h"

namespace velmora::agent {
namespace {
constexpr int64_t kSavePeriodNs = 60'000'000'000;
constexpr int64_t kSaveSlowNs = 500'000'000;
constexpr const char* kUnusedSettings = "/modules/excludemgr/edr/probes_tzst";
}  // namespace

SettingsRegistry::Impl::Impl(SettingsRegistryRead::Impl& readOnly)
    : saveTimer("anon", kSavePeriodNs, kSaveSlowNs, true, [this] { onSaveTimer(); }) {
  path = std::move(readOnly.path);
  store = std::move(readOnly.store);
  loadFailed_ = readOnly.loadFailed_;
  keys = readOnly.keys;
  readOnly.path.clear();
  readOnly.store.clear();
  OPENSSL_atexit(markCryptoUnavailable);
  eraseUnusedSettings();
}

SettingsRegistry::Impl::~Impl() {
  if (autosave) {
    saveTimer.stop();
    if (cryptoAvailable()) {
      std::shared_lock shared(lock);
      save(path);
    }
  }
  // The members then go in reverse order: subscriptions, change signals, the
  // notifier pool (joined, queued tasks dropped), the notifiers, the save timer.
}

void SettingsRegistry::Impl::eraseUnusedSettings() {
  try {
    const std::string key = normalizeSettingPath(kUnusedSettings);
    {
      std::unique_lock exclusive(lock);
      ChangeSet changes;
      eraseSubtree(key, changes.previous);
      if (!changes.previous.empty()) notifyTransaction(changes);
    }
    notifyChange(key, SettingValue{});
  } catch (const std::exception& e) {
    VH_ERROR(kSettingsTag << "an exception was caught in eraseUnusedSettings: " << e.what());
  }
}

SettingValue SettingsRegistry::Impl::get(const std::string& path) const {
  std::shared_lock shared(lock);
  return SettingsRegistryRead::Impl::get(path);
}

std::map<std::string, SettingValue> SettingsRegistry::Impl::getAll(const std::string& path) const {
  std::shared_lock shared(lock);
  return SettingsRegistryRead::Impl::getAll(path);
}

std::set<std::string> SettingsRegistry::Impl::getChildren(const std::string& path) const {
  std::shared_lock shared(lock);
  return SettingsRegistryRead::Impl::getChildren(path);
}

void SettingsRegistry::Impl::eraseSubtree(const std::string& key, SettingValues& previous) {
  eraseSettingsSubtree(store, key, previous);
}

bool SettingsRegistry::Impl::save(const std::filesystem::path& file) const {
  if (loadFailed_) {
    VH_ERROR(kSettingsTag << "not saving " << file << ": the store file could not be loaded");
    return false;
  }
  return saveSettingsStore(store, file, keys);
}

void SettingsRegistry::Impl::requireLoaded() const {
  if (loadFailed_)
    throw std::runtime_error("the settings store " + path.string() + " could not be loaded; it is left unchanged");
}

void SettingsRegistry::Impl::saveNow() const {
  requireLoaded();
  std::shared_lock shared(lock);
  try {
    writeSettingsStore(store, path, keys);
  } catch (const std::exception& e) {
    throw std::runtime_error("the settings store " + path.string() + " could not be saved: " + e.what());
  }
}

void SettingsRegistry::Impl::restoreSubtree(const std::string& subtree,
                                            const std::map<std::string, SettingValue>& before) {
  const std::string key = normalizeSettingPath(subtree);
  std::unique_lock exclusive(lock);
  erase_if(store, [&key](const auto& entry) { return entry.first == key || isChildPath(key, entry.first); });
  store.insert(before.begin(), before.end());
}

void SettingsRegistry::Impl::runTransactionNotifier(TransactionNotifiers::iterator entry,
                                                    const SettingChanges& changes) {
  try {
    entry->second.signal(changes);
  } catch (const std::exception& e) {
    VH_ERROR(kSettingsTag << "transaction notifier exception: " << e.what());
  } catch (...) {
    VH_ERROR(kSettingsTag << "transaction notifier exception: unknown");
  }
  std::unique_lock exclusive(lock);
  if (--entry->second.pendingCount == 0) transactionNotifiers.erase(entry);
}

bool SettingsRegistry::Impl::saveQuietly() const {
  std::shared_lock shared(lock);
  return save(path);
}

void SettingsRegistry::Impl::onSaveTimer() { saveQuietly(); }

}  // namespace velmora::agent
