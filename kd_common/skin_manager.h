// The channel's branding: skin packages and logo from the service, the desktop shortcut and the
// tray name. Made for one start-up step and thrown away; all state lives in files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "kd_common/os/desktop_entry.h"

// What a skin package may put in res/. The package itself is the windows' skin, read whole into
// memory by each window: the built-in one is 1.5 MiB, so 16 MiB leaves room for any artwork.
constexpr uint64_t kMaxSkinPackageBytes = 16ull * 1024 * 1024;
// Each file unpacked from it (the logo) and the logo's copy: an icon of every size up to
// 256 x 256 in 32 bits takes well under 1 MiB, so 4 MiB is ample for a real one and keeps a
// package that inflates to gigabytes from filling the disk.
constexpr uint64_t kMaxSkinFileBytes = 4ull * 1024 * 1024;

enum class LogoExtraction {
  kDone,        // every matching entry unpacked (none matching counts as done)
  kUnreadable,  // the archive cannot be unpacked
  kTooLarge,    // a matching entry is past the bound: nothing of it was written
};

// Unpacks the entries of `archive` whose name contains `text` below `destination`, each at most
// entry_limit bytes. The host supplies the archive reader.
using LogoExtractor = std::function<LogoExtraction(
    const std::wstring& archive, const std::wstring& text, const std::wstring& destination,
    uint64_t entry_limit)>;

class SkinManager {
 public:
  // install_dir: the folder that holds channelconfig.cfg, config/ and res/ ("" = the folder
  // of the running executable). shortcut_target: what the desktop shortcut starts ("" = the
  // running executable).
  explicit SkinManager(LogoExtractor extractor, std::wstring install_dir = std::wstring(),
                       std::wstring shortcut_target = std::wstring());

  // Reads the branding request (JSON: busi_type, channel_name, product_type, version), sets the
  // paths, creates res/ and reads the stored shortcut name. Does nothing more on a parse error.
  void InitChannel(const std::string& channel_json, const std::wstring& default_name);
  // Asks the service for the channel's branding and brings the packages up to date. False only
  // when an exception escaped.
  bool LoadSkin();
  // Takes the service's answer; true when it was accepted. An answer without any package URL
  // (or none that could be read) removes the packages and the logo files.
  bool ParseData(const std::string& response);
  // True when there was nothing to do, the package was current, or it was stored.
  bool DownloadUpdateSkin();
  bool DownloadInstallSkin();
  // Takes logo.ico out of the package into res/ and makes a fresh random-named copy of it,
  // recorded under [skin] logo. True also when the package is missing or unreadable, and when
  // it is refused: a package with a logo past kMaxSkinFileBytes is broken, so it is deleted
  // with the logo files and the windows take the built-in skin.
  bool ExtractLogo(const std::wstring& package);
  // res/ + the recorded copy's name, "" when none is recorded.
  std::wstring GetLogoPath();
  void RemoveLogo();
  void RemoveSkinPackages();
  // False for a missing file or an empty expected digest; else the digests compared ignoring case.
  bool CheckFileMd5(const std::wstring& path, const std::string& md5);

  // Renames the desktop shortcut and its application-menu entry after the channel and records
  // the name. Only the launcher's own entries are removed or replaced; any other entry of the
  // same name is left and logged.
  // A name holding "/" or "\\" is refused (logged, nothing touched). Always true.
  bool UpdateShortcut();
  // Records the channel's tray name (or the default name). Always true.
  bool UpdateTrayName();

  // The request URL for the channel (the channel name percent-encoded).
  std::string ChannelRequestUrl() const;

  const std::wstring& channel_config_path() const { return channel_config_path_; }
  const std::wstring& config_path() const { return config_path_; }
  const std::wstring& resource_dir() const { return resource_dir_; }
  const std::wstring& shortcut_name() const { return shortcut_name_; }
  const std::wstring& tray_name() const { return tray_name_; }
  const std::string& update_skin_url() const { return update_skin_url_; }
  const std::string& install_skin_url() const { return install_skin_url_; }

 private:
  // A downloaded package is stored (and its logo extracted) only when it matches its digest;
  // false when it does not or ExtractLogo refused it.
  bool StorePackage(const std::string& body, const std::string& md5, const std::wstring& path);
  // Copies res/logo.ico to the named file when it is within kMaxSkinFileBytes.
  bool CopyLogo(const std::wstring& copy_name);
  std::wstring ResourcePath(const wchar_t* file_name) const;
  // Whose desktop entry is at the path: ours when it starts the shortcut's target or is marked.
  kd_common::os::EntryOwner OwnerOf(const std::string& path) const;
  // Removes the desktop entry at the path when it is ours (true when it went); logs one that is
  // not.
  bool RemoveOwnEntry(const std::string& path);
  // The application menu's entry of the shortcut (none on Windows): written or refreshed under
  // the name, our entries of the stored and the default name removed, the folder's cache
  // refreshed when anything changed. Entries not ours are left and logged.
  void UpdateMenuEntry(const std::string& name, const std::string& icon);

  LogoExtractor extractor_;
  std::wstring install_dir_;
  std::wstring shortcut_target_;
  std::string product_type_;
  std::string channel_name_;
  std::string busi_type_;
  int version_ = 0;
  std::wstring default_name_;
  std::wstring shortcut_name_;
  std::wstring stored_shortcut_name_;
  std::wstring tray_name_;
  std::wstring channel_config_path_;
  std::wstring config_path_;
  std::wstring resource_dir_;
  std::wstring logo_path_;
  std::string update_skin_url_, update_skin_md5_;
  std::string install_skin_url_, install_skin_md5_;
};
