// One installation of the real launcher for one run: root/inst (the installation in the release's
// old state), a home with every XDG folder of its own, an empty working folder and temp folder,
// and helpers to start, watch and kill the launcher and the processes it starts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "release_set.h"

namespace vela_faults {

class Sandbox {
 public:
  // Lays out the installation under root (created; it may be a mount point already). False when
  // a file could not be written.
  bool Create(const std::string& root, const ReleaseSet& release);
  // Removes everything below root (root itself too unless keep_root).
  void Remove(bool keep_root) const;

  const std::string& root() const { return root_; }
  std::string Inst(const std::string& relative = std::string()) const {
    return relative.empty() ? root_ + "/inst" : root_ + "/inst/" + relative;
  }

  // Points every API host of settings.ini at the service on port.
  bool UseService(int port) const;
  // The environment of the next launcher: this sandbox's home and folders, the offscreen window
  // and the failure dialog's answer (0 cancel, 1 retry).
  void SetEnvironment(int dialog_answer) const;

  // Starts inst/velalauncher.exe; its pid, or -1.
  int StartLauncher();
  // Launchers and updater copies of this installation still running.
  std::vector<uint32_t> Launchers() const;
  // Waits until none runs; false when one still does after timeout_ms. Every launcher pid seen
  // meanwhile is remembered for CrashedLaunchers.
  bool WaitQuiet(int timeout_ms);
  // SIGKILL to every launcher and updater copy of this installation; how many were signalled.
  int KillLaunchers();
  // Launchers seen since the last StartLauncher that ended by a signal (other than the kills).
  std::vector<std::string> CrashedLaunchers() const;
  // Starts the client stand-in recorded, and whether the last of them was valid.
  int ClientStarts(bool* last_valid) const;
  // Ends the clients (and anything else) running from this sandbox.
  void EndClients() const;

 private:
  std::string root_;
  int started_ = -1;  // the launcher this sandbox started last
  std::vector<uint32_t> seen_;
  std::vector<uint32_t> killed_;
};

}  // namespace vela_faults
