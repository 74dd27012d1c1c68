// Command line of the service stand-in.
#pragma once

#include <cstdint>
#include <string>

#include "common/tool_flags.h"

namespace vela_service {

// Deliberate faults for tests of the download and update code; all off by default.
struct Misbehaviour {
  int64_t drop_after = -1;         // cut a file GET after this many body bytes (-1: never)
  int drop_times = 1;              // how many file GETs are cut
  bool no_content_length = false;  // HEAD on a file answers without Content-Length
  bool ignore_range = false;       // Range is ignored: whole file with 200
  int slow_ms = 0;                 // pause before each 64 KiB chunk of a file body
  int64_t stall_after = -1;        // a file GET goes silent after this many body bytes (-1: never)
  int stall_times = 1;             // how many file GETs stall
  int64_t stall_ms = -1;           // how long a stalled GET stays silent (-1: until the client
                                   // leaves or the service stops), then its connection closes
  int64_t extra_body = 0;          // bytes a file GET sends past the file's end (no length)
  bool endless_body = false;       // a file GET's body never ends (no length)
  int file_status = 0;             // non-zero: file requests answer this status
  bool status_head_ok = false;     // with file_status: HEAD still answers 200 with the length
  std::string location;            // with file_status: the Location header of the answer
  bool chunked = false;            // file bodies go chunked; HEAD answers without a length
  int version_status = 0;          // non-zero: the version endpoint answers this status
  int list_status = 0;             // non-zero: the update list answers this status
  int list_served = 0;             // with list_status: the first N list requests are answered
  int list_delay_ms = 0;           // pause before answering a top-level .xml document
  int list_status_times = -1;      // with list_status: how many requests after those get it
                                   // (-1: every one)
  std::string signature_file;      // non-empty: every *.xml.sig request gets this file's bytes
  bool no_signature = false;       // every *.xml.sig request answers 404
};

struct Options {
  std::string release_dir;
  int port = 0;      // plain HTTP; 0 picks a free port
  int tls_port = 0;  // HTTPS, only with a certificate; 0 picks a free port
  std::string tls_cert, tls_key;
  std::string request_log;
  std::string settings_file;
  int64_t time_window_ms = 5 * 60 * 1000;
  Misbehaviour faults;
};

// Parses argv into options: kRun with them checked, otherwise what the command line asked for
// (with a message in error on kBad).
vela_tool::CommandLine ParseOptions(int argc, char** argv, Options& options, std::string& error);
const char* Usage();

}  // namespace vela_service
