/*
 * Turns source folders into release copies and zip packages while reading as few files as the
 * cache allows. Planning runs first on one thread: PlanSources, then PlanPackage for each package,
 * settle whether a source is digested, copied or deflated. RunPass then has worker threads carry
 * out those plans while the calling thread writes the archives, the two sides meeting in Progress.
 * The plan must be complete before the pass starts, because both sides read it without a lock. The
 * result is filled only after the pass and the package digests have succeeded.
 */
#include "source_pass.h"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "compressed_entry.h"
#include "digest.h"
#include "file_identity.h"
#include "progress_meter.h"
#include "publisher.h"
#include "worker_pool.h"
#include "zip_writer.h"

namespace vela_publish {

namespace fs = std::filesystem;

namespace {

constexpr size_t kReadChunk = 1 << 16;

// One source file and what this publication does with it.
struct Source {
  // Points into the caller's vector, which must stay alive and unresized for the whole
  // publication.
  const SourceFile* file = nullptr;
  const char* folder = nullptr;  // its copies' folder in the release
  int type = 0;
  std::string key;
  FileIdentity identity;
  int64_t seen_at = 0;  // file clock before the stat
  bool digest_known = false;
  FileDigest digest;
  bool copy = false;  // the release's copy is (re)written
  // The copy in the release is already right. With package_only both this and copy stay false, as
  // copies are not looked at.
  bool copy_kept = false;
  FileIdentity copy_identity;
  std::unique_ptr<CompressedEntry> packed;  // set when the entry is deflated afresh
  // Set when the pass opens the source; sources where it stays false are counted as reused.
  bool read = false;

  bool settled() const { return SettledBefore(identity, seen_at); }
  std::string target(const PublishOptions& options) const {
    return (fs::path(options.out_dir) / folder / file->relative).string();
  }
};

// An archive to keep or to build. When kept, identity and digest come from the cache; otherwise
// WritePackage fills the identity and DigestPackages the digest.
struct Package {
  Package(const char* package_name, int package_type) : name(package_name), type(package_type) {}
  const char* name;
  int type;
  std::vector<size_t> members;  // indexes into the sources, in archive order
  bool kept = false;
  std::unique_ptr<ZipSource> old;  // the last publication's archive, for its unchanged entries
  FileIdentity identity;
  FileDigest digest;

  std::string path(const PublishOptions& options) const {
    return (fs::path(options.out_dir) / kPackages / name).string();
  }
};

// Which sources finished their pass; the package writer waits on them in archive order.
class Progress {
 public:
  explicit Progress(size_t count) : done_(count, false) {}
  // The lock also hands over the worker's results: what PassSource wrote into the source is
  // visible to the writer once Wait returns true for it.
  void Done(size_t index) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_[index] = true;
    }
    changed_.notify_all();
  }
  // Called by the writer when it fails and by the pass when it ends, well or badly. Sources
  // already done stay done.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }
  bool stopped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
  }
  // False when the pass stopped before the source was done.
  bool Wait(size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returning done_ rather than !stopped_ matters: after a normal end stopped_ is set too, and a
    // late wait for a finished source must still succeed.
    changed_.wait(lock, [&] { return done_[index] || stopped_; });
    return done_[index];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Neighbouring flags of a vector<bool> share storage, so even writes to different indexes need
  // the mutex.
  std::vector<bool> done_;
  bool stopped_ = false;
};

// The order of calls fixes the source indexes, and with them the order of result.files; the order
// of files within a call becomes the archive order. The type later assigns a source to its
// package.
void AddSources(const std::vector<SourceFile>& files, const char* tag, const char* folder,
                int type, std::vector<Source>& sources) {
  for (const SourceFile& file : files) {
    Source source;
    source.file = &file;
    source.folder = folder;
    source.type = type;
    source.key = SourceKey(tag, file.relative);
    sources.push_back(std::move(source));
  }
}

