// A private X server (Xvfb) for tests of real windows, with xsettingsd announcing a DPI, and a
// way to run X tools (xdotool, import) against it.
#pragma once

#include <string>
#include <vector>

namespace vela_test {

class XvfbSession {
 public:
  // Starts Xvfb on a free display with a width x height x 24 screen and waits for it (10 s at
  // most). dpi > 0 also starts xsettingsd announcing Xft/DPI = dpi and waits until it owns the
  // settings selection. ok() tells whether everything runs; error() says what did not.
  XvfbSession(int width, int height, int dpi);
  // Stops both programs and reaps them.
  ~XvfbSession();
  XvfbSession(const XvfbSession&) = delete;
  XvfbSession& operator=(const XvfbSession&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  // ":N"
  const std::string& display() const { return display_; }

  // Announces a new Xft/DPI: rewrites xsettingsd's file and makes it reload. False without
  // xsettingsd or when it does not confirm within 10 s.
  bool SetDpi(int dpi);

  // Runs argv (argv[0] searched in PATH) on this display; see RunWithDisplay.
  int Run(const std::vector<std::string>& argv, std::string* output) const;

 private:
  bool StartXvfb(int width, int height);
  bool StartSettings(int dpi);
  bool WriteSettings(int dpi);
  // Reads xsettingsd's standard error until a line contains text (10 s at most).
  bool AwaitSettingsLine(const char* text);

  bool ok_ = false;
  std::string error_;
  std::string display_;
  std::string folder_;  // temp folder of the settings file; removed at the end
  int xvfb_pid_ = -1;
  int settings_pid_ = -1;
  int settings_stderr_ = -1;  // read end of xsettingsd's standard error
  std::string settings_output_;
};

// Runs argv (argv[0] searched in PATH) with this process's environment (DISPLAY as the caller
// set it) and waits for it, 30 s at most (then it is killed). *output (when given) receives its
// standard output, at most 64 MiB. Returns the exit code, 128 + signal when a signal ended it,
// -1 when it could not be started.
int RunWithDisplay(const std::vector<std::string>& argv, std::string* output);

}  // namespace vela_test
