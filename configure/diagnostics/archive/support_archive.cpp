#include "configure/diagnostics/archive/support_archive.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "agent/fs/folder_names.h"
#include "agent/fs/path_walk.h"
#include "agent/host/install_dir.h"
#include "agent/log/host_name.h"
#include "agent/process/interrupt_guard.h"
#include "configure/action/result_output.h"
#include "configure/diagnostics/archive/archive_decisions.h"
#include "configure/diagnostics/archive/archive_group.h"
#include "configure/diagnostics/archive/archive_location.h"
#include "configure/diagnostics/archive/archive_sections.h"
#include "configure/diagnostics/archive/crash_dumps.h"
#include "configure/diagnostics/archive/log_cleanup.h"
#include "configure/diagnostics/archive/probe_files.h"
#include "configure/diagnostics/archive/signature_files.h"
#include "configure/diagnostics/archive/system_info.h"
#include "configure/diagnostics/archive/system_logs.h"
#include "configure/files/archive_tar.h"
#include "configure/files/collection_folder.h"
#include "configure/files/popen_command.h"
#include "configure/files/quiet_copy.h"

namespace velmora::configure {
namespace {

// What the archive adds to the collection folder's name.
constexpr char kArchiveSuffix[] = ".tgz";

namespace fs = std::filesystem;


// The product service from its stop to its start: every way out of the action, an
// exception (an interrupt) included, starts the service first, before the collection
// folder is removed, and a start that fails then says so. The run's InterruptGuard
// keeps a signal from ending the process meanwhile; the stop and start themselves are
// never cut.
class StoppedService {
 public:
  StoppedService(const ArchiveServices& services, std::ostream& out, std::ostream& err)
      : services_(services), out_(out), err_(err) {
    out_ << "Stopping services. Please wait...\n" << std::flush;
    stopStatus = services_.stop();
  }
  ~StoppedService() {
    if (started_) return;
    bool failed = true;
    try {
      failed = start() != 0;
    } catch (const std::exception& e) {
      err_ << e.what() << std::endl;
    } catch (...) {
    }
    if (failed) err_ << "failed to start services" << std::endl;
  }
  StoppedService(const StoppedService&) = delete;
  StoppedService& operator=(const StoppedService&) = delete;

  int start() {
    started_ = true;
    out_ << "Starting services. Please wait...\n" << std::flush;
    return services_.start();
  }

  int stopStatus = 0;

 private:
  const ArchiveServices& services_;
  std::ostream& out_;
  std::ostream& err_;
  bool started_ = false;
};

// A product log tree, held from its copy to its deletion, and whether its copy into
// the collection is whole.
struct LogTree {
  fs::path source;
  bool copied = false;
  bool skipped = false;  // absent (a dangling link too), or unsafe and already named
  HeldLogTree held;
};

class Collection {
 public:
  Collection(fs::path install, fs::path folder, const ArchiveEnvironment& environment)
      : install_(std::move(install)),
        folder_(std::move(folder)),
        env_(environment),
        out_(*environment.out),
        err_(*environment.err) {}

  void collectSections() {
    say("Delivering networking data...\n");
    runSection(networkCommands(), folder_ / "network.txt", err_, env_.commandTimeLimit);
    runPopenCommand("iptables-save", (folder_ / "iptables-save").string(), err_, kSectionByteBudget,
                    env_.commandTimeLimit);
    runPopenCommand("ip6tables-save", (folder_ / "ip6tables-save").string(), err_, kSectionByteBudget,
                    env_.commandTimeLimit);
    say("Delivering system data...\n");
    collectSystemInfo(folder_, err_, env_.commandTimeLimit);
    say("Delivering system logs...\n");
    used_ += copySystemLogs(env_.hostRoot, folder_, "/sys", env_.fileBound);
    say("Delivering user data...\n");
    runSection(userCommands(), folder_ / "users.txt", err_, env_.commandTimeLimit);
    say("Delivering system product data...\n");
    collectProductData();
    say("Delivering journal data...\n");
    if (const auto journal = journalCommand(env_.hostRoot, env_.hostRootIsMounted))
      runSection({*journal}, folder_ / "journal.txt", err_, env_.commandTimeLimit);
    say("Delivering processes data...\n");
    runSection(processCommands(), folder_ / "processes.txt", err_, env_.commandTimeLimit);
    say("Delivering process tree data...\n");
    runSection(processTreeCommands(), folder_ / "process-tree.txt", err_, env_.commandTimeLimit);
    say("Delivering thread data...\n");
    runSection(threadCommands(), folder_ / "threads.txt", err_, env_.commandTimeLimit);
    say("Delivering auditd files...\n");
    copyAuditdFallback(folder_, err_);
    say("Delivering probes files...\n");
    if (createDirectoriesQuietly(folder_ / "probesFiles"))
      collectProbeFiles(folder_ / "probesFiles");
    else
      err_ << "ERROR creating folder for probes files\n";
    say("Delivering product crashes...\n");
    collectCrashDumps(
        folder_, err_,
        CrashDumpOptions{
            .root = env_.crashRoot, .installDir = install_.string(), .commandTimeLimit = env_.commandTimeLimit});
  }

