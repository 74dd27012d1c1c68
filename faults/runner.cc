/*
 * Runs launcher updates under injected faults and judges what they leave on disk. Prepare
 * publishes a release for each scenario, and Calibrate times one faultless run of it and records
 * in baselines_ the outside files that Execute and NextStart compare against, so Prepare has to
 * come first. Execute starts a misbehaving service and a launcher in a new sandbox and gathers
 * complaints in a list of problems, to which NextStart adds those of a second start with a
 * faultless service. Report turns that list into a tally per kind, which Summary prints and adds
 * up.
 */
#include "runner.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "checks.h"
#include "processes.h"

namespace vela_faults {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Bounds the launcher's run in Calibrate as well. The messages there and in NextStart spell out
// "60 s", so they have to change together with this value.
constexpr int kNextStartDeadlineMs = 60000;
constexpr int kClientWaitMs = 10000;
constexpr int kForeignWaitMs = 120000;
constexpr int kCopyGoneWaitMs = 5000;
// The small file system of a disk-full run: room for the installation, its downloads and a
// filler that takes all but the free bytes the run asks for.
constexpr int64_t kDiskSize = 96 << 20;
// Upper limit of one write in Fill, which asks for the free space again after each chunk.
constexpr int64_t kFillChunk = 1 << 20;

// Whole milliseconds, rounded down (1.9 ms gives 1). The steady clock keeps a change of the system
// time from distorting a deadline.
int ElapsedMs(Clock::time_point since) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// The separator goes in once text holds something: {"a", "b"} with " " gives "a b", and no parts
// give an empty string.
std::string Join(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : separator) + part;
  return text;
}

// Writes zeros into path until the file system has no more than `leave` bytes free.
bool Fill(const std::string& path, int64_t leave) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string chunk(kFillChunk, '\0');
  for (;;) {
    // Measured anew each round, since the file system may use more than the bytes written. With
    // 2,000,000 bytes free and leave = 300,000 the excess is 1,700,000: the first round writes a
    // full chunk of 1,048,576, the second the remaining 651,424.
    const int64_t free_bytes = FreeBytes(path);
    if (free_bytes < 0) return false;
    const int64_t excess = free_bytes - leave;
    if (excess <= 0) return true;
    out.write(chunk.data(), static_cast<std::streamsize>(std::min<int64_t>(excess, kFillChunk)));
    // Bytes still in the stream's buffer would be missing from the next FreeBytes answer, and
    // their failure to reach the disk would escape the test below.
    out.flush();
    if (!out) return false;
  }
}

bool MountSmallDisk(const std::string& root, std::string* error) {
  // The mount point has to exist before mount can use it.
  fs::create_directories(root);
  std::string output;
  const int rc = RunCommand({"/bin/mount", "-t", "tmpfs", "-o",
                             "size=" + std::to_string(kDiskSize), "tmpfs", root},
                            10000, &output);
  if (rc != 0) *error = "mount -t tmpfs failed (" + std::to_string(rc) + "): " + output;
  return rc == 0;
}

void Unmount(const std::string& root) {
  // A plain umount fails while a process still uses the mount; the lazy one detaches it at once
  // and lets the kernel finish when the last user is gone.
  if (RunCommand({"/bin/umount", root}, 10000, nullptr) != 0)
    RunCommand({"/bin/umount", "-l", root}, 10000, nullptr);
}

}  // namespace

// Without a pv_log folder the iterator reports an error, the loop body does not run and the map
// stays empty, so LogSince later returns whole files.
std::map<std::string, uintmax_t> TakeLogSizes(const Sandbox& sandbox) {
  std::map<std::string, uintmax_t> sizes;
  std::error_code error;
  for (fs::directory_iterator it(sandbox.Inst("pv_log"), error), end; !error && it != end;
       it.increment(error))
    sizes[it->path().string()] = it->file_size(error);
  return sizes;
}

std::string LogSince(const Sandbox& sandbox, const std::map<std::string, uintmax_t>& sizes) {
  std::string text;
  std::error_code error;
  for (fs::directory_iterator it(sandbox.Inst("pv_log"), error), end; !error && it != end;
       it.increment(error)) {
    std::ifstream in(it->path(), std::ios::binary);
    const auto before = sizes.find(it->path().string());
    // A file that had 500 bytes at the snapshot and has 620 now contributes its last 120. One that
    // is not in sizes appeared since then and is read from its start.
    if (before != sizes.end()) in.seekg(static_cast<std::streamoff>(before->second));
    std::ostringstream part;
    part << in.rdbuf();
    text += part.str();
  }
  return text;
}