// Identities, and what the cache already knows of each source and its copy.
bool PlanSources(const PublishOptions& options, const PublishCache& cache,
                 std::vector<Source>& sources, std::string& error) {
  for (Source& source : sources) {
    // The clock is read before the stat. In the other order, a write landing between the two could
    // bear a time earlier than seen_at although the stat had missed it.
    source.seen_at = FileClockNs();
    if (!StatIdentity(source.file->path, source.identity)) {
      error = "cannot read " + source.file->path;
      return false;
    }
    const auto file = cache.files.find(source.key);
    source.digest_known = file != cache.files.end() && file->second.identity == source.identity;
    if (source.digest_known) source.digest = file->second.digest;
    if (options.package_only) continue;
    const std::string relative = std::string(source.folder) + "/" + source.file->relative;
    const auto copy = cache.copies.find(relative);
    FileIdentity target;
    // Three things must hold: the source is unchanged, the copy was made from this very state of
    // it, and the file in the release is still the one written then. If somebody deletes the copy,
    // the last test fails and the source is read again to rewrite it, but its known digest is not
    // recomputed.
    source.copy_kept = source.digest_known && copy != cache.copies.end() &&
                       copy->second.source_identity == source.identity &&
                       StatIdentity(source.target(options), target) &&
                       target == copy->second.identity;
    source.copy = !source.copy_kept;
    if (source.copy_kept) source.copy_identity = target;
  }
  return true;
}

// Kept as it is when its archive is the one last written and every entry is unchanged;
// otherwise rebuilt, taking unchanged entries from that archive as they were deflated.
void PlanPackage(const PublishOptions& options, const PublishCache& cache,
                 std::vector<Source>& sources, Package& package) {
  const auto cached = cache.packages.find(package.name);
  FileIdentity on_disk;
  const bool same_archive = cached != cache.packages.end() &&
                            StatIdentity(package.path(options), on_disk) &&
                            on_disk == cached->second.identity;
  // Looked up by key, so an entry can be reused even when its position in the archive has changed.
  std::map<std::string, FileIdentity> old_entries;
  if (same_archive) {
    for (const CachedPackageEntry& entry : cached->second.entries) {
      old_entries[entry.key] = entry.identity;
    }
  }
  // The size test catches added and removed files and keeps entries[i] in range. The loop compares
  // by position, so a changed order also means a rebuild. With three cached entries and two
  // members, all_same is false before the loop starts.
  bool all_same = same_archive && cached->second.entries.size() == package.members.size();
  for (size_t i = 0; i < package.members.size() && all_same; ++i) {
    const Source& source = sources[package.members[i]];
    const CachedPackageEntry& entry = cached->second.entries[i];
    all_same = source.digest_known && entry.key == source.key && entry.identity == source.identity;
  }
  if (all_same) {
    package.kept = true;
    package.identity = on_disk;
    package.digest = cached->second.digest;
    return;
  }
  if (same_archive) {
    package.old = std::make_unique<ZipSource>();
    // If the archive does not open, old becomes null and each member below is deflated afresh.
    if (!package.old->Open(package.path(options))) package.old.reset();
  }
  for (size_t index : package.members) {
    Source& source = sources[index];
    const auto old = old_entries.find(source.key);
    const bool reusable = package.old && source.digest_known && old != old_entries.end() &&
                          old->second == source.identity &&
                          package.old->Has(source.file->relative);
    // Creating packed is the decision itself: PassSource deflates into it, and WritePackage
    // chooses between Add and Copy by it. A null packed in a package being rebuilt therefore means
    // that old is open and has the entry. With one of three files changed, one is deflated and two
    // are copied over.
    if (!reusable) source.packed = std::make_unique<CompressedEntry>();
  }
}

