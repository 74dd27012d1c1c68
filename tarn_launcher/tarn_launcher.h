// The launcher's single core object: start-up, launch settings, run gate, the client's start
// and the channel branding, on top of the update engine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher_core/launcher_core.h"
#include "tarn_launcher/version.h"

class MainWindow;

class CoreWrapper : public LauncherCoreWrapper {
 public:
  // How this process was started and whether start-up already failed.
  enum StartMode : int32_t {
    MODE_NORMAL = 0,   // no resume argument, or an auto-login token
    MODE_RESUMED = 2,  // the updater copy, carrying the update state on its command line
    MODE_FAILED = 3,   // starting the client (or the hand-over) failed: the window shows why
  };
  static constexpr int32_t kVersion = vela_version::kLauncherInternalVersion;
  static constexpr int32_t kSceneLaunchFailed = 1002;
  // The channel of the product's own distribution: the start document's and the client data's
  // base channel, and the channel of an installation that names none.
  static constexpr char kBaseChannel[] = "360_4tarn";

  // Makes the main window; null when none can be made.
  using WindowFactory = std::function<std::shared_ptr<MainWindow>()>;

  CoreWrapper();
  ~CoreWrapper() override;

  // The process's arguments as the system split its command line, element 0 first.
  void SetArguments(std::vector<std::wstring> arguments) { arguments_ = std::move(arguments); }

  // --- Start-up (tarn_launcher.cc) ---
  // Analytics, the engine's start document, the command line, res/, the URL protocol.
  bool Init();
  // True when the main window was created and its message loop has ended. Every way out has
  // stopped and joined the update worker (StopWorker).
  bool Run();
  // When Run began, on the steady clock (ms); 0 before.
  int64_t run_started_ms() const { return run_started_ms_; }
  // Where Run takes its window from (default: MainWnd::Create).
  void SetWindowFactory(WindowFactory factory) { window_factory_ = std::move(factory); }
  // Branding, then in a normal start the update check and its roads without a window.
  // True when the main window must be shown.
  bool PrepareRun();
  void SetWindowIcon();
  // skin_package_path when enabled and present, else "".
  std::wstring GetSkinPackagePath() const;
  // The engine's start document and the branding request, styled JSON.
  std::string BuildStartDocument();
  std::string BuildBrandingRequest();

  // --- Branding (branding.cc) ---
  void UpdateBranding();

  // --- Launch settings (launch_settings.cc) ---
  void ParseCmd();
  // Notes too long for the command line are handed over in a file of the update folder, named
  // in the argument, which carries their beginning too.
  std::wstring BuildResumeArgument() override;
  // The engine's hand-over; a failed one removes the notes file that no copy will read.
  bool RenameLaunch() override;
  std::string GetChannelName();
  std::wstring GetTrayName();

  // --- Run gate (run_gate.cc) ---
  bool CanRun();
  bool IsAnotherInstanceRunning();
  bool CloseStrayClient();

  // --- Launching the client (launch_client.cc) ---
  bool LaunchMainExe() override;
  bool LaunchSelf();
  // Which start failed on the way to a window in MODE_FAILED.
  enum class FailedStart { kNone, kClient, kHandOver };
  // Runs that start again (the hand-over, else the client's start), reporting a new failure as
  // the first was. True when it succeeded and the process should end.
  bool RetryFailedStart();
  void ReportError(int32_t scene, int32_t code);
  void OnProgress(int32_t kind, int64_t file_total, int64_t file_done, int64_t speed) override;
  // The plain client data for the given local date: compact JSON and a line feed.
  static std::string BuildClientData(int year, int month, int day);

  // Where the channel configuration lives (install folder + "/channelconfig.cfg").
  std::wstring ChannelConfigPath() const;
  // The engine's folder once InitConfig ran, else the running executable's.
  std::wstring InstallDir() const;

  std::shared_ptr<MainWindow> main_window;
  int32_t start_mode = MODE_NORMAL;
  int32_t update_type = UPDATE_NONE;
  FailedStart failed_start = FailedStart::kNone;
  bool use_skin_package = true;
  std::wstring skin_package_path;

 private:
  // Run's roads, which may leave the worker running.
  bool RunRoads();
  // The resume argument's plain JSON with the given notes; notes_in_file adds the notes file's
  // name and the digest of the whole notes.
  std::string ResumeText(const std::string& notes, bool notes_in_file) const;
  std::wstring NotesFilePath(const std::string& name) const;
  void RemoveNotesFile();
  // The updater copy's side: the whole notes from the named file, which is removed; without a
  // readable file of the digest given, the notes stay the argument's.
  void TakeNotesFile(const std::string& name, const std::string& digest);

  std::vector<std::wstring> arguments_;
  WindowFactory window_factory_;
  int64_t run_started_ms_ = 0;
};

// The process's one core, set by the entry point before any other thread exists.
extern std::shared_ptr<CoreWrapper> g_core;
