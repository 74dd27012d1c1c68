// Named locks (the instance mutex) and plain file locks.
#include "kd_common/os/instance_lock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "kd_common/os/environment.h"
#include "support/platform.h"
#include "support/servers.h"

namespace fs = std::filesystem;
using kd_common::os::NamedLockResult;

namespace {

// Points the runtime folder at a fresh temporary folder for each test, so that lock files do not
// meet those of other tests or of a running launcher. The variables belong to the whole process,
// so TearDown puts them back, also after a failed assertion.
class NamedLock : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* tmp = std::getenv("TMPDIR");
    // The values are copied because setting a variable may invalidate the pointers getenv
    // returned.
    saved_runtime_ = runtime ? runtime : "";
    saved_tmp_ = tmp ? tmp : "";
    kd_common::os::set_environment_variable("XDG_RUNTIME_DIR", dir_.path().c_str());
  }
  void TearDown() override {
    Restore("XDG_RUNTIME_DIR", saved_runtime_);
    Restore("TMPDIR", saved_tmp_);
  }
  static void Restore(const char* name, const std::string& value) {
    // Empty stands for a variable that was not set, so it is removed and not set to an empty
    // value.
    if (value.empty()) {
      kd_common::os::unset_environment_variable(name);
    } else {
      kd_common::os::set_environment_variable(name, value.c_str());
    }
  }

  // As a member it outlives TearDown, so the folder is still there while the variables point to
  // it.
  vela_test::TempDir dir_;
  std::string saved_runtime_, saved_tmp_;
};

TEST_F(NamedLock, TheFirstTakerHoldsItAndEveryLaterOneFindsItTaken) {
  const std::string name = "{6EB5A626-9339-4577-8B61-78735E23A9F4}";
  // The call gives back only a result and nothing to release, so the lock stays taken after it
  // returns.
  EXPECT_EQ(kd_common::os::acquire_named_lock(name), NamedLockResult::kCreated);
  // Each attempt opens the lock anew, so even this process finds its own lock taken.
  EXPECT_EQ(kd_common::os::acquire_named_lock(name), NamedLockResult::kAlreadyExists);
  EXPECT_EQ(kd_common::os::acquire_named_lock(name), NamedLockResult::kAlreadyExists);
  EXPECT_EQ(kd_common::os::acquire_named_lock("another"), NamedLockResult::kCreated);
}

TEST_F(NamedLock, IsAFileInTheRuntimeFolder) {
  VELA_SKIP_ON_WINDOWS("lock files; Windows' named locks are kernel objects");
  EXPECT_EQ(kd_common::os::named_lock_dir(), dir_.path());
  EXPECT_EQ(kd_common::os::acquire_named_lock("taken"), NamedLockResult::kCreated);
  EXPECT_TRUE(fs::exists(dir_.Join("taken.lock")));
}

TEST_F(NamedLock, ANameNeverLeadsOutOfTheLockFolder) {
  VELA_SKIP_ON_WINDOWS("lock files; Windows' named locks are kernel objects");
  EXPECT_EQ(kd_common::os::acquire_named_lock("../escape/x"), NamedLockResult::kCreated);
  // Each slash becomes an underscore and the dots stay: "../escape/x" gives ".._escape_x". Without
  // a separator the dots are just part of a file name.
  EXPECT_TRUE(fs::exists(dir_.Join(".._escape_x.lock")));
  EXPECT_FALSE(fs::exists(fs::path(dir_.path()).parent_path() / "escape"));
}

TEST_F(NamedLock, WithoutARuntimeFolderAPrivateFolderInTheTempDirServes) {
  VELA_SKIP_ON_WINDOWS("XDG runtime folder and POSIX folder modes");
  // The folder is looked up from the environment at each call, so changing the variables in the
  // middle of the test takes effect.
  kd_common::os::unset_environment_variable("XDG_RUNTIME_DIR");
  kd_common::os::set_environment_variable("TMPDIR", dir_.path().c_str());
  const std::string folder = kd_common::os::named_lock_dir();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(fs::path(folder).parent_path(), fs::path(dir_.path()));
  // The mask leaves the permission bits alone, and these must be exactly 0700: everything for the
  // owner, nothing for others.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(kd_common::os::acquire_named_lock("fallback"), NamedLockResult::kCreated);
  EXPECT_EQ(kd_common::os::acquire_named_lock("fallback"), NamedLockResult::kAlreadyExists);
}

TEST_F(NamedLock, AFolderOthersMayWriteIsNotTakenAsTheFallback) {
  VELA_SKIP_ON_WINDOWS("POSIX folder modes");
  kd_common::os::unset_environment_variable("XDG_RUNTIME_DIR");
  kd_common::os::set_environment_variable("TMPDIR", dir_.path().c_str());
  // This first call creates the folder, which the test then opens to everybody. The next call has
  // to refuse the folder, not use it or quietly narrow its mode.
  const std::string folder = kd_common::os::named_lock_dir();
  ASSERT_FALSE(folder.empty());
  fs::permissions(folder, fs::perms::all);
  EXPECT_EQ(kd_common::os::named_lock_dir(), "");
  // Without a folder the result is kFailed, which a caller can tell from a lock that somebody else
  // holds.
  EXPECT_EQ(kd_common::os::acquire_named_lock("x"), NamedLockResult::kFailed);
}

TEST(FileLock, IsExclusiveUntilReleased) {
  vela_test::TempDir dir;
  const std::string path = dir.Join("shared.lock");
  kd_common::os::FileLock first, second;
  ASSERT_TRUE(first.Acquire(path, false));
  EXPECT_TRUE(first.held());
  // Two FileLock objects exclude each other even within one process, and a failed Acquire leaves
  // its object holding nothing.
  EXPECT_FALSE(second.Acquire(path, false));
  EXPECT_FALSE(second.held());
  first.Release();
  EXPECT_TRUE(second.Acquire(path, true));
  // The first object can be used again after its Release. This attempt fails because the lock's
  // folder does not exist and is not created.
  EXPECT_FALSE(first.Acquire(dir.Join("missing/folder.lock"), false));
}

}  // namespace
