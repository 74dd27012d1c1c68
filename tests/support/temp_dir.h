// A fresh folder under the system's temp folder for one test, removed with everything in it
// when the object goes away.
#pragma once

#include <string>

namespace vela_test {

// Makes a new folder "<prefix>XXXXXXXX" under TMPDIR (else the system's temp folder) and
// returns its path; aborts the test program when none can be made.
std::string MakeTempDir(const char* prefix);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string Join(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace vela_test
