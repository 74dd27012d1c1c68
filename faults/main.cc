// vela-faults: the fault runs of the launcher (see runner.h). Usage:
//
//   vela-faults [--bin-dir DIR] [--work-dir DIR] [--scale X] [--seed N] [--kinds a,b,...]
//               [--keep-failed]
//
// --bin-dir: the built programs (default: the folder of this executable); --work-dir: where the
// installations and releases are laid out (default: a new folder in the temp dir, removed at the
// end unless a run failed and --keep-failed was given); --scale: 1 is the full set (about 15
// minutes on two cores), 0.1 a smoke run; --seed: the random seed (default: from the clock; it is
// printed so a run can be repeated); --kinds: some of cut, stall, garbage, disk, kill.
// Exit status: 0 when every run passed its checks, 1 when one failed, 2 on a usage error.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "processes.h"
#include "runner.h"

namespace {

namespace fs = std::filesystem;

const char* kUsage =
    "usage: vela-faults [--bin-dir DIR] [--work-dir DIR] [--scale X] [--seed N]\n"
    "                   [--kinds cut,stall,garbage,disk,kill] [--keep-failed]\n";

bool ParseOptions(int argc, char** argv, vela_faults::Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--keep-failed") {
      options.keep_failed = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    try {
      if (name == "--bin-dir") options.bin_dir = value;
      else if (name == "--work-dir") options.work_dir = value;
      else if (name == "--scale") options.scale = std::stod(value);
      else if (name == "--seed") options.seed = std::stoull(value);
      else if (name == "--kinds") {
        std::istringstream kinds(value);
        for (std::string kind; std::getline(kinds, kind, ',');) options.kinds.insert(kind);
      } else {
        return false;
      }
    } catch (...) {
      return false;
    }
  }
  return options.scale > 0 && options.scale <= 10;
}

}  // namespace

int main(int argc, char** argv) {
  vela_faults::Options options;
  options.seed = static_cast<uint64_t>(
      std::chrono::system_clock::now().time_since_epoch().count() % 1000000000);
  if (!ParseOptions(argc, argv, options)) {
    std::cerr << kUsage;
    return 2;
  }
  if (options.bin_dir.empty())
    options.bin_dir = fs::read_symlink("/proc/self/exe").parent_path().string();
  options.bin_dir = fs::absolute(options.bin_dir).string();
  const bool own_work_dir = options.work_dir.empty();
  if (own_work_dir) {
    std::string pattern = (fs::temp_directory_path() / "vela-faults-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::cerr << "cannot make a work folder\n";
      return 2;
    }
    options.work_dir = pattern;
  }
  options.work_dir = fs::absolute(options.work_dir).string();
  for (const char* program : {"velalauncher.exe", "velagc.exe", "vela-service", "vela-publish"})
    if (!fs::exists(options.bin_dir + "/" + program)) {
      std::cerr << "missing " << options.bin_dir << "/" << program << "\n";
      return 2;
    }
  vela_faults::BecomeSubreaper();
  std::cout << "vela-faults: seed " << options.seed << ", scale " << options.scale << ", programs "
            << options.bin_dir << ", work " << options.work_dir << std::endl;
  if (geteuid() != 0)
    std::cout << "not root: the disk-full runs cannot mount their small file system and are "
                 "skipped" << std::endl;

  vela_faults::Runner runner(options);
  const auto wanted = [&](const char* kind) {
    return options.kinds.empty() || options.kinds.count(kind) != 0;
  };
  bool prepared = runner.Prepare();
  if (prepared) {
    if (wanted("cut")) runner.RunCuts();
    if (wanted("stall")) runner.RunStalls();
    if (wanted("garbage")) runner.RunGarbage();
    if (wanted("disk")) runner.RunDiskFull();
    if (wanted("kill")) runner.RunKills();
  }
  const int failures = runner.Summary();
  if (own_work_dir && (failures == 0 || !options.keep_failed)) {
    std::error_code error;
    fs::remove_all(options.work_dir, error);
  }
  return prepared && failures == 0 ? 0 : 1;
}
