// Unpacking and replacement (see package.h). Unpacking is confined to its
// temporary directory: libarchive's own guards are on as well as the checks
// on every name and link target made here.
#include "package.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "../text.h"
#include "../handles.h"

namespace falavo::updater {
namespace fs = std::filesystem;
namespace {

// Splits a relative archive name into its components, dropping `.` and empty
// parts; nullopt when it is absolute or climbs with `..`.
std::optional<std::vector<std::string>> safe_components(std::string_view name) {
  // Worked example: "pkg/./bin//falavo" gives {"pkg", "bin", "falavo"}, while "/etc/x", "pkg/../x"
  // and the empty name all give nullopt.
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The test is `<=` so that a trailing slash still yields one last, empty part, which is dropped;
  // the break on npos is what ends the loop.
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    std::string_view part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // A `..` anywhere is refused outright, even where it would stay inside, as in "a/b/../c".
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Joins the parts from index `from` on with `/`; from 1 drops the top-level directory, e.g.
// {"pkg", "bin", "falavo"} gives "bin/falavo", and `from` at or past the end gives "".
std::string join(const std::vector<std::string>& parts, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < parts.size(); ++i) out += (i > from ? "/" : "") + parts[i];
  return out;
}

// A link's place (components below dest) -> where it leads, resolved.
using LinkMap = std::map<std::vector<std::string>, std::vector<std::string>>;

// Where a symbolic link in the directory `from` pointing at `target` leads,
// following the links unpacked before it (a chain such as `d -> .` and then
// `r -> d/d/../..` must not walk out); nullopt when it leaves dest.
std::optional<std::vector<std::string>> resolve_link(std::vector<std::string> from, std::string_view target,
                                                     const LinkMap& links) {
  // `from` is a copy used as a stack of components below dest, so an empty stack means dest
  // itself. Worked example: with `d -> .` recorded as {"d"} -> {}, the target "d/d/../.." from {}
  // pushes "d", which maps to {}; it then pushes "d" again, which maps to {} once more; the first
  // ".." then finds the stack empty and the link is refused.
  if (target.empty() || target.front() == '/') return std::nullopt;
  std::size_t start = 0;
  while (start <= target.size()) {
    std::size_t slash = target.find('/', start);
    std::string_view part = target.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") {
      // A `..` with nothing left to pop would climb above dest.
      if (from.empty()) return std::nullopt;
      from.pop_back();
    } else if (!part.empty() && part != ".") {
      from.emplace_back(part);
      // Only links already unpacked are in the map, and their values are already resolved, so one
      // lookup per component is enough. A link that comes later in the archive is not known yet.
      if (auto link = links.find(from); link != links.end()) from = link->second;  // resolved already
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // An empty result, a link to dest itself, is accepted.
  return from;
}

// Free bytes for an unprivileged writer in the file system holding `dir`.
std::optional<std::uint64_t> free_bytes(const fs::path& dir) {
  // f_bavail counts the blocks free to unprivileged users and f_frsize is the block size, so the
  // product is in bytes. When statvfs fails, the result is nullopt and callers skip their space
  // check.
  struct statvfs info{};
  if (::statvfs(dir.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// Blocks are written at their offsets, so the holes of a sparse entry are not written out. Any
// result below ARCHIVE_OK, warnings included, ends the copy with libarchive's message. ARCHIVE_EOF
// ends this entry only.
Status copy_data(archive* in, archive* out) {
  const void* buf;
  size_t size;
  la_int64_t offset;
  while (true) {
    int r = archive_read_data_block(in, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) return ok_status();
    if (r < ARCHIVE_OK) return Error{std::string("unpack: ") + archive_error_string(in)};
    if (archive_write_data_block(out, buf, size, offset) < ARCHIVE_OK) {
      return Error{std::string("unpack: ") + archive_error_string(out)};
    }
  }
}

}  // namespace

// mkdtemp fills in the XXXXXX in place and creates the directory with mode 0700. On failure path_
// stays empty, so ok() is false and errno still holds the reason.
TempDir::TempDir(const fs::path& parent) {
  std::string templ = (parent / "falavo-update-XXXXXX").string();
  if (::mkdtemp(templ.data())) path_ = templ;
}

// The error_code overload keeps the destructor from throwing; a directory that cannot be removed
// is left behind silently.
TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

namespace {

// A reader for the gzip tar packages.
ArchiveReader open_package() {
  // An empty reader is returned as is, for the caller to test. Only the gzip filter and the tar
  // formats are enabled, so any other package fails when it is opened or at its first header.
  ArchiveReader in(archive_read_new());
  if (!in) return in;
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  archive_read_support_format_gnutar(in.get());
  return in;
}

// A first pass over the headers alone: the entry count and the unpacked size
// (from the headers, so a sparse entry counts whole) within their bounds and
// the free space, before anything is written.
Status check_bounds(std::span<const std::uint8_t> data, const fs::path& dest) {
  // A reader of its own, so the writing pass in extract_package starts again from the first
  // header.
  ArchiveReader in = open_package();
  if (!in) return Error{"unpack: out of memory"};
  if (archive_read_open_memory(in.get(), data.data(), data.size()) != ARCHIVE_OK) {
    return Error{std::string("unpack: ") + archive_error_string(in.get())};
  }
  std::size_t entries = 0;
  std::uint64_t total = 0;
  archive_entry* entry;
  while (true) {
    // Asking for the next header makes libarchive skip the entry's data, so nothing is
    // decompressed into memory here.
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_OK) return Error{std::string("unpack: ") + archive_error_string(in.get())};
    // The count is raised before the test, so exactly kMaxPackageEntries entries pass and one more
    // fails.
    if (++entries > kMaxPackageEntries) {
      return Error{"unpack: the package has more than " + std::to_string(kMaxPackageEntries) + " entries"};
    }
    // Sizes of zero or below, as for directories and links, add nothing. Testing after every entry
    // keeps total at most the limit plus one entry's size, so the sum cannot wrap.
    if (const la_int64_t size = archive_entry_size(entry); size > 0) total += static_cast<std::uint64_t>(size);
    if (total > kMaxUnpackedBytes) {
      return Error{"unpack: the package unpacks to more than " + std::to_string(kMaxUnpackedBytes) + " bytes"};
    }
  }
  // Free space that cannot be measured skips this check instead of failing.
  if (auto free = free_bytes(dest); free && total > *free) {
    return Error{"unpack: not enough free space for " + std::to_string(total) + " bytes in " + dest.string()};
  }
  return ok_status();
}

}  // namespace

// Bounds and free space are checked on a separate pass before any byte is written. The disk writer
// keeps times and permissions, refuses to write through a symbolic link already on disk and
// refuses names with `..`. It also never overwrites an existing file, which is why dest must be
// empty.
Status extract_package(std::span<const std::uint8_t> data, const fs::path& dest) {
  if (Status bounded = check_bounds(data, dest); !bounded) return bounded;
  ArchiveReader in = open_package();
  ArchiveWriter out(archive_write_disk_new());
  if (!in || !out) return Error{"unpack: out of memory"};
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_memory(in.get(), data.data(), data.size()) != ARCHIVE_OK) {
    return Error{std::string("unpack: ") + archive_error_string(in.get())};
  }
  // Entries are written under the canonical directory (absolute names are
  // ours, so libarchive's absolute-path guard stays off; names from the
  // archive itself are checked above it).
  std::error_code ec;
  // canonical fails when dest does not exist, so extraction stops before the first entry.
  const std::string root = fs::canonical(dest, ec).string();
  if (ec) return Error{"unpack: " + ec.message()};
  archive_entry* entry;
  LinkMap links;
  while (true) {
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_OK) return Error{std::string("unpack: ") + archive_error_string(in.get())};
    const char* raw_name = archive_entry_pathname(entry);
    // An entry without a name becomes "", which safe_components refuses.
    std::string name = raw_name ? raw_name : "";
    auto parts = safe_components(name);
    if (!parts) return Error{"unpack: refused an entry outside the package: " + excerpt(name)};
    // Entries of zero or one component, such as "pkg/" or "./", are skipped. Every other entry
    // loses its first component, whatever that component is.
    if (parts->size() <= 1) continue;  // the top-level directory itself
    std::vector<std::string> below(parts->begin() + 1, parts->end());

    auto type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    // A hard-link target is an archive name, so it gets the same checks and the same
    // first-component drop and is then made absolute under root. For example, "pkg/bin/falavo"
    // becomes root + "/bin/falavo". A target that is only the top-level directory is refused.
    if (hardlink) {
      auto target = safe_components(hardlink);
      if (!target || target->size() <= 1) {
        return Error{"unpack: refused a link pointing outside the package: " + excerpt(name)};
      }
      archive_entry_set_hardlink(entry, (root + "/" + join(*target, 1)).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      // The link resolves from its own directory: "pkg/lib/cur -> ../share" starts from {"lib"},
      // pops to {} and pushes "share", so {"share"} is recorded under {"lib", "cur"}.
      auto resolved = target ? resolve_link({below.begin(), below.end() - 1}, target, links) : std::nullopt;
      if (!resolved) return Error{"unpack: refused a link pointing outside the package: " + excerpt(name)};
      // Recording where the link leads lets later links that pass through it be resolved without
      // walking out.
      links[below] = std::move(*resolved);
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return Error{"unpack: refused an entry that is not a file, directory or link: " + excerpt(name)};
    }
    // The written name is absolute, under root, and built only from checked components.
    archive_entry_set_pathname(entry, (root + "/" + join(below, 0)).c_str());
    if (archive_write_header(out.get(), entry) < ARCHIVE_OK) {
      return Error{std::string("unpack: ") + archive_error_string(out.get())};
    }
    // Directories, links and empty files have no data to copy and go straight to finishing the
    // entry.
    if (archive_entry_size(entry) > 0) {
      if (auto s = copy_data(in.get(), out.get()); !s) return s;
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_OK) {
      return Error{std::string("unpack: ") + archive_error_string(out.get())};
    }
  }
  // Closing lets the disk writer apply its deferred work, such as directory times and permissions,
  // and report failures in it.
  if (archive_write_close(out.get()) != ARCHIVE_OK) {
    return Error{std::string("unpack: ") + archive_error_string(out.get())};
  }
  return ok_status();
}

// Staging in the target's own directory keeps the rename on one file system, so program_file is
// replaced in one step. mkstemp creates the staged file with O_EXCL and mode 0600.
Status replace_program_file(const fs::path& new_file, const fs::path& program_file) {
  const fs::path dir = program_file.parent_path();
  std::string staged = (dir / ".falavo-update-XXXXXX").string();
  UniqueFd out(::mkstemp(staged.data()));
  if (out.get() < 0) return Error{"install: cannot write in " + dir.string() + ": " + os_error_reason(errno)};
  // Every failure after mkstemp goes through here and unlinks the staged file, so the directory is
  // left as it was.
  auto fail = [&](std::string text) {
    ::unlink(staged.c_str());
    return Status(Error{std::move(text)});
  };
  UniqueFd in(::open(new_file.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return fail("install: cannot read the new program file: " + os_error_reason(errno));
  struct stat source{};
  if (::fstat(in.get(), &source) != 0) return fail("install: cannot read the new program file: " + os_error_reason(errno));
  // Only the source size is compared; the check is skipped when the free space is unknown.
  if (auto free = free_bytes(dir); free && static_cast<std::uint64_t>(source.st_size) > *free) {
    return fail("install: not enough free space in " + dir.string());
  }
  std::vector<char> buf(1 << 16);
  while (true) {
    ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0) return fail("install: cannot read the new program file: " + os_error_reason(errno));
    if (n == 0) break;
    // write may take less than it was given, so the chunk is rewritten from `done` until all n
    // bytes are out.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out.get(), buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0) return fail("install: cannot write " + staged + ": " + os_error_reason(errno));
      done += w;
    }
  }
  // 0755 makes the copy executable. fsync comes before the rename, so the name never points at
  // unwritten data. close is checked because it can report a deferred write error. The `||` stops
  // at the first failure, so errno belongs to that call.
  if (::fchmod(out.get(), 0755) != 0 || ::fsync(out.get()) != 0 || out.close() != 0) {
    return fail("install: cannot write " + staged + ": " + os_error_reason(errno));
  }
  // rename replaces the name in one step; a process already running the old file keeps that file's
  // inode.
  if (::rename(staged.c_str(), program_file.c_str()) != 0) {
    return fail("install: cannot replace " + program_file.string() + ": " + os_error_reason(errno));
  }
  // Syncing the directory makes the rename itself durable. Its failure is ignored because the
  // replacement has already happened.
  UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() >= 0) ::fsync(d.get());
  return ok_status();
}

// `unpacked` is removed on every return, success included, because replace_program_file has
// already copied the new file out of it by then.
Status install_package(std::span<const std::uint8_t> archive, const fs::path& program_file) {
  std::error_code ec;
  fs::path tmp_parent = fs::temp_directory_path(ec);
  if (ec) return Error{"install: no temporary directory: " + ec.message()};
  TempDir unpacked(tmp_parent);
  // errno is read right after TempDir's constructor, so it still holds mkdtemp's reason.
  if (!unpacked.ok()) return Error{"install: cannot create a temporary directory: " + os_error_reason(errno)};
  if (auto s = extract_package(archive, unpacked.path()); !s) return s;
  // With the top-level directory dropped, the package's "pkg/falavo" lands here. symlink_status
  // does not follow links, so a `falavo` that is a symbolic link is refused.
  const fs::path new_program = unpacked.path() / "falavo";
  if (!fs::is_regular_file(fs::symlink_status(new_program, ec))) {
    return Error{"install: the package holds no program file falavo"};
  }
  return replace_program_file(new_program, program_file);
}

}  // namespace falavo::updater
