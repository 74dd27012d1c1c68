// Command line of the release publisher.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/tool_flags.h"

namespace vela_publish {

struct PublishOptions {
  std::string product_dir;
  std::string out_dir;
  std::string base_url = "@SERVICE@/";  // the stand-in replaces @SERVICE@ with its own address
  std::string third_party_dir;
  int version = -1;            // the release version (--release-version); required
  std::string notes;
  bool silent = false;        // isUpdate 0
  std::string list_url;       // metaXml; empty: base URL + "update.xml"
  bool no_list = false;       // metaXml ""
  bool package_only = false;  // only the "ZipFiles" section
  bool files_only = false;    // only the "Product" section
  std::string skin_update, skin_install;
  std::string shortcut_name, tray_name;
  std::string channel;  // channel answer for this packageName only
  std::string sign_key;  // PEM Ed25519 private key; empty: the release is not signed
  int expires_days = 30;
  bool expires_days_given = false;
  int64_t serial = 0;            // 0: the folder's last serial + 1
  unsigned jobs = 0;             // threads that read and deflate; 0: every core
  std::string print_public_key;  // key file whose settings line is printed, nothing published
  bool progress = false;         // a progress line on stderr (a terminal); not an option
};

// kRun with the options checked and completed; otherwise what the command line asked for, with
// a message on kBad. Lines for the user that do not stop the run (the old spelling of an
// option) go to notes.
vela_tool::CommandLine ParsePublishOptions(int argc, char** argv, PublishOptions& options,
                                           std::vector<std::string>& notes, std::string& error);
const char* PublishUsage();

}  // namespace vela_publish
