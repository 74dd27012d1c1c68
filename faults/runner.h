// The fault runs: each lays out a fresh installation, runs the real launcher against a service
// stand-in that misbehaves (or kills the launcher), checks that every installed file is old or
// new, then starts the launcher once more against a well-behaved service and checks that this
// next start completes the update and starts the client.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kd_common/os/instance_lock.h"
#include "release_set.h"
#include "sandbox.h"
#include "service.h"

namespace vela_faults {

struct Options {
  std::string bin_dir;
  std::string work_dir;
  double scale = 1.0;
  uint64_t seed = 0;
  std::set<std::string> kinds;  // empty: every kind
  bool keep_failed = false;
};

// One run with a misbehaving service.
struct FaultRun {
  std::string kind;  // cut, stall, garbage, disk
  Scenario scenario = Scenario::kFiles;
  std::string fault;                // what is injected, for the report
  std::vector<std::string> flags;   // the service's fault flags
  int answer = 0;                   // the failure dialog's answer: 0 cancel, 1 retry
  int deadline_ms = 30000;          // the launcher must have ended by then
  // How the injected faults are counted from the request log: GETs whose body runs past
  // count_after, at most count_times of them; count_after < 0 counts every file request.
  int64_t count_after = -1;
  int count_times = 1000000;
  // A run with these flags first, whose partial downloads the fault run then meets.
  std::vector<std::string> prepare_flags;
  int64_t prepare_after = 0;
  // >= 0: the installation lies on a small file system with this many bytes left free.
  int64_t disk_free = -1;
};

struct Tally {
  int runs = 0;
  int faults = 0;
  int failures = 0;
};

class Runner {
 public:
  explicit Runner(const Options& options);
  // Publishes the releases and runs each scenario once without faults, measuring its phases.
  bool Prepare();
  void RunCuts();
  void RunStalls();
  void RunGarbage();
  void RunDiskFull();
  void RunKills();
  // Prints the table; the number of failed runs.
  int Summary() const;

 private:
  struct Baseline {
    std::set<std::string> outside;  // files a clean run writes outside the installation
    int download_done_ms = 0;       // from the start to the last download in place
    int install_start_ms = 0;       // from the start to the first installed file
    int install_done_ms = 0;        // from the start to every file in its new version
    int end_ms = 0;                 // from the start to the last launcher gone
  };

  void Execute(const FaultRun& run);
  // A launcher start against a clean service that must complete the update.
  void NextStart(Sandbox& sandbox, const ReleaseSet& release, std::vector<std::string>* problems);
  bool Calibrate(Scenario scenario);
  // Waits (bounded) until no client or updater copy of another installation runs on this
  // machine: the launcher would take it for its own.
  void WaitForForeignProcesses();
  std::string NewRoot();
  int Scaled(int count, int minimum) const;
  void Report(const std::string& kind, const std::string& scenario, const std::string& fault,
              const std::string& outcome, const std::vector<std::string>& problems,
              int faults, const std::string& root);
  std::set<std::string> SkipOutside() const { return {"logs", "filler"}; }

  // Kill runs (kill_runs.cc): a moment drawn over the scenario's whole clean run, in ms.
  int PickKillDelay(Scenario scenario);

  Options options_;
  std::mt19937_64 random_;
  std::string lock_path_;
  kd_common::os::FileLock machine_lock_;
  std::map<Scenario, ReleaseSet> releases_;
  std::map<Scenario, Baseline> baselines_;
  std::map<std::string, Tally> tallies_;
  std::vector<std::string> kind_order_;
  std::map<std::string, int> kill_phases_;
  int next_root_ = 0;
};

// Text appended to the launcher's day files since `sizes` was taken; TakeLogSizes takes it.
std::map<std::string, uintmax_t> TakeLogSizes(const Sandbox& sandbox);
std::string LogSince(const Sandbox& sandbox, const std::map<std::string, uintmax_t>& sizes);

}  // namespace vela_faults