  // The product's own log trees are copied whole; every other copy takes what is left of
  // the collection's budget, each file from a folder others can write bounded.
  void copyProductFiles() {
    say("Delivering product information...\n");
    countSections();
    logTrees_.push_back(copyLogTree(install_ / "var/log", folder_ / "log"));
    for (const char* file : {"vhambrel.log", "vhambrel.log.1", "fileran.jso"})
      copyFileWithinBudget(install_ / "vhambrel" / file, folder_ / "log" / file);
    copyWithinBudget(install_ / "var/crash", folder_ / "crash");
    copyWithinBudget(install_ / "var/stelkng", folder_ / "stelkng");
    if (createDirectoriesQuietly(folder_ / "cache")) {
      for (const char* store : {"settings.quorind.enc", "settings.ambrel.enc", "settings.updated.enc"})
        copyFileWithinBudget(install_ / "var/cache" / store, folder_ / "cache" / store);
      for (const char* tree : {"qzr", "scheduler", "yara"})
        copyWithinBudget(install_ / "var/cache" / tree, folder_ / "cache" / tree);
    } else {
      err_ << "failed to create cache directory";
    }
    copyWithinBudget(install_ / "etc", folder_ / "etc");
    copyFileWithinBudget(install_ / "lib/qorva_edr/qorva.ini", folder_ / "qorva.ini");
    for (const char* file : {"vhses.config", "vhses.local", "vhses.cloud"})
      copyFileWithinBudget(install_ / "lib" / file, folder_ / file);
    copyFileWithinBudget(install_ / "var/edrcourier/EdrCourierPersistentDB.db",
                         folder_ / "EdrCourierPersistentDB.db");
    logTrees_.push_back(copyLogTree(env_.vhLogging, folder_ / "VHLogging"));
    logTrees_.push_back(copyLogTree(env_.rootVhLogging, folder_ / "KTLibLogging/VHLogging", folder_ / "KTLibLogging"));
    if (createDirectoriesQuietly(folder_ / "setup")) {
      for (const char* file : {"installer.xml", "installer"})
        copyFileWithinBudget(install_ / "var/tmp/setup" / file, folder_ / "setup" / file);
    }
  }

  // Deletes each log tree whose copy is whole and in the archive; names the others.
  // None is deleted once an interrupt has arrived.
  void deleteLogs(bool archiveExists) const {
    for (const LogTree& tree : logTrees_) {
      agent::throwIfInterrupted();
      if (tree.skipped) continue;
      std::string why;
      if (!tree.copied || !archiveExists)
        err_ << "log files kept: " << tree.source.string() << " was not archived whole\n";
      else if (!tree.held.remove(why))
        err_ << "log files kept: " << why << "\n";
    }
  }

 private:
  // Each step begins here: none begins after an interrupt.
  void say(const char* text) const {
    agent::throwIfInterrupted();
    out_ << text << std::flush;
  }

  void collectProductData() const {
    const fs::path target = folder_ / "product.txt";
    runSection(productCommands(), target, err_, env_.commandTimeLimit);
    {
      // The section's budget is shared by all its parts.
      std::ofstream product(target, std::ios::app | std::ios::binary);
      product.seekp(0, std::ios::end);
      const std::streamoff had = product.tellp();
      const std::uint64_t used = had > 0 ? static_cast<std::uint64_t>(had) : 0;
      product << signatureFilesHeader().header << '\n';
      writeSignatureFiles(install_ / "var/lib/modules", product, kModuleFileMaxBytes,
                          used < kSectionByteBudget ? kSectionByteBudget - used : 0);
    }
    writeInstallListing(install_, target, err_, env_.commandTimeLimit);
  }

  // The sections written so far (each bounded by its own budget) count in the
  // collection's budget, so that the collection as a whole stays within it.
  void countSections() {
    const agent::UniqueFd folder = agent::openFolder(folder_);
    if (!folder) return;
    agent::FolderNames names(folder.get());
    for (std::string name; names.next(name);) {
      struct stat st {};
      if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        used_ += static_cast<std::uint64_t>(st.st_size);
    }
  }

