/*
 * Takes a snapshot of a file's stat fields, compares two of them and converts them to and from one
 * line of text. A caller reads FileClockNs first, then calls StatIdentity, and asks SettledBefore
 * with both results whether the snapshot can be relied on later.
 */
#include "file_identity.h"

#include <sys/stat.h>
#include <time.h>

#include <cinttypes>
#include <cstdio>

namespace vela_publish {

namespace {

int64_t Nanoseconds(const struct timespec& time) {
  // Widened before multiplying, so the product is 64-bit whatever the width of time_t: 2 s and 5
  // ns give 2000000005.
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

}  // namespace

bool FileIdentity::operator==(const FileIdentity& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         mtime_ns == other.mtime_ns && ctime_ns == other.ctime_ns && mode == other.mode;
}

bool StatIdentity(const std::string& path, FileIdentity& identity) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  identity.device = static_cast<uint64_t>(st.st_dev);
  identity.inode = static_cast<uint64_t>(st.st_ino);
  identity.size = static_cast<uint64_t>(st.st_size);
  identity.mtime_ns = Nanoseconds(st.st_mtim);
  identity.ctime_ns = Nanoseconds(st.st_ctim);
  identity.mode = static_cast<uint32_t>(st.st_mode);
  return true;
}

int64_t FileClockNs() {
  // File systems stamp files with the coarse clock; a finer clock could run ahead of it.
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return Nanoseconds(now);
}

bool SettledBefore(const FileIdentity& identity, int64_t seen_at) {
  // Strictly older: a time equal to seen_at is within the same tick and does not count as settled.
  // An mtime set in the future fails as well.
  return identity.ctime_ns < seen_at && identity.mtime_ns < seen_at;
}

std::string IdentityText(const FileIdentity& identity) {
  // The longest text is five fields of 20 characters, one of 10 and five spaces, 115 in all, so it
  // is never cut.
  char text[160];
  std::snprintf(text, sizeof text, "%" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRId64 " %" PRId64 " %" PRIu32,
                identity.device, identity.inode, identity.size, identity.mtime_ns,
                identity.ctime_ns, identity.mode);
  return text;
}

bool ParseIdentity(const std::string& fields, FileIdentity& identity) {
  int used = 0;
  const int got = std::sscanf(fields.c_str(), "%" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNd64
                              " %" SCNd64 " %" SCNu32 "%n",
                              &identity.device, &identity.inode, &identity.size, &identity.mtime_ns,
                              &identity.ctime_ns, &identity.mode, &used);
  // sscanf does not count %n among its results, and used stays 0 unless all six fields were read.
  // Comparing it with the length refuses trailing text: "1 2 3 4 5 6x" has six fields but 11 of 12
  // characters used. On failure identity may be partly overwritten.
  return got == 6 && static_cast<size_t>(used) == fields.size();
}

}  // namespace vela_publish