Runner::Runner(const Options& options) : options_(options), random_(options.seed) {
  // Taken before the runs point TMPDIR into their sandboxes: the launcher tests of this tree
  // hold the same lock while they run, since the launcher looks at processes machine-wide.
  lock_path_ = (fs::temp_directory_path() / "vela-launcher-process-tests.lock").string();
  // Summary walks this list, so a kind that is missing here would appear neither in the table nor
  // in the number of failures.
  kind_order_ = {"baseline", "cut", "stall", "garbage", "disk", "kill"};
}

// Rounds to the nearest count, then applies the floor: 10 at scale 0.25 is 2.5 and becomes 3, or 4
// when minimum is 4.
int Runner::Scaled(int count, int minimum) const {
  return std::max(minimum, static_cast<int>(std::lround(count * options_.scale)));
}

// The counter goes up before it is used, so the first run gets run-1 and no two runs of one Runner
// share a folder.
std::string Runner::NewRoot() {
  return options_.work_dir + "/run-" + std::to_string(++next_root_);
}

// A release that cannot be published ends the preparation at once, as no run could use it.
// Calibration starts after the last one is published.
bool Runner::Prepare() {
  fs::create_directories(options_.work_dir);
  for (Scenario scenario : {Scenario::kFiles, Scenario::kPackage, Scenario::kSelf}) {
    std::string error;
    ReleaseSet& release = releases_[scenario];
    if (!release.Make(scenario, options_.bin_dir,
                      options_.work_dir + "/release-" + ScenarioName(scenario), &error)) {
      std::cout << "cannot publish the " << ScenarioName(scenario) << " release: " << error
                << std::endl;
      return false;
    }
  }
  // Calibrate stands on the left of the && so that it still runs after an earlier scenario failed,
  // and one pass reports the trouble of each scenario.
  bool ok = true;
  for (Scenario scenario : {Scenario::kFiles, Scenario::kPackage, Scenario::kSelf})
    ok = Calibrate(scenario) && ok;
  return ok;
}

void Runner::WaitForForeignProcesses() {
  const auto begin = Clock::now();
  bool told = false;
  while (!ProcessesElsewhere(options_.work_dir, {"velagc.exe", "__update__.exe"}).empty()) {
    if (!told) {
      std::cout << "  (waiting for a client or updater copy of another installation on this "
                   "machine to end)"
                << std::endl;
      told = true;
    }
    // Giving up is not an error: the caller goes on, and the printed line explains client checks
    // that may then fail.
    if (ElapsedMs(begin) > kForeignWaitMs) {
      std::cout << "  (still running after " << kForeignWaitMs / 1000
                << " s; going on, the client checks of this run may fail)" << std::endl;
      return;
    }
    SleepMs(200);
  }
}

