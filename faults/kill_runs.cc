// SIGKILL at random moments. Each chain lays out a fresh installation and starts the launcher up
// to three times, killing it (with the updater copy, when one runs) after a random delay; after
// every kill each file must be old or new. A start without a kill then completes the update.
// A third of the kills come at a moment drawn over the whole clean run; the rest wait until the
// downloads are in place and come within the span the clean run took to install, which is short
// beside the rest of the run, so that enough of them land mid-install.
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "checks.h"
#include "processes.h"
#include "runner.h"

namespace vela_faults {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kChainLength = 3;
constexpr int kKillTarget = 210;
constexpr int kInstallMarginMs = 15;

// Where the run was when it was killed, from the log lines it had written: before any download
// (start-up, update check, hand-over), while a file downloaded, or after the last download
// (installing, or starting the client). Several files download at once, so their lines
// interleave: a file is in flight while its start line has no end line yet.
int CountOf(const std::string& log, const char* line) {
  int count = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
  return count;
}

std::string PhaseFromLog(const std::string& log) {
  const int started = CountOf(log, "download file: ");
  const int ended = CountOf(log, "download file success") + CountOf(log, "download file failed");
  if (started == 0 && ended == 0) return "start-up";
  if (started > ended) return "download";
  return "install";
}

}  // namespace

int Runner::PickKillDelay(Scenario scenario) {
  const Baseline& baseline = baselines_[scenario];
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  return static_cast<int>(unit(random_) * std::max(baseline.end_ms, 1));
}

void Runner::RunKills() {
  const Scenario scenarios[] = {Scenario::kFiles, Scenario::kPackage, Scenario::kSelf};
  const int target = Scaled(kKillTarget, 20);
  int kills = 0;
  for (int chain = 1; kills < target; ++chain) {
    const Scenario scenario = scenarios[(chain - 1) % 3];
    const ReleaseSet& release = releases_[scenario];
    const std::string root = NewRoot();
    Sandbox sandbox;
    std::vector<std::string> setup_problems;
    if (!sandbox.Create(root, release)) setup_problems.push_back("cannot lay out the installation");
    Service service;
    if (!service.Start(options_.bin_dir, release.release_dir, root + "/logs/svc", {}))
      setup_problems.push_back("service stand-in did not start");
    if (!setup_problems.empty()) {
      Report("kill", ScenarioName(scenario), "chain " + std::to_string(chain), "not run",
             setup_problems, 0, root);
      break;
    }
    machine_lock_.Acquire(lock_path_, true);
    bool failed = false;
    for (int step = 1; step <= kChainLength && kills < target; ++step) {
      std::vector<std::string> problems;
      WaitForForeignProcesses();
      sandbox.EndClients();
      sandbox.UseService(service.port());
      sandbox.SetEnvironment(0);
      bool valid = false;
      const int starts_before = sandbox.ClientStarts(&valid);
      const auto log_sizes = TakeLogSizes(sandbox);
      // Two of three kills wait for the first installed file (its folder changes) and then
      // strike within the span the clean run took to install; the rest at any moment.
      const Baseline& baseline = baselines_[scenario];
      const bool anchored = random_() % 3 != 0;
      const int planned = anchored ? 0 : PickKillDelay(scenario);
      const std::string stamp = ProductFolderStamp(sandbox, release);
      const auto begin = Clock::now();
      sandbox.StartLauncher();
      int after_install_start = -1;
      if (anchored) {
        const int deadline = std::max(baseline.end_ms, 1000) * 3;
        while (ProductFolderStamp(sandbox, release) == stamp && !sandbox.WaitQuiet(0) &&
               Clock::now() < begin + std::chrono::milliseconds(deadline))
          std::this_thread::sleep_for(std::chrono::microseconds(500));
        const int window =
            std::max(baseline.install_done_ms - baseline.install_start_ms, 5) + kInstallMarginMs;
        after_install_start = static_cast<int>(random_() % static_cast<uint64_t>(window));
        std::this_thread::sleep_for(std::chrono::milliseconds(after_install_start));
      } else {
        std::this_thread::sleep_until(begin + std::chrono::milliseconds(planned));
      }
      const int delay = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             Clock::now() - begin).count());
      const int signalled = sandbox.KillLaunchers();
      if (!sandbox.WaitQuiet(5000)) {
        sandbox.KillLaunchers();
        sandbox.WaitQuiet(5000);
      }
      for (const std::string& crash : sandbox.CrashedLaunchers()) problems.push_back(crash);
      const InstallState state = CheckInstallation(sandbox, release, true);
      // After the downloads, a run with every file new was ending (the client's start, the
      // hand-back to the launcher); one with files still old was installing.
      std::string phase =
          signalled == 0 ? "after the end" : PhaseFromLog(LogSince(sandbox, log_sizes));
      // A later start of a chain finds its downloads in place and logs none before installing.
      if (phase == "start-up" && ProductFolderStamp(sandbox, release) != stamp) phase = "install";
      if (phase == "install" && state.all_new()) phase = "after install";
      problems.insert(problems.end(), state.problems.begin(), state.problems.end());
      SleepMs(20);
      if (sandbox.ClientStarts(&valid) > starts_before && !state.all_new())
        problems.push_back("the client was started on an incomplete installation");
      const std::vector<std::string> stray =
          StrayOutside(sandbox, baselines_[scenario].outside, SkipOutside());
      problems.insert(problems.end(), stray.begin(), stray.end());
      if (signalled > 0) {
        ++kills;
        ++kill_phases_[phase];
      }
      std::string outcome = phase + ": " + std::to_string(state.fresh) + " new, " +
                            std::to_string(state.stale) + " old, " +
                            std::to_string(state.missing) + " not there";
      if (state.temps > 0) outcome += ", " + std::to_string(state.temps) + " temp left";
      Report("kill", ScenarioName(scenario),
             "chain " + std::to_string(chain) + "." + std::to_string(step) + ": SIGKILL at " +
                 std::to_string(delay) + " ms" +
                 (after_install_start >= 0
                      ? " (install +" + std::to_string(after_install_start) + ")"
                      : std::string()) +
                 (signalled > 1 ? " (" + std::to_string(signalled) + " processes)" : ""),
             outcome, problems, signalled > 0 ? 1 : 0, root);
      failed = failed || !problems.empty();
      // With every file new a later start has nothing left to install: the next start checks it.
      if (signalled == 0 || state.all_new()) break;
    }
    service.Stop();
    std::vector<std::string> problems;
    NextStart(sandbox, release, &problems);
    machine_lock_.Release();
    // The next start is reported as a run of its own, without a fault.
    Report("kill", ScenarioName(scenario), "chain " + std::to_string(chain) + ": next start",
           problems.empty() ? "completed" : "checked", problems, 0, root);
    failed = failed || !problems.empty();
    if (!(failed && options_.keep_failed)) sandbox.Remove(false);
  }
}

}  // namespace vela_faults
