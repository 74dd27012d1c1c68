// Prints the streamed MD5 of one file, as the update worker checks a package:
//   md5_stream_bench FILE
// Timed beside `openssl dgst -md5` by md5_stream.sh.
#include <clocale>
#include <cstdio>
#include <string>

#include "kd_common/md5.h"
#include "kd_common/text.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  std::setlocale(LC_CTYPE, "");  // the launcher's own start-up does the same
  const std::wstring digest = kd_common::file_md5_stream(kd_common::ansi_to_wide(argv[1]));
  if (digest.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::printf("%s  %s\n", kd_common::wide_to_ansi(digest).c_str(), argv[1]);
  return 0;
}