// Polls the installation while a launcher updates it from a faultless service, and notes when each
// phase is first seen. A phase that is not seen keeps its 0 ms. Unlike in Execute, an update that
// does not complete is a problem here, because the fault runs are measured against this one.
bool Runner::Calibrate(Scenario scenario) {
  const ReleaseSet& release = releases_[scenario];
  Sandbox sandbox;
  const std::string root = NewRoot();
  std::vector<std::string> problems;
  if (!sandbox.Create(root, release)) problems.push_back("cannot lay out the installation");
  machine_lock_.Acquire(lock_path_, true);
  Service service;
  Baseline& baseline = baselines_[scenario];
  if (!service.Start(options_.bin_dir, release.release_dir, root + "/logs/svc", {})) {
    problems.push_back("service stand-in did not start");
  } else {
    WaitForForeignProcesses();
    sandbox.UseService(service.port());
    sandbox.SetEnvironment(0);
    const auto begin = Clock::now();
    sandbox.StartLauncher();
    bool downloaded = false;
    bool installing = false;
    bool installed = false;
    const std::string stamp = ProductFolderStamp(sandbox, release);
    for (;;) {
      ReapChildren();
      // Any change of the stamp taken above marks the first installed file. The flags make each
      // time the first sighting, not the latest.
      if (!installing && ProductFolderStamp(sandbox, release) != stamp) {
        installing = true;
        baseline.install_start_ms = ElapsedMs(begin);
      }
      if (!downloaded && DownloadsComplete(sandbox, release)) {
        downloaded = true;
        baseline.download_done_ms = ElapsedMs(begin);
      }
      if (downloaded && !installed && CheckInstallation(sandbox, release, true).all_new()) {
        installed = true;
        baseline.install_done_ms = ElapsedMs(begin);
      }
      // Launchers() finds processes by their executable, so just after the fork the new child is
      // not listed yet. The 50 ms keep that gap from being taken for the end of the run.
      if (sandbox.Launchers().empty() && ElapsedMs(begin) > 50) break;
      if (ElapsedMs(begin) > kNextStartDeadlineMs) {
        problems.push_back("the launcher did not end within 60 s");
        break;
      }
      SleepMs(2);
    }
    baseline.end_ms = ElapsedMs(begin);
    sandbox.WaitQuiet(5000);
    bool valid = false;
    for (int waited = 0; sandbox.ClientStarts(&valid) == 0 && waited < kClientWaitMs; waited += 20)
      SleepMs(20);
    const InstallState state = CheckInstallation(sandbox, release, false);
    problems.insert(problems.end(), state.problems.begin(), state.problems.end());
    if (!state.all_new()) problems.push_back("a clean update did not install every file");
    if (sandbox.ClientStarts(&valid) == 0 || !valid) problems.push_back("no valid client start");
    for (const std::string& crash : sandbox.CrashedLaunchers()) problems.push_back(crash);
    if (!downloaded) problems.push_back("the downloads never showed in update/");
    sandbox.EndClients();
    // Read after the clients are gone, so that files they wrote count as normal too.
    baseline.outside = FilesOutside(sandbox, SkipOutside());
  }
  service.Stop();
  machine_lock_.Release();
  Report("baseline", ScenarioName(scenario), "none",
         "downloaded at " + std::to_string(baseline.download_done_ms) + " ms, installed from " +
             std::to_string(baseline.install_start_ms) + " to " +
              std::to_string(baseline.install_done_ms) + " ms, ended at " +
             std::to_string(baseline.end_ms) + " ms",
         problems, 0, root);
  if (problems.empty()) sandbox.Remove(false);
  return problems.empty();
}