  // Copies source (a file or a tree) by the copy rules within what is left of the
  // collection's budget. The first copy that does not fit leaves itself and every copy
  // after it out, and product.txt ends with one line that says so.
  void copyWithinBudget(const fs::path& source, const fs::path& destination) {
    if (leftOut_) return;
    CopyRules rules;
    rules.budget = used_ < env_.collectionBudget ? env_.collectionBudget - used_ : 0;
    rules.untrustedFileBound = env_.fileBound;
    rules.copied = &used_;
    if (copyEntry(source, destination, rules) != EFBIG) return;
    leftOut_ = true;
    std::ofstream product(folder_ / "product.txt", std::ios::app | std::ios::binary);
    product << "-------- left out: " << source.string()
            << " and the product files after it: the collection passed its budget of " << env_.collectionBudget
            << " bytes --------\n";
  }
  // The same for a source that must be a regular file (a link at it followed by the rule).
  void copyFileWithinBudget(const fs::path& source, const fs::path& destination) {
    struct stat st {};
    if (agent::holdEntry(source, st) && S_ISREG(st.st_mode)) copyWithinBudget(source, destination);
  }

  // The tree is held first: what is judged, copied and later emptied is what that walk
  // reached. The folder made, when given, is made only for a tree that is there.
  LogTree copyLogTree(const fs::path& source, const fs::path& destination, const fs::path& made = {}) {
    LogTree tree{.source = source, .copied = false, .skipped = true, .held = {}};
    const bool held = tree.held.hold(source);
    if (!held && (errno == ENOENT || errno == ENOTDIR)) return tree;
    if (!made.empty() && !createDirectoriesQuietly(made)) return tree;
    if (held) {
      if (const auto why = tree.held.unsafeFor(install_)) {
        err_ << "skipping " << source.string() << ": " << *why << "\n";
        return tree;
      }
    }
    tree.skipped = false;
    tree.copied = held && tree.held.copyTo(destination, &used_);
    return tree;
  }