// Reads the source once: digests it unless known, writes its copy, deflates its entry.
bool PassSource(const PublishOptions& options, Source& source, ProgressMeter& meter,
                std::string& error) {
  // Returning here leaves read false, and the worker still marks the source done.
  if (source.digest_known && !source.copy && !source.packed) return true;
  source.read = true;
  std::ifstream in(source.file->path, std::ios::binary);
  if (!in) {
    error = "cannot read " + source.file->path;
    return false;
  }
  std::ofstream out;
  const std::string target = source.target(options);
  if (source.copy) {
    std::error_code ec;
    fs::create_directories(fs::path(target).parent_path(), ec);
    out.open(target, std::ios::binary | std::ios::trunc);
    if (!out) {
      error = "cannot copy " + source.file->path + " to " + target;
      return false;
    }
  }
  StreamDigest digest;
  std::vector<char> buffer(kReadChunk);
  bool ok = true;
  while (ok && in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // A short last read sets the stream's fail state but gcount still reports its bytes, so they
    // are handled before the loop ends. A file of 100000 bytes gives 65536, then 34464; an empty
    // one gives 0 and leaves at once, yet still gets its digest below.
    const size_t got = static_cast<size_t>(in.gcount());
    if (got == 0) break;
    if (!source.digest_known) ok = digest.Update(buffer.data(), got);
    if (ok && source.copy) ok = static_cast<bool>(out.write(buffer.data(), got));
    if (ok && source.packed) ok = source.packed->Write(buffer.data(), got);
    meter.AddRead(got);
    if (source.packed) meter.AddDeflated(got);
  }
  // Tests bad() and not fail(), since merely reaching the end of the file sets the latter.
  if (!ok || in.bad() || (!source.digest_known && !digest.Finish(source.digest)) ||
      (source.packed && !source.packed->Finish())) {
    error = "cannot read " + source.file->path;
    return false;
  }
  if (source.copy) {
    // Closing flushes what is still buffered, so a full disk may show only here. The identity is
    // taken afterwards because later writes would change it.
    out.close();
    if (!out || !StatIdentity(target, source.copy_identity)) {
      error = "cannot copy " + source.file->path + " to " + target;
      return false;
    }
  }
  return true;
}

// Writes the package beside its place and renames it over, entries in archive order as the
// pass finishes them.
bool WritePackage(const PublishOptions& options, std::vector<Source>& sources, Package& package,
                  Progress& progress, std::string& error) {
  const std::string archive = package.path(options);
  // Under a name of its own the new archive can be written while unchanged entries are still being
  // copied out of the old one.
  const std::string partial = archive + ".partial";
  std::error_code ec;
  fs::create_directories(fs::path(archive).parent_path(), ec);
  ZipWriter zip;
  if (!zip.Create(partial)) {
    error = "cannot create " + partial;
    return false;
  }
  bool ok = true;
  for (size_t i = 0; ok && i < package.members.size(); ++i) {
    // Only entries deflated afresh wait for the workers; the others come from the old archive and
    // need nothing from the pass.
    Source& source = sources[package.members[i]];
    // A source the pass could not finish: the pass reports why.
    ok = !source.packed || progress.Wait(package.members[i]);
    const bool added =
        ok && (source.packed ? zip.Add(source.file->relative, source.identity.mode, *source.packed)
                             : zip.Copy(source.file->relative, source.identity.mode, *package.old));
    if (ok && !added) {
      error = "cannot add " + source.file->path + " to " + archive;
      ok = false;
    }
  }
  // Close runs after a failure too, before the partial file is removed. Its own message is set
  // only when nothing failed earlier.
  if (!zip.Close() && ok) {
    error = "cannot finish " + archive;
    ok = false;
  }
  package.old.reset();
  if (!ok) {
    fs::remove(partial, ec);
    return false;
  }
  // Comes after old is released, since the new file takes the path old was opened from.
  fs::rename(partial, archive, ec);
  if (ec || !StatIdentity(archive, package.identity)) {
    error = "cannot write " + archive;
    return false;
  }
  return true;
}

// The pass on `jobs` threads while this thread writes the packages.
bool RunPass(const PublishOptions& options, std::vector<Source>& sources,
             std::vector<Package>& packages, std::string& error) {
  Progress progress(sources.size());
  ProgressMeter meter(sources.size(), options.progress);
  std::mutex error_mutex;
  std::string pass_error;
  bool pass_ok = true;
  std::thread pass([&] {
    pass_ok = RunParallel(sources.size(), options.jobs, [&](size_t i) {
      std::string failure;
      // Leaves without a message, so pass_error stays empty and the writer's own error is the one
      // reported.
      if (progress.stopped()) return false;
      if (!PassSource(options, sources[i], meter, failure)) {
        std::lock_guard<std::mutex> lock(error_mutex);
        if (pass_error.empty()) pass_error = failure;
        return false;
      }
      progress.Done(i);
      meter.FileDone();
      return true;
    });
    // A failed or skipped source is never marked done; without this call a writer waiting for it
    // would block forever.
    progress.Stop();
  });
  bool ok = true;
  for (Package& package : packages) {
    if (ok && !package.kept) ok = WritePackage(options, sources, package, progress, error);
  }
  if (!ok) progress.Stop();
  // The pass thread sets pass_ok without a lock, so it may be read only after the join.
  pass.join();
  if (!pass_ok) {
    // When a source fails, the writer's wait fails without a message, so the reason must come from
    // pass_error. When the writer fails first, the workers usually stop silently and error is
    // kept.
    error = pass_error.empty() ? error : pass_error;
    return false;
  }
  return ok;
}