// The order of the steps matters: mount, lay out, optional preparing run, fill the disk, fault
// run, free the disk, next start. A failed update is an accepted outcome of the fault run itself;
// what counts as a problem is a hang, a crash, a bad exit code, a damaged file, a stray file or a
// wrong client start.
void Runner::Execute(const FaultRun& run) {
  const ReleaseSet& release = releases_[run.scenario];
  const Baseline& baseline = baselines_[run.scenario];
  const std::string root = NewRoot();
  std::vector<std::string> problems;
  int faults = 0;
  std::string outcome;
  // disk_free = 0 is a valid request for a completely full disk, so a negative value stands for an
  // ordinary run.
  const bool disk = run.disk_free >= 0;
  if (disk) {
    std::string error;
    if (!MountSmallDisk(root, &error)) {
      // The empty problem list makes this count as a run but not as a failure. The lock is not
      // held yet, so returning here leaves nothing to release.
      Report(run.kind, ScenarioName(run.scenario), run.fault, "SKIPPED: " + error, {}, 0, "");
      return;
    }
  }
  Sandbox sandbox;
  if (!sandbox.Create(root, release)) problems.push_back("cannot lay out the installation");
  // Kept through NextStart, which starts launchers too.
  machine_lock_.Acquire(lock_path_, true);
  const std::map<std::string, int64_t> sizes = ServedSizes(release.release_dir);

  // Partial downloads of an earlier, cut run, for the faults that show when a transfer resumes.
  if (!run.prepare_flags.empty()) {
    Service prepare;
    if (prepare.Start(options_.bin_dir, release.release_dir, root + "/logs/svc-prepare",
                      run.prepare_flags)) {
      WaitForForeignProcesses();
      sandbox.UseService(prepare.port());
      sandbox.SetEnvironment(0);
      sandbox.StartLauncher();
      // The preparing run is expected to fail on its cut transfers, so just a hang or a damaged
      // installation is a problem here, not an incomplete update.
      if (!sandbox.WaitQuiet(run.deadline_ms)) problems.push_back("the preparing run hung");
      sandbox.KillLaunchers();
      sandbox.WaitQuiet(5000);
      faults += CountBodiesPast(prepare.FileRequests(), sizes, run.prepare_after, 1);
      const InstallState state = CheckInstallation(sandbox, release, false);
      problems.insert(problems.end(), state.problems.begin(), state.problems.end());
      sandbox.EndClients();
    } else {
      problems.push_back("service stand-in did not start");
    }
  }

  // Done after the layout and the preparing run, which both need room, so that the shortage meets
  // the launcher of the fault run.
  if (disk && !Fill(root + "/filler", run.disk_free))
    problems.push_back("cannot fill the small file system");

  Service service;
  if (!service.Start(options_.bin_dir, release.release_dir, root + "/logs/svc", run.flags)) {
    problems.push_back("service stand-in did not start with " + Join(run.flags, " "));
  } else {
    WaitForForeignProcesses();
    sandbox.UseService(service.port());
    sandbox.SetEnvironment(run.answer);
    const auto begin = Clock::now();
    const int pid = sandbox.StartLauncher();
    if (!sandbox.WaitQuiet(run.deadline_ms)) {
      problems.push_back("the launcher still ran after " + std::to_string(run.deadline_ms / 1000) +
                         " s (hang); killed");
      sandbox.KillLaunchers();
      sandbox.WaitQuiet(5000);
    }
    const int took = ElapsedMs(begin);
    const int status = ExitStatus(pid);
    // Statuses above 128 stand for a signal, such as 139 for SIGSEGV (128 + 11), and are left to
    // CrashedLaunchers so that one crash is not listed twice. A hung launcher killed above ends
    // with 137 and is excused there.
    if (status != 0 && status < 128) problems.push_back("exit code " + std::to_string(status));
    for (const std::string& crash : sandbox.CrashedLaunchers()) problems.push_back(crash);

    // A mix of old and new files is no problem by itself at this point; NextStart is what demands
    // that the update gets completed.
    const InstallState state = CheckInstallation(sandbox, release, false);
    problems.insert(problems.end(), state.problems.begin(), state.problems.end());
    bool valid = false;
    // A completed update starts the client from the launch thread, just before the end.
    if (state.all_new())
      for (int waited = 0; sandbox.ClientStarts(&valid) == 0 && waited < 2000; waited += 20)
        SleepMs(20);
    const int starts = sandbox.ClientStarts(&valid);
    // The client must not run on a mix of versions, whatever fault was injected.
    if (starts > 0 && !state.all_new())
      problems.push_back("the client was started on an incomplete installation");
    if (starts > 0 && !valid) problems.push_back("the client got an invalid start");
    const std::vector<std::string> stray =
        StrayOutside(sandbox, baseline.outside, SkipOutside());
    problems.insert(problems.end(), stray.begin(), stray.end());

    const std::vector<FileRequest> requests = service.FileRequests();
    if (run.count_after >= 0)
      faults += CountBodiesPast(requests, sizes, run.count_after, run.count_times);
    else
      faults += static_cast<int>(requests.size());
    // The full disk does not show in the request log, so it is added as one fault of its own.
    if (disk) faults += 1;

    // This just words the report. An update that did not complete adds nothing to problems here.
    if (state.all_new() && starts > 0)
      outcome = "completed in " + std::to_string(took) + " ms";
    else
      outcome = "failed after " + std::to_string(took) + " ms (" + std::to_string(state.fresh) +
                " new, " + std::to_string(state.stale) + " old, " +
                std::to_string(state.missing) + " not there)";
    sandbox.EndClients();
  }
  service.Stop();
  // The next start has to be able to complete the update, so the space is given back first.
  if (disk) fs::remove(root + "/filler");
  NextStart(sandbox, release, &problems);
  // problems also holds what the fault run found, so "checked" can appear although the next start
  // itself went well.
  outcome += "; next start " + std::string(problems.empty() ? "completed" : "checked");
  machine_lock_.Release();
  Report(run.kind, ScenarioName(run.scenario), run.fault, outcome, problems, faults, root);
  const bool keep = !problems.empty() && options_.keep_failed;
  // A mount point cannot be removed while it is mounted. For a disk run this empties the folder,
  // and the folder itself goes after Unmount.
  if (!keep) sandbox.Remove(disk);
  if (disk) {
    Unmount(root);
    if (!keep) fs::remove(root);
  }
}

