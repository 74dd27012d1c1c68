/*
 * Turns the command line into an Options object, including the faults the service is asked to
 * show. A table ties each flag to a setter that writes straight into the caller's Options and
 * bounds the numbers. Once parsing succeeds, Check applies the rules that involve more than one
 * option, so a single flag's range belongs in the table and a combination belongs in Check.
 */
#include "options.h"

#include <cstdint>

namespace vela_service {

namespace {

using vela_tool::CommandLine;
using vela_tool::FlagTable;
using vela_tool::SetInt;
using vela_tool::SetNonEmptyText;
using vela_tool::SetTrue;

// The setters are bound to fields of o, so the table must not be used after o is gone. The first
// member of each entry is true for a flag that takes a value and false for a bare switch.
FlagTable MakeFlags(Options& o) {
  Misbehaviour& f = o.faults;
  const int64_t kMaxPort = 65535;
  FlagTable flags;
  flags["--release"] = {true, SetNonEmptyText(o.release_dir)};
  // Port 0 is allowed because it asks for any free port.
  flags["--port"] = {true, SetInt(o.port, 0, kMaxPort)};
  flags["--tls-port"] = {true, SetInt(o.tls_port, 0, kMaxPort)};
  flags["--tls-cert"] = {true, SetNonEmptyText(o.tls_cert)};
  flags["--tls-key"] = {true, SetNonEmptyText(o.tls_key)};
  flags["--request-log"] = {true, SetNonEmptyText(o.request_log)};
  flags["--settings"] = {true, SetNonEmptyText(o.settings_file)};
  flags["--time-window-ms"] = {true, SetInt(o.time_window_ms, 0, INT64_MAX / 2)};
  // An offset of 0 is a real request: the body is cut before its first byte. The file responder
  // reads negative values as no cut at all, which the lower bound keeps out of the flag's reach.
  flags["--drop-after"] = {true, SetInt(f.drop_after, 0, INT64_MAX)};
  flags["--drop-times"] = {true, SetInt(f.drop_times, 0, 1000000)};
  flags["--no-content-length"] = {false, SetTrue(f.no_content_length)};
  flags["--ignore-range"] = {false, SetTrue(f.ignore_range)};
  flags["--slow-ms"] = {true, SetInt(f.slow_ms, 0, 60000)};
  flags["--stall-after"] = {true, SetInt(f.stall_after, 0, INT64_MAX)};
  flags["--stall-times"] = {true, SetInt(f.stall_times, 0, 1000000)};
  flags["--stall-ms"] = {true, SetInt(f.stall_ms, 0, INT64_MAX / 2)};
  flags["--extra-body"] = {true, SetInt(f.extra_body, 0, INT64_MAX / 2)};
  flags["--endless-body"] = {false, SetTrue(f.endless_body)};
  // Starting at 100 keeps 0 out of the flag's range, since file_status 0 means that files are
  // served normally.
  flags["--status"] = {true, SetInt(f.file_status, 100, 599)};
  flags["--status-head-ok"] = {false, SetTrue(f.status_head_ok)};
  flags["--location"] = {true, SetNonEmptyText(f.location)};
  flags["--chunked"] = {false, SetTrue(f.chunked)};
  flags["--version-status"] = {true, SetInt(f.version_status, 100, 599)};
  flags["--list-status"] = {true, SetInt(f.list_status, 100, 599)};
  flags["--list-delay-ms"] = {true, SetInt(f.list_delay_ms, 0, 60000)};
  flags["--list-served"] = {true, SetInt(f.list_served, 0, 1000000)};
  flags["--list-status-times"] = {true, SetInt(f.list_status_times, 0, 1000000)};
  flags["--signature"] = {true, SetNonEmptyText(f.signature_file)};
  flags["--no-signature"] = {false, SetTrue(f.no_signature)};
  return flags;
}

// The options' rules among each other.
bool Check(const Options& options, std::string& error) {
  // An empty string counts as not given here and in the checks below.
  if (options.release_dir.empty()) {
    error = "--release is required";
    return false;
  }
  // The file responder sends Location only along with a forced status, so the flag alone would
  // have no effect.
  if (!options.faults.location.empty() && options.faults.file_status == 0) {
    error = "--location goes with --status";
    return false;
  }
  if (!options.faults.signature_file.empty() && options.faults.no_signature) {
    error = "--signature and --no-signature exclude each other";
    return false;
  }
  // Differs when exactly one of the two is given; both together turn on HTTPS, and neither leaves
  // plain HTTP only.
  if (options.tls_cert.empty() != options.tls_key.empty()) {
    error = "--tls-cert and --tls-key go together";
    return false;
  }
  return true;
}

}  // namespace

// Shown through the tool information main passes on when the run does not go ahead. The text is
// kept by hand, so a flag added to or changed in MakeFlags needs its line here as well.
const char* Usage() {
  return "usage: vela-service --release DIR [--port N] [--tls-cert PEM --tls-key PEM]\n"
         "                    [--tls-port N] [--request-log FILE] [--settings FILE]\n"
         "                    [--time-window-ms MS] [--drop-after BYTES [--drop-times N]]\n"
         "                    [--no-content-length] [--ignore-range] [--slow-ms MS]\n"
         "                    [--status CODE [--status-head-ok] [--location URL]]\n"
         "                    [--chunked] [--version-status CODE]\n"
         "                    [--list-status CODE [--list-served N] [--list-status-times N]]\n"
         "                    [--list-delay-ms MS] [--stall-after BYTES [--stall-times N]\n"
         "                    [--stall-ms MS]] [--extra-body BYTES] [--endless-body]\n"
         "                    [--signature FILE | --no-signature]\n"
         "       vela-service --help | --version\n"
         "Listens on 127.0.0.1 only (port 0 picks a free one) and prints\n"
         "\"ready http=PORT https=PORT\" once it accepts connections; a port in use is refused\n"
         "(exit code 2). Options take their value as --name VALUE or --name=VALUE.\n"
         "See README.md.\n";
}

// Fills options in place, so after any result other than kRun they may be partly set and should
// not be used.
CommandLine ParseOptions(int argc, char** argv, Options& options, std::string& error) {
  const CommandLine parsed = vela_tool::ParseFlags(argc, argv, MakeFlags(options), error);
  // Returns before Check so that a call for help or the version is not refused for lacking
  // --release.
  if (parsed != CommandLine::kRun) return parsed;
  // A broken rule becomes kBad with its reason in error, which main hands on just as it does a
  // parsing failure.
  return Check(options, error) ? CommandLine::kRun : CommandLine::kBad;
}

}  // namespace vela_service
