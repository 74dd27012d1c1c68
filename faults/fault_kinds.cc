// The tables of cut, stall, garbage and disk-full runs. A scale below 1 takes the first entries
// of each table (they alternate between the scenarios); a scale above 1 adds runs whose byte
// offsets are drawn at random.
#include <iostream>
#include <string>
#include <vector>

#include "runner.h"

namespace vela_faults {
namespace {

// The answer values a run carries. The label builders below test only for kRetry, so a third value
// would be labelled ", cancel" until they are extended.
constexpr int kCancel = 0;
constexpr int kRetry = 1;
// The launcher gives a transfer up after 30 s without a byte; the rest is start-up and margin.
constexpr int kLongStallDeadlineMs = 75000;

std::string Bytes(int64_t count) { return std::to_string(count); }

// The offset and the count go in twice: as text in the flags and as numbers in count_after and
// count_times, so the two must stay equal. Cut(kPackage, 2000000, 2, kRetry) is labelled
// "drop-after 2000000 x2, retry" and gets the flags --drop-after 2000000 --drop-times 2.
FaultRun Cut(Scenario scenario, int64_t after, int times, int answer) {
  FaultRun run;
  run.kind = "cut";
  run.scenario = scenario;
  run.fault = "drop-after " + Bytes(after) + " x" + std::to_string(times) +
              (answer == kRetry ? ", retry" : ", cancel");
  run.flags = {"--drop-after", Bytes(after), "--drop-times", std::to_string(times)};
  run.answer = answer;
  run.count_after = after;
  run.count_times = times;
  return run;
}

// A stall_ms of 0 means silence without end: the label reads "for ever", no --stall-ms is passed,
// and the run gets the longer deadline, because only the launcher's own limit can end the
// transfer. A positive stall_ms passes the length on and leaves deadline_ms at its default.
FaultRun Stall(Scenario scenario, int64_t after, int times, int stall_ms, int answer) {
  FaultRun run;
  run.kind = "stall";
  run.scenario = scenario;
  run.fault = "stall-after " + Bytes(after) + " x" + std::to_string(times) + " for " +
              (stall_ms > 0 ? std::to_string(stall_ms) + " ms" : std::string("ever")) +
              (answer == kRetry ? ", retry" : ", cancel");
  run.flags = {"--stall-after", Bytes(after), "--stall-times", std::to_string(times)};
  if (stall_ms > 0) {
    run.flags.push_back("--stall-ms");
    run.flags.push_back(std::to_string(stall_ms));
  } else {
    run.deadline_ms = kLongStallDeadlineMs;
  }
  run.answer = answer;
  run.count_after = after;
  run.count_times = times;
  return run;
}

// The label is free text that nothing checks against the flags, so change both together. The
// answer, the deadline and the two count fields keep FaultRun's defaults.
FaultRun Garbage(Scenario scenario, const std::string& fault, std::vector<std::string> flags) {
  FaultRun run;
  run.kind = "garbage";
  run.scenario = scenario;
  run.fault = fault;
  run.flags = std::move(flags);
  return run;
}

// The one builder that sets no flags: the fault is the small amount of free space in disk_free,
// and both count fields are set to 0.
FaultRun Disk(Scenario scenario, const std::string& where, int64_t free_bytes) {
  FaultRun run;
  run.kind = "disk";
  run.scenario = scenario;
  run.fault = "full disk, " + Bytes(free_bytes) + " bytes free (" + where + ")";
  run.disk_free = free_bytes;
  run.count_after = 0;
  run.count_times = 0;
  return run;
}

// RunCuts picks from this array with random_() % 3, so a scenario added here is not drawn until
// that 3 changes too.
const Scenario kScenarios[] = {Scenario::kFiles, Scenario::kPackage, Scenario::kSelf};

}  // namespace

void Runner::RunCuts() {
  const std::vector<FaultRun> table = {
      Cut(Scenario::kFiles, 0, 1, kCancel),
      Cut(Scenario::kPackage, 100000, 1, kCancel),
      Cut(Scenario::kSelf, 8192, 1, kCancel),
      Cut(Scenario::kFiles, 4096, 1, kRetry),
      Cut(Scenario::kPackage, 2000000, 2, kRetry),
      Cut(Scenario::kFiles, 1, 3, kCancel),
      Cut(Scenario::kSelf, 700000, 1, kRetry),
      Cut(Scenario::kFiles, 524288, 1, kCancel),
      Cut(Scenario::kPackage, 3000000, 1, kCancel),
      Cut(Scenario::kFiles, 65536, 2, kRetry),
  };
  // The count may exceed the table. With ten entries and a count of 12, the ten run in order and
  // two more are drawn at random.
  const int count = Scaled(static_cast<int>(table.size()), 2);
  for (int i = 0; i < count; ++i) {
    if (i < static_cast<int>(table.size())) {
      Execute(table[i]);
      continue;
    }
    // These draws come from the same random_ that RunKills uses later, so a draw added or removed
    // here changes the kill runs that follow for the same seed.
    const Scenario scenario = kScenarios[random_() % 3];
    // Offsets run from 0 to 3499999 for the package, which is a single large download, and from 0
    // to 999999 otherwise, just under the 1048576 bytes of one large product file. Each drawn cut
    // happens one to three times.
    const int64_t limit = scenario == Scenario::kPackage ? 3500000 : 1000000;
    Execute(Cut(scenario, static_cast<int64_t>(random_() % limit), 1 + random_() % 3,
                random_() % 2 ? kRetry : kCancel));
  }
}

void Runner::RunStalls() {
  const std::vector<FaultRun> table = {
      Stall(Scenario::kFiles, 50000, 1, 1500, kCancel),
      Stall(Scenario::kPackage, 500000, 2, 1500, kRetry),
      Stall(Scenario::kSelf, 20000, 1, 2500, kRetry),
      Stall(Scenario::kFiles, 700000, 1, 3000, kRetry),
  };
  // The loop also stops at the end of the table, so a larger scale adds no stalls beyond these
  // four; only RunCuts draws extra runs.
  const int count = Scaled(static_cast<int>(table.size()), 1);
  for (int i = 0; i < count && i < static_cast<int>(table.size()); ++i) Execute(table[i]);

  // Built by hand because it has no stall offset or count; count_after is -1, which no real offset
  // can be. It runs once at any scale.
  FaultRun slow;
  slow.kind = "stall";
  slow.scenario = Scenario::kFiles;
  slow.fault = "slow-ms 40 (slow, never silent)";
  slow.flags = {"--slow-ms", "40"};
  slow.count_after = -1;
  Execute(slow);

  // Silence past the launcher's own limit (30 s without a byte) costs 35 s or more a run.
  const std::vector<FaultRun> long_table = {
      Stall(Scenario::kFiles, 100000, 1, 0, kCancel),
      Stall(Scenario::kPackage, 1000000, 1, 0, kCancel),
  };
  // Below scale 0.5 the count is 0, so the loop further down does nothing and the printed line
  // tells the reader why. Both entries pass a stall_ms of 0, which makes Stall raise their
  // deadline.
  const int long_count = options_.scale >= 0.5 ? Scaled(2, 1) : 0;
  if (long_count == 0)
    std::cout << "stall    (silence past the launcher's 30 s limit: skipped below scale 0.5)"
              << std::endl;
  for (int i = 0; i < long_count && i < static_cast<int>(long_table.size()); ++i)
    Execute(long_table[i]);
}

void Runner::RunGarbage() {
  std::vector<FaultRun> table = {
      Garbage(Scenario::kFiles, "extra-body 1", {"--extra-body", "1"}),
      Garbage(Scenario::kPackage, "endless-body", {"--endless-body"}),
      Garbage(Scenario::kFiles, "status 404", {"--status", "404"}),
      Garbage(Scenario::kPackage, "no-content-length", {"--no-content-length"}),
      Garbage(Scenario::kSelf, "status 200, a short text body", {"--status", "200"}),
      Garbage(Scenario::kFiles, "endless-body", {"--endless-body"}),
      Garbage(Scenario::kPackage, "extra-body 100000", {"--extra-body", "100000"}),
      Garbage(Scenario::kFiles, "status 500", {"--status", "500"}),
      Garbage(Scenario::kPackage, "status 503", {"--status", "503"}),
      Garbage(Scenario::kSelf, "status 416", {"--status", "416"}),
      Garbage(Scenario::kFiles, "status 404 on GET, HEAD ok",
              {"--status", "404", "--status-head-ok"}),
      Garbage(Scenario::kFiles, "no-content-length", {"--no-content-length"}),
      Garbage(Scenario::kSelf, "extra-body 4096", {"--extra-body", "4096"}),
  };
  // A server that ignores Range, met by a launcher that resumes the partial files of a cut run.
  FaultRun files_range = Garbage(Scenario::kFiles, "ignore-range after a cut at 300000",
                                 {"--ignore-range"});
  // The preparing run gets the cut and the run itself gets only --ignore-range, so the partial
  // files exist before the server starts to ignore Range. prepare_after repeats the offset in the
  // flag and must match it.
  files_range.prepare_flags = {"--drop-after", "300000"};
  files_range.prepare_after = 300000;
  FaultRun package_range = Garbage(Scenario::kPackage, "ignore-range after a cut at 1500000",
                                   {"--ignore-range"});
  package_range.prepare_flags = {"--drop-after", "1500000"};
  package_range.prepare_after = 1500000;
  // Placed near the front so that a small scale still reaches them. The second position counts the
  // first insertion: index 6 of the grown table lies between "status 200" and the files scenario's
  // "endless-body". The table ends up with 15 entries.
  table.insert(table.begin() + 2, files_range);
  table.insert(table.begin() + 6, package_range);
  const int count = Scaled(static_cast<int>(table.size()), 3);
  for (int i = 0; i < count && i < static_cast<int>(table.size()); ++i) Execute(table[i]);
}

void Runner::RunDiskFull() {
  // The free space below is worked out from download_bytes, which ReleaseSet::Make fills in, so
  // the releases must be made before this runs.
  const ReleaseSet& files = releases_[Scenario::kFiles];
  const ReleaseSet& package = releases_[Scenario::kPackage];
  const ReleaseSet& self = releases_[Scenario::kSelf];
  // Each size is chosen to run out at a certain step. 64 << 10 is 65536 bytes, far less than one
  // large file of 1048576. Where the downloads fit, the margin left over (102400 to 307200 bytes)
  // is again smaller than one large file, so writing that file in full needs more than the margin.
  const std::vector<FaultRun> table = {
      Disk(Scenario::kFiles, "the first download", 64 << 10),
      Disk(Scenario::kPackage, "the package's download",
           package.download_bytes / 2),
      Disk(Scenario::kFiles, "the install, downloads fit", files.download_bytes + (200 << 10)),
      Disk(Scenario::kPackage, "unpacking, the package fits",
           package.download_bytes + (300 << 10)),
      Disk(Scenario::kSelf, "the install, downloads fit", self.download_bytes + (100 << 10)),
      Disk(Scenario::kFiles, "halfway through the downloads", files.download_bytes / 2),
  };
  const int count = Scaled(static_cast<int>(table.size()), 2);
  for (int i = 0; i < count && i < static_cast<int>(table.size()); ++i) Execute(table[i]);
}

}  // namespace vela_faults