// Appends to the problems of the fault run, with a prefix that tells the two apart. Here the
// update must complete, since neither the service nor the disk is disturbed any more.
void Runner::NextStart(Sandbox& sandbox, const ReleaseSet& release,
                       std::vector<std::string>* problems) {
  Service service;
  if (!service.Start(options_.bin_dir, release.release_dir, sandbox.root() + "/logs/svc-next", {})) {
    problems->push_back("next start: the service stand-in did not start");
    return;
  }
  // A client left from the fault run could influence the new launcher, which looks at running
  // processes.
  sandbox.EndClients();
  bool valid = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    WaitForForeignProcesses();
    sandbox.UseService(service.port());
    sandbox.SetEnvironment(0);
    // The start log keeps the records of earlier launches in this sandbox, so a new start shows as
    // a higher count: with 1 record before, the wait below ends at 2.
    const int before = sandbox.ClientStarts(&valid);
    sandbox.StartLauncher();
    if (!sandbox.WaitQuiet(kNextStartDeadlineMs)) {
      problems->push_back("next start: the launcher still ran after 60 s (hang); killed");
      sandbox.KillLaunchers();
      sandbox.WaitQuiet(5000);
    }
    for (int waited = 0; sandbox.ClientStarts(&valid) == before && waited < kClientWaitMs;
         waited += 20)
      SleepMs(20);
    if (sandbox.ClientStarts(&valid) > before) break;
    // Another installation's client may have made this launcher leave the start to it; a second
    // attempt once that one is gone tells a fault from that interference.
    if (attempt == 0 &&
        !ProcessesElsewhere(options_.work_dir, {"velagc.exe", "__update__.exe"}).empty()) {
      std::cout << "  (another installation's client ran during the next start; once more)"
                << std::endl;
      continue;
    }
    problems->push_back("next start: the client was not started");
    break;
  }
  // Holds the answer of the latest ClientStarts call and so judges the newest record; without any
  // record it is false.
  if (!valid) problems->push_back("next start: the client's start is not valid");
  // StartLauncher forgets the pids of the launch before, so crashes already reported by Execute do
  // not come up again.
  for (const std::string& crash : sandbox.CrashedLaunchers())
    problems->push_back("next start: " + crash);
  const InstallState state = CheckInstallation(sandbox, release, false);
  for (const std::string& problem : state.problems) problems->push_back("next start: " + problem);
  if (!state.all_new())
    problems->push_back("next start: " + std::to_string(state.stale) + " files still old, " +
                        std::to_string(state.missing) + " not installed");
  // The updater copy gets up to 5 s, 100 polls of 50 ms, to disappear before it counts as left
  // behind.
  for (int waited = 0; fs::exists(sandbox.Inst("__update__.exe")) && waited < kCopyGoneWaitMs;
       waited += 50)
    SleepMs(50);
  if (fs::exists(sandbox.Inst("__update__.exe")))
    problems->push_back("next start: __update__.exe is still there");
  // The baseline is looked up by release.scenario, which therefore has to name the scenario that
  // was calibrated with this release.
  const std::vector<std::string> stray =
      StrayOutside(sandbox, baselines_[release.scenario].outside, SkipOutside());
  for (const std::string& problem : stray) problems->push_back("next start: " + problem);
  sandbox.EndClients();
  service.Stop();
}

void Runner::Report(const std::string& kind, const std::string& scenario,
                    const std::string& fault, const std::string& outcome,
                    const std::vector<std::string>& problems, int faults,
                    const std::string& root) {
  Tally& tally = tallies_[kind];
  ++tally.runs;
  tally.faults += faults;
  if (!problems.empty()) ++tally.failures;
  // A long outcome, such as the output of a failed mount, is cut to the buffer. The verdict and
  // the problems are printed separately and survive that.
  char line[512];
  std::snprintf(line, sizeof(line), "%-8s %-8s %-44s %s", kind.c_str(), scenario.c_str(),
                fault.c_str(), outcome.c_str());
  std::cout << line << (problems.empty() ? "  ok" : "  FAIL") << std::endl;
  for (const std::string& problem : problems) std::cout << "    - " << problem << std::endl;
  if (!problems.empty() && options_.keep_failed && !root.empty())
    std::cout << "    kept: " << root << std::endl;
}

int Runner::Summary() const {
  int failures = 0;
  std::cout << "\n" << "kind       runs  faults injected  failures\n";
  for (const std::string& kind : kind_order_) {
    const auto found = tallies_.find(kind);
    // A kind without a reported run gets no row, for instance when it was not selected.
    if (found == tallies_.end()) continue;
    char line[128];
    std::snprintf(line, sizeof(line), "%-8s %6d %16d %9d\n", kind.c_str(), found->second.runs,
                  found->second.faults, found->second.failures);
    std::cout << line;
    failures += found->second.failures;
  }
  if (!kill_phases_.empty()) {
    std::cout << "kills by phase:";
    for (const auto& phase : kill_phases_) std::cout << " " << phase.first << " " << phase.second;
    std::cout << "\n";
  }
  // The seed and the scale are what a later run needs to draw the same random values and use the
  // same counts.
  std::cout << "seed " << options_.seed << ", scale " << options_.scale << ": "
            << (failures == 0 ? "no failures" : std::to_string(failures) + " failed runs")
            << std::endl;
  return failures;
}

}  // namespace vela_faults