bool DigestPackages(const PublishOptions& options, std::vector<Package>& packages,
                    std::string& error) {
  const bool ok = RunParallel(packages.size(), options.jobs, [&](size_t i) {
    // A kept package has its digest from the cache, and the short circuit spares reading the
    // archive.
    return packages[i].kept || DigestFile(packages[i].path(options), packages[i].digest);
  });
  if (!ok) error = "cannot read the packages written to " + options.out_dir;
  return ok;
}

ReleaseEntry Describe(const PublishOptions& options, const std::string& name,
                      const std::string& release_path, int type, const FileDigest& digest) {
  ReleaseEntry entry;
  entry.name = name;
  entry.type = type;
  entry.url = options.base_url + EncodeUrlPath(release_path);
  entry.size = digest.size;
  entry.md5 = digest.md5;
  entry.sha256 = digest.sha256;
  return entry;
}

// What the next publication may trust: sources that cannot change unseen within a clock tick.
PublishCache NextCache(const std::vector<Source>& sources, const std::vector<Package>& packages) {
  // Starts empty, so copies or packages this run did not handle, as with package_only or
  // files_only, are not carried over from the old cache.
  PublishCache cache;
  for (const Source& source : sources) {
    if (!source.settled()) continue;
    cache.files[source.key] = {source.identity, source.digest};
    if (source.copy || source.copy_kept) {
      cache.copies[std::string(source.folder) + "/" + source.file->relative] = {
          source.copy_identity, source.identity};
    }
  }
  for (const Package& package : packages) {
    CachedPackage cached{package.identity, package.digest, {}};
    bool settled = true;
    // One unsettled member keeps the whole package out of the cache. Entries are stored in member
    // order because PlanPackage compares them by position.
    for (size_t index : package.members) {
      settled = settled && sources[index].settled();
      cached.entries.push_back({sources[index].key, sources[index].identity});
    }
    if (settled) cache.packages[package.name] = std::move(cached);
  }
  return cache;
}

}  // namespace

bool PublishSources(const PublishOptions& options, const std::vector<SourceFile>& product,
                    const std::vector<SourceFile>& third_party, SourcePassResult& result,
                    std::string& error) {
  std::vector<Source> sources;
  AddSources(product, "p", kProductFiles, 0, sources);
  AddSources(third_party, "t", kThirdPartyFiles, 1, sources);
  const PublishCache cache = LoadPublishCache(options.out_dir);
  if (!PlanSources(options, cache, sources, error)) return false;
  std::vector<Package> packages;
  if (!options.files_only) {
    // An empty source list gets no package at all, not an empty archive.
    if (!product.empty()) packages.emplace_back(kProductPackage, 0);
    if (!third_party.empty()) packages.emplace_back(kThirdPartyPackage, 1);
  }
  for (Package& package : packages) {
    for (size_t i = 0; i < sources.size(); ++i) {
      if (sources[i].type == package.type) package.members.push_back(i);
    }
    PlanPackage(options, cache, sources, package);
  }
  if (!RunPass(options, sources, packages, error) || !DigestPackages(options, packages, error)) {
    return false;
  }
  for (const Package& package : packages) {
    result.packages.push_back(Describe(options, package.name,
                                       std::string(kPackages) + "/" + package.name, package.type,
                                       package.digest));
  }
  // By now each source has a digest, from the cache or from the pass, as PassSource skips only
  // sources whose digest is known.
  for (const Source& source : sources) {
    if (!options.package_only) {
      result.files.push_back(Describe(options, source.file->relative,
                                      std::string(source.folder) + "/" + source.file->relative,
                                      source.type, source.digest));
    }
    result.reused += source.read ? 0 : 1;
  }
  result.sources = sources.size();
  result.cache = NextCache(sources, packages);
  return true;
}

}  // namespace vela_publish
