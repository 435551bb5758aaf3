// The writable implementation of the own registry: its life, the locked lookups,
// saving and the save timer, setting and erasing values as change sets, announcing
// each change to the transaction notifiers (on their worker) and to the change
// signals, and subscribing to those.
#include "agent/settings/internal/registry_writable.h"

#include <openssl/crypto.h>

#include <exception>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string_view>

#include "agent/log/log.h"
#include "agent/log/log_tags.h"
#include "agent/settings/change_notification.h"
#include "agent/settings/internal/store_erase.h"
#include "agent/settings/store/settings_store.h"
#include "agent/settings/value/setting_path.h"

namespace velmora::agent {
namespace {
// The save period given to the save timer: 60 seconds in nanoseconds.
constexpr int64_t kSavePeriodNs = 60'000'000'000;
// The second duration given to the save timer: half a second.
constexpr int64_t kSaveSlowNs = 500'000'000;
// The subtree removed from the store when the writable implementation is built.
constexpr const char* kUnusedSettings = "/modules/excludemgr/edr/probes_tzst";

// Narrows one side of a change set to the entries at or under a notifier's prefix.
void collectCovered(const SettingValues& values, const std::string& prefix, SettingValues& out) {
  for (const auto& [path, value] : values) {
    if (path == prefix || isChildPath(prefix, path)) out.emplace(path, value);
  }
}
// Emits the entry's signal, reports what a slot throws (its text, or nullptr for
// something that is no standard exception), then gives back the use taken before the
// emission: the entry's last use removes it from its map.
template <typename Entries, typename... Args>
void emitAndRelease(std::shared_mutex& lock, Entries& entries, typename Entries::iterator entry,
                    int32_t Entries::mapped_type::*uses, void (*report)(const char* what), const Args&... args) {
  // boost::signals2 lets a slot's exception escape the emission and skip the later slots. Catching
  // it here makes sure the use count below is still given back.
  try {
    entry->second.signal(args...);
  } catch (const std::exception& e) {
    report(e.what());
  } catch (...) {
    report(nullptr);
  }
  // The emission ran without the lock, so slots may call into the registry. The iterator is still
  // valid because the use taken before the emission kept the entry in the map.
  std::unique_lock exclusive(lock);
  if (--(entry->second.*uses) == 0) entries.erase(entry);
}
}  // namespace

// Counted on the caller's text, before anything is copied: a path of any length.
void refuseTooDeepSettingPath(const std::string& path) {
  if (settingPathDepth(path) > kSettingsDepthLimit) {
    throw std::invalid_argument("the setting path is nested deeper than " + std::to_string(kSettingsDepthLimit) +
                                " components, which the store cannot load back");
  }
}

SettingsRegistry::Impl::Impl(SettingsRegistryRead::Impl& readOnly)
    : saveTimer("anon", kSavePeriodNs, kSaveSlowNs, true, [this] { onSaveTimer(); }) {
  // takeOver runs only after saveTimer is built. A throw from the timer therefore leaves the
  // read-only implementation's state in place.
  takeOver(readOnly);
  // OpenSSL calls markCryptoUnavailable at its exit cleanup. The destructor checks that flag
  // before its final save.
  OPENSSL_atexit(markCryptoUnavailable);
  // This runs after takeOver, so it works on the loaded store.
  eraseUnusedSettings();
}

SettingsRegistry::Impl::~Impl() {
  if (autosave) {
    // The timer is stopped before the final save so that onSaveTimer cannot run alongside it or
    // after it.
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
      // The transaction notifiers are queued only when something was actually removed.
      if (!changes.previous.empty()) notifyTransaction(changes);
    }
    // The change signals are emitted outside the lock and always, even when nothing was stored at
    // the key.
    notifyChange(key, SettingValue{});
  } catch (const std::exception& e) {
    // A std::exception here is logged and does not escape the constructor.
    VH_ERROR(kSettingsTag << "an exception was caught in eraseUnusedSettings: " << e.what());
  }
}

SettingValue SettingsRegistry::Impl::get(const std::string& path) const {
  std::shared_lock shared(lock);
  // The qualified call reaches the base lookup rather than this override.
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
  // A store whose file could not be loaded would overwrite settings that were never read, so it is
  // not saved.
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
    // Unlike saveSettingsStore, writeSettingsStore reports failure by throwing. The error is
    // rethrown with the store path added.
    writeSettingsStore(store, path, keys);
  } catch (const std::exception& e) {
    throw std::runtime_error("the settings store " + path.string() + " could not be saved: " + e.what());
  }
}