  fs::path install_, folder_;
  const ArchiveEnvironment& env_;
  std::ostream& out_;
  std::ostream& err_;
  std::vector<LogTree> logTrees_;
  std::uint64_t used_ = 0;  // of the collection's budget, by the sections and what was copied
  bool leftOut_ = false;    // the budget was reached: the copies after that one are left out
};

// Makes the folder and its missing parents, each by mkdirat in the folder the path walk
// reached (its rule judges every component). 0 once it is a folder, or the error number.
// Unlike agent::makeFolders, a name on the way that is a link leading nowhere fails
// here: the link's missing target is never made for the collection.
int makeFolders(const fs::path& folder) {
  fs::path reached;
  for (const fs::path& part : folder) {
    reached /= part;
    if (agent::openFolder(reached)) continue;
    agent::WalkedEntry entry;
    if (errno != ENOENT || !agent::walkToEntry(reached, entry)) return errno;
    if (::mkdirat(entry.folder.get(), entry.name.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    if (!agent::openFolder(reached)) return errno;
  }
  return 0;
}

// Whether the archive is still a file beside the collection folder, looked at in the
// folder that holds both.
bool archiveIsThere(const CollectionFolder& made, const fs::path& archive) {
  struct stat status {};
  if (made.parent)
    return ::fstatat(made.parent.get(), archive.filename().c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(status.st_mode);
  agent::WalkedEntry entry;
  return agent::walkToEntry(archive, entry) &&
         ::fstatat(entry.folder.get(), entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(status.st_mode);
}

// The wait after a successful start, cut short by an interrupt.
void waitAfterStart(std::chrono::milliseconds wait) {
  constexpr std::chrono::milliseconds kSlice{100};
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!agent::interrupted() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kSlice, end - std::chrono::steady_clock::now()));
}

}  // namespace

int createSupportArchive(bool archiveDefault, bool archiveKeep, const ArchiveEnvironment& environment) {
  std::ostream& out = *environment.out;
  std::ostream& err = *environment.err;
  const fs::path install =
      environment.installDir.empty() ? fs::path(agent::installPath()) : fs::path(environment.installDir);
  if (installDirIsRoot(install)) {
    err << "refusing to create the support archive: the installation directory is \"/\"\n";
    return kActionFailed;
  }
  // From before the folder exists: an interrupt ends the run between its steps, its
  // children with it, and the clean-up below runs as Interrupted unwinds.
  const agent::InterruptGuard guard;
  const ArchiveMode mode = archiveModeOf(archiveDefault, archiveKeep);
  const fs::path workDir = install / "var/tmp";
  const std::string wanted =
      collectionFolderName(agent::hostNameOr(kUnknownHostName), static_cast<int32_t>(std::time(nullptr)));
  // Readable by the product group ("varnholt"), which the collection switches to. A name
  // taken first makes the folder and its archive at the next free variant.
  CollectionFolder made;
  if (const int workError = makeFolders(workDir))
    made.error = std::strerror(workError);
  else
    made = createFreshCollectionFolder(workDir / wanted, kArchiveSuffix, 0750);
  if (!made) {
    err << "failed to create directory " << (workDir / wanted).string() << ": " << made.error << std::endl;
    out << "Creating archive failed!\n";
    return kActionFailed;
  }
  const std::string& name = made.name;
  const fs::path folder = workDir / name;
  const std::string archiveName = name + kArchiveSuffix;
  const fs::path archive = workDir / archiveName;
  // Whatever happens below, the collection folder does not outlive the action.
  CollectionRun run(made, "collection folder", folder.string(), false);
  int status = 0;
  bool archiveMade = false;
  bool locationRead = true;
  try {
    agent::throwIfInterrupted();
    const bool loggingActive = mode == ArchiveMode::Interactive && environment.services.loggingActive();
    const ArchiveDecisions decisions = decideArchive(mode, loggingActive, *environment.in, out);
    agent::throwIfInterrupted();
    switchToGroup(kProductGroup, err);

    // Everything below the collection is named through the folder's descriptor.
    Collection collection(install, made.held(), environment);
    collection.collectSections();

    std::optional<StoppedService> stopped;
    agent::throwIfInterrupted();
    if (mode != ArchiveMode::Keep && decisions.any()) {
      stopped.emplace(environment.services, out, err);
      if (stopped->stopStatus != 0) {
        err << "failed to stop services" << std::endl;
        status = stopped->stopStatus;
      }
    }
    // An interrupt held by the stop ends the run here: the service starts again.
    collection.copyProductFiles();

    agent::throwIfInterrupted();
    out << "Creating final archive...\n" << std::flush;
    // Created and filled through the folder the collection folder was made in.
    archiveMade = (made.parent ? createTarArchive(made.parent.get(), name, archiveName, {.listing = &out})
                               : createTarArchive(workDir, name, archive, {.listing = &out}))
                      .made;
    if (archiveMade) run.archiveKept(archive.string());
    agent::throwIfInterrupted();
    if (archiveMade)
      locationRead = printResult(
          out, err,
          "The archive containing the data collected by the Fieldkit was created at the following location: " +
              archive.string() + "\n");
    else
      out << "ERROR creating data archive" << std::endl;
    if (!run.removeFolder()) err << "failed to remove the collection folder " << folder.string() << std::endl;

    if (stopped) {
      if (stopped->stopStatus != 0) {
        err << "services could not be stopped: logging and log files are left as they are\n";
      } else {
        agent::throwIfInterrupted();
        if (decisions.disableLogging) {
          try {
            environment.services.disableLogging();  // an atomic replace: the interrupt waits for it
          } catch (...) {
            // The failure itself is reported where the action ends.
            if (decisions.deleteLogs) err << "log files not deleted: switching logging off failed\n";
            throw;
          }
        }
        if (decisions.deleteLogs) collection.deleteLogs(archiveMade);
      }
      status = stopped->start();
      if (status != 0) {
        err << "failed to start services" << std::endl;
        return kActionFailed;
      }
      waitAfterStart(environment.startWait);
      agent::throwIfInterrupted();
    }
  } catch (const agent::Interrupted& interrupt) {
    return run.endInterrupted(interrupt.signal(), err);
  }
  if (archiveMade && archiveIsThere(made, archive)) {
    out << (status == 0 ? "Done!\n" : "Creating archive failed!\n") << std::flush;
    // The archive is kept either way; its reader never learnt where it is.
    return locationRead || status != 0 ? status : 1;
  }
  out << "Creating archive failed!\n" << std::flush;
  return kActionFailed;
}

int handleDeliverAll(const ToolOptions& options, const ToolStreams& streams) {
  ArchiveEnvironment environment;
  environment.in = &streams.in;
  environment.out = &streams.out;
  environment.err = &streams.err;
  environment.services = productArchiveServices(streams);
  return createSupportArchive(options.archiveDefault, options.archiveKeep, environment);
}

}  // namespace velmora::configure
