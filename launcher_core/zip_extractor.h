// Unpacking ZIP packages (stored and deflated entries) over a folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class ZipExtractor {
 public:
  // Unpacks every entry below destination (created with its parents when missing). Each file
  // is written beside its target and renamed over it; it takes the Unix mode the archive
  // stores, else the installed-file rule. Entries whose name would leave destination (absolute
  // or with a ".." part) and symbolic links are skipped with a log line. Links found on the
  // disk are followed at destination and its top folders only; a deeper folder that is a link
  // becomes a real folder, and a link at an entry's own name is replaced by the file.
  // False when the archive is missing or cannot be opened, its entry count cannot be read, or
  // an entry fails (unreadable header, damaged data, CRC mismatch, a file or folder that cannot
  // be written); the entries before a failure stay installed, a failed one is untouched.
  // An archive whose entries share bytes or run into its central directory, or whose entry
  // headers cannot all be read, is refused before anything is written: false, nothing unpacked.
  bool UnzipAll(const std::wstring& archive, const std::wstring& destination);
  // The same for the entries whose name contains text (case-sensitive).
  bool UnzipMatching(const std::wstring& archive, const std::wstring& text,
                     const std::wstring& destination);
  // Ends a running extraction before its next entry; it then reports success.
  void Stop() { stop_ = true; }

  // Bounds each file entry at bytes (0: no bound). An entry whose header or inflated data goes
  // past the bound ends the extraction with false: it is logged (ERROR, its name and the bound),
  // no more than the bound is read and nothing of it is installed.
  void SetEntryLimit(uint64_t bytes) { entry_limit_ = bytes; }
  // True when the last extraction ended on an entry past the bound.
  bool entry_too_large() const { return entry_too_large_; }

 private:
  bool Unzip(const std::wstring& archive, const std::wstring* filter,
             const std::wstring& destination);

  std::atomic<bool> stop_{false};
  uint64_t entry_limit_ = 0;
  bool entry_too_large_ = false;
};