void SettingsRegistry::Impl::restoreSubtree(const std::string& subtree,
                                            const std::map<std::string, SettingValue>& before) {
  const std::string key = normalizeSettingPath(subtree);
  std::unique_lock exclusive(lock);
  // Everything at or under the key is removed first, so entries added by the failed change
  // disappear before before's entries go back.
  erase_if(store, [&key](const auto& entry) { return entry.first == key || isChildPath(key, entry.first); });
  store.insert(before.begin(), before.end());
}

void SettingsRegistry::Impl::runTransactionNotifier(TransactionNotifiers::iterator entry,
                                                    const SettingChanges& changes) {
  // Runs on the notifier worker. It gives back the pending count that notifyTransaction took when
  // it queued the task.
  emitAndRelease(
      lock, transactionNotifiers, entry, &TransactionNotifierValue::pendingCount,
      [](const char* what) {
        VH_ERROR(kSettingsTag << "transaction notifier exception: " << (what != nullptr ? what : "unknown"));
      },
      changes);
}

bool SettingsRegistry::Impl::saveQuietly() const {
  std::shared_lock shared(lock);
  return save(path);
}

void SettingsRegistry::Impl::onSaveTimer() { saveQuietly(); }

// The key must already be normalised. The write and the queueing of transaction notifiers happen
// under the exclusive lock, and the change signals fire later without any lock.
void SettingsRegistry::Impl::set(const std::string& key, SettingValue value) {
  {
    std::unique_lock exclusive(lock);
    ChangeSet changes;
    // previous records an old value only when the key already existed.
    if (const auto found = store.find(key); found != store.end()) changes.previous.emplace(key, found->second);
    changes.current.emplace(key, std::move(value));
    // Assigned in place: the entry keeps its position, so a store loaded from its
    // document stays in document order, which its save sorts in one pass.
    for (const auto& entry : changes.current) store.insert_or_assign(entry.first, entry.second);
    notifyTransaction(changes);
  }
  SettingValue stored;
  {
    std::shared_lock shared(lock);
    // The value is read again under the shared lock, because another writer may have changed or
    // erased the key in between. The signals get whatever is stored now, or a default value if
    // nothing is.
    if (const auto found = store.find(key); found != store.end()) stored = found->second;
  }
  notifyChange(key, stored);
}

void SettingsRegistry::Impl::saveChange(const std::string& path, const SettingValue& value) {
  requireLoaded();
  const std::string key = normalizeSettingPath(path);
  // A null value means erase, and erasing "/" would empty the whole store.
  if (value.isNull && key == "/") {
    throw std::invalid_argument("refusing to erase the whole settings store " + this->path.string() +
                                ": the setting path is empty");
  }
  // Only writes are checked for depth; erasing a deep path is allowed.
  if (!value.isNull) refuseTooDeepSettingPath(key);
  // What the change can touch, to put back when it cannot be saved.
  const std::string reach = value.isNull ? settingsEraseReach(key) : key;
  // Taken before the change and under getAll's own shared lock. If the save fails, restoreSubtree
  // puts exactly this back, but the notifications already sent are not withdrawn.
  const auto before = getAll(reach);
  if (value.isNull) {
    erase(key);
  } else {
    set(key, value);
  }
  try {
    saveNow();
  } catch (const std::exception& e) {
    restoreSubtree(reach, before);
    throw SettingsSaveError(e.what());
  }
}

void SettingsRegistry::Impl::erase(const std::string& path) {
  const std::string key = normalizeSettingPath(path);
  {
    std::unique_lock exclusive(lock);
    ChangeSet changes;
    eraseSubtree(key, changes.previous);
    // erase never fills current, so in effect this tests whether anything was removed.
    if (!changes.previous.empty() || !changes.current.empty()) notifyTransaction(changes);
  }
  // The signals fire even when nothing was stored at the key. The concurrency test counts on this
  // for /w/9.
  notifyChange(key, SettingValue{});
}

