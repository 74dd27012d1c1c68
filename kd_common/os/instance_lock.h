// Session-wide named locks: the stand-in for a named mutex that marks a running instance.
#pragma once

#include <string>

namespace kd_common {
namespace os {

enum class NamedLockResult {
  kCreated,        // this process holds the lock now
  kAlreadyExists,  // another process holds it
  kFailed,         // no lock file could be made
};

// Takes the lock called `name` (an exclusive flock on a lock file of that name in
// $XDG_RUNTIME_DIR, else in a private per-user folder in the temp dir) without waiting. The
// descriptor is never closed and not inherited by children, so a lock taken lives exactly as
// long as this process. On Windows it is a named mutex in the session's namespace ("\" in the
// name made "_"), and a process that finds it taken keeps no handle to it.
NamedLockResult acquire_named_lock(const std::string& name);

// The folder that holds the lock files; created (0700) when it is the temp-dir fallback. "" on
// Windows, whose named locks are kernel objects.
std::string named_lock_dir();

// An exclusive lock on a file at a path of the caller's choosing, released on destruction.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock() { Release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Creates the file when missing. wait: block until the lock is free; else fail at once.
  bool Acquire(const std::string& path, bool wait);
  void Release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace os
}  // namespace kd_common
