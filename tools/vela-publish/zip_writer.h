// Writes a ZIP package of already deflated entries (Unix modes, UTF-8 names, a fixed date), in
// the order they are given, so that the same files make the same bytes whoever deflated them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace vela_publish {

class CompressedEntry;

// The deflated entries of an earlier package, to be copied into a new one unchanged.
class ZipSource {
 public:
  ZipSource() = default;
  ~ZipSource();
  ZipSource(const ZipSource&) = delete;
  ZipSource& operator=(const ZipSource&) = delete;
  // False when the archive cannot be opened or its directory read.
  bool Open(const std::string& archive);
  bool Has(const std::string& name) const { return positions_.count(name) > 0; }

 private:
  friend class ZipWriter;
  void* unz_ = nullptr;
  struct Position {
    uint64_t directory_offset;
    uint64_t entry_number;
  };
  std::map<std::string, Position> positions_;
};

class ZipWriter {
 public:
  ZipWriter() = default;
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  bool Create(const std::string& archive);
  // mode: the source's permission bits.
  bool Add(const std::string& name, uint32_t mode, CompressedEntry& entry);
  // The entry `name` of source, as deflated there; false when it is missing or not deflated.
  bool Copy(const std::string& name, uint32_t mode, ZipSource& source);
  bool Close();

 private:
  bool Open(const std::string& name, uint32_t mode, bool text, uint64_t source_size);
  void* zip_ = nullptr;
};

}  // namespace vela_publish