void SettingsRegistry::Impl::notifyTransaction(const ChangeSet& changes) {
  // While suspended, change sets reach no transaction notifier. The change signals are not
  // affected.
  if (notificationsSuspended) return;
  for (auto entry = transactionNotifiers.begin(); entry != transactionNotifiers.end(); ++entry) {
    try {
      const std::string& prefix = entry->first.prefix;
      SettingValues oldValues, newValues;
      collectCovered(changes.previous, prefix, oldValues);
      collectCovered(changes.current, prefix, newValues);
      // Notifiers whose prefix the change set does not touch are skipped.
      if (oldValues.empty() && newValues.empty()) continue;
      SettingChanges combined = entry->first.combiner->combine(oldValues, newValues);
      if (combined.empty()) continue;
      // The count is raised under the caller's exclusive lock before queueing. It keeps the entry,
      // and so the iterator the task captures, alive until the task has run.
      ++entry->second.pendingCount;
      notifierPool.enqueue([this, entry, combined = std::move(combined)] { runTransactionNotifier(entry, combined); });
    } catch (const std::exception& e) {
      VH_ERROR(kSettingsTag << "transaction notifier exception: " << e.what());
    }
  }
}

void SettingsRegistry::Impl::addTransactionNotifier(const std::string& prefix,
                                                    std::shared_ptr<const ChangeCombiner> combiner,
                                                    std::function<void(const SettingChanges&)> slot) {
  std::unique_lock exclusive(lock);
  // Notifiers are keyed by prefix and combiner object. The same pair shares one signal, while
  // another combiner on the same prefix gets its own entry.
  transactionNotifiers[{prefix, std::move(combiner)}].signal.connect(std::move(slot));
}

void SettingsRegistry::Impl::notifyChange(const std::string& key, const SettingValue& value) {
  // "/", each ancestor from the shortest, then the key: views into the key.
  std::vector<std::string_view> visited = {"/"};
  // Each slash after the leading one ends an ancestor. For example, "/global/cloud/proxy/host"
  // gives "/", "/global", "/global/cloud" and "/global/cloud/proxy", then the key itself. The key
  // "/" gives only "/".
  for (std::size_t slash = key.find('/', 1); slash != std::string::npos; slash = key.find('/', slash + 1)) {
    visited.push_back(std::string_view(key).substr(0, slash));
  }
  if (key != "/") visited.push_back(key);

  for (const std::string_view path : visited) {
    ChangeSignals::iterator entry;
    {
      // The lock covers only the lookup and the use count. It is released before the emission so
      // callbacks can read, subscribe or unsubscribe.
      std::unique_lock exclusive(lock);
      entry = changeSignals.find(path);
      if (entry == changeSignals.end()) continue;
      // This use keeps the entry even if its last subscriber unsubscribes during the emission.
      ++entry->second.useCount;
    }
    emitAndRelease(
        lock, changeSignals, entry, &PathSignal::useCount,
        [](const char* what) {
          if (what != nullptr)
            VH_WARNING(kSettingsTag << "the callback has thrown an exception: " << what);
          else
            VH_WARNING(kSettingsTag << "the callback has thrown an unknown exception");
        },
        key, value);
  }
}

std::unique_ptr<SettingsRegistry::Impl::ChangeConnection> SettingsRegistry::Impl::subscribe(const void* owner,
                                                                                            const std::string& key,
                                                                                            ChangeCallback callback) {
  std::unique_lock exclusive(lock);
  // Entries are counted before the key is looked up. At the limit, even an already watched path is
  // refused.
  if (changeSignals.size() >= kMaxWatchedPaths) throw std::runtime_error("too many observers");
  // try_emplace finds the key's existing entry or adds an empty one, so all subscribers of a key
  // share its signal.
  const auto entry = changeSignals.try_emplace(key).first;
  subscriptions.emplace(owner, entry);
  ++entry->second.useCount;
  try {
    return std::make_unique<ChangeConnection>(entry->second.signal, std::move(callback));
  } catch (...) {
    // If the connection cannot be built, the registration and the use are taken back. An entry
    // added just now is removed again.
    subscriptions.erase(owner);
    if (--entry->second.useCount == 0) changeSignals.erase(entry);
    throw;
  }
}

void SettingsRegistry::Impl::unsubscribe(const void* owner) {
  std::unique_lock exclusive(lock);
  if (const auto found = subscriptions.find(owner); found != subscriptions.end()) {
    // An unknown owner changes nothing. An entry that an emission still uses stays until
    // emitAndRelease gives that use back.
    if (--found->second->second.useCount == 0) changeSignals.erase(found->second);
    subscriptions.erase(found);
  }
}

}  // namespace velmora::agent
