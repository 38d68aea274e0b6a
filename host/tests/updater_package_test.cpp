// Unpacking packages and replacing the program file: a good package lands
// below its top-level directory, a hostile one is refused without writing
// outside its directory, and a failed replacement leaves the old file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "fixtures/update/support.h"
#include "updater/package.h"

namespace falavo::updater {
namespace {
using namespace falavo::test;

// The single top-level directory is stripped: pkg/falavo lands directly in the destination. The
// hard link's target, named by its archive path pkg/falavo, is mapped the same way.
TEST(Unpack, PutsEntriesBelowTheTopLevelDirectory) {
  test::TempDir dir;
  std::string tgz = make_tar_gz({{TarEntry::Dir, "pkg/", ""},
                                 {TarEntry::File, "pkg/falavo", "program"},
                                 {TarEntry::Dir, "pkg/share/", ""},
                                 {TarEntry::File, "pkg/share/notes.txt", "notes"},
                                 {TarEntry::Symlink, "pkg/share/link", "../falavo"},
                                 {TarEntry::Hardlink, "pkg/copy", "pkg/falavo"}});
  Status s = extract_package(bytes_of(tgz), dir.path());
  ASSERT_TRUE(s) << s.error();
  // Reading share/link follows ../falavo from share/ to the destination's falavo, and copy shares
  // that file's contents, so all three reads below return program.
  EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"copy", "falavo", "share", "share/link", "share/notes.txt"}));
  EXPECT_EQ(slurp(dir.path() / "falavo"), "program");
  EXPECT_EQ(slurp(dir.path() / "share/link"), "program");
  EXPECT_EQ(slurp(dir.path() / "copy"), "program");
}

TEST(Unpack, RefusesEntriesThatWouldLandOutside) {
  struct Case {
    const char* name;
    std::vector<TarEntry> entries;
  };
  // Some cases climb out only once earlier links are resolved. For example, d points to ., so
  // d/d/d/d/d/d/d is still the top directory and the seven .. then climb seven levels above it,
  // although as text the path cancels to "." Likewise up points to .., so up/.. lies above the top
  // directory.
  const Case cases[] = {
      {"parent directory", {{TarEntry::File, "pkg/../x", "evil"}}},
      {"parent directory at the top", {{TarEntry::File, "../x", "evil"}}},
      {"deep climb", {{TarEntry::File, "pkg/a/../../../x", "evil"}}},
      {"absolute path", {{TarEntry::File, "/tmp/falavo-evil-x", "evil"}}},
      {"link to an absolute path", {{TarEntry::Symlink, "pkg/l", "/etc/passwd"}}},
      {"link climbing out", {{TarEntry::Symlink, "pkg/a/l", "../../x"}}},
      {"file through an outward link",
       {{TarEntry::Symlink, "pkg/l", "/tmp"}, {TarEntry::File, "pkg/l/falavo-evil-x", "evil"}}},
      {"hard link to an outside file", {{TarEntry::Hardlink, "pkg/h", "/etc/passwd"}}},
      {"hard link climbing out", {{TarEntry::Hardlink, "pkg/h", "pkg/../../x"}}},
      {"device-like entry", {{TarEntry::Fifo, "pkg/fifo", ""}}},
      {"chain of links walking out",
       {{TarEntry::Symlink, "pkg/d", "."}, {TarEntry::Symlink, "pkg/r", "d/d/d/d/d/d/d/../../../../../../.."}}},
      {"link through an inner link climbing out",
       {{TarEntry::Dir, "pkg/a/", ""}, {TarEntry::Symlink, "pkg/a/up", ".."}, {TarEntry::Symlink, "pkg/a/r", "up/.."}}},
  };
  for (const auto& c : cases) {
    // Each case gets its own outer directory with dest inside it, so anything written beside dest
    // shows up in the listing of outer.
    test::TempDir outer;
    fs::create_directory(outer.path() / "dest");
    // Every case starts with a valid top-level directory and program file, so a refusal can come
    // only from the hostile entries appended after them.
    std::vector<TarEntry> entries{{TarEntry::Dir, "pkg/", ""}, {TarEntry::File, "pkg/falavo", "ok"}};
    entries.insert(entries.end(), c.entries.begin(), c.entries.end());
    std::string tgz = make_tar_gz(entries);
    Status s = extract_package(bytes_of(tgz), outer.path() / "dest");
    EXPECT_FALSE(s) << c.name;
    // Nothing beside the destination, nothing in /tmp.
    EXPECT_EQ(tree(outer.path()).front(), "dest") << c.name;
    // In the sorted listing, every path must lie under dest.
    for (const auto& p : tree(outer.path())) EXPECT_TRUE(p.starts_with("dest")) << c.name << ": " << p;
    EXPECT_FALSE(fs::exists("/tmp/falavo-evil-x")) << c.name;
  }
}

// An uncompressed tar whose one file entry declares `size` bytes and holds
// none: what a hostile package claims costs nothing to send.
std::string claimed_size_package(std::uint64_t size) {
  // One 512-byte ustar header block. Fields go at their standard offsets: name 0, mode 100, uid
  // 108, gid 116, size 124, mtime 136, checksum 148, type flag 156, magic 257, version 263.
  std::string header(512, '\0');
  auto put = [&header](std::size_t at, const std::string& value) { header.replace(at, value.size(), value); };
  char octal[24];
  put(0, "pkg/falavo");
  put(100, "0000755");
  put(108, "0000000");
  put(116, "0000000");
  // The size field takes 11 octal digits. The entry's data blocks are never appended, so the
  // archive stays small whatever size it claims.
  std::snprintf(octal, sizeof octal, "%011llo", static_cast<unsigned long long>(size));
  put(124, octal);
  put(136, "00000000000");
  put(156, "0");
  put(257, "ustar");
  put(263, "00");
  // The checksum is the byte sum of the header with its own eight bytes counted as spaces, so
  // those bytes are blanked before summing.
  put(148, "        ");
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  // put copies only the six digits, so byte 154 still holds a space from the blanked field. The
  // next two lines make it NUL and keep 155 a space, the stored checksum form.
  std::snprintf(octal, sizeof octal, "%06o", sum);
  put(148, octal);
  header[154] = '\0';
  header[155] = ' ';
  return header + std::string(1024, '\0');
}

// Both bounds must stop extraction before anything is written: the destination stays empty and the
// error names the bound.
TEST(Unpack, RefusesPackagesBeyondItsBoundsBeforeWriting) {
  struct Case {
    const char* name;
    std::string archive;
    std::string error;
  };
  std::vector<TarEntry> many{{TarEntry::Dir, "pkg/", ""}};
  // pkg/ plus kMaxPackageEntries + 1 subdirectories gives kMaxPackageEntries + 2 entries, over the
  // bound either way. With a bound of 3 that would be pkg/ and d0 to d3, five entries.
  for (std::size_t i = 0; i <= kMaxPackageEntries; ++i) many.push_back({TarEntry::Dir, "pkg/d" + std::to_string(i) + "/", ""});
  const Case cases[] = {
      {"an entry larger than the bound", claimed_size_package(kMaxUnpackedBytes + 1),
       "unpack: the package unpacks to more than " + std::to_string(kMaxUnpackedBytes) + " bytes"},
      {"too many entries", make_tar_gz(many),
       "unpack: the package has more than " + std::to_string(kMaxPackageEntries) + " entries"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    Status s = extract_package(bytes_of(c.archive), dir.path());
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error(), c.error) << c.name;
    EXPECT_TRUE(tree(dir.path()).empty()) << c.name;
  }
}

// Plain text is not gzip at all, and the first half of a real package is gzip cut off mid-stream;
// both must fail.
TEST(Unpack, RefusesWhatIsNotAGzipTar) {
  test::TempDir dir;
  std::string tgz = program_package("program");
  for (std::string bad : {std::string("plain text"), tgz.substr(0, tgz.size() / 2)}) {
    EXPECT_FALSE(extract_package(bytes_of(bad), dir.path()));
  }
}

// Each test starts with bin/falavo holding "old program" with mode 0700, so a 0755 after an
// install comes from the install itself.
class Replace : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir.path() / "bin");
    program = dir.path() / "bin/falavo";
    put(program, "old program");
    fs::permissions(program, fs::perms::owner_all);
  }
  test::TempDir dir;
  fs::path program;
};

TEST_F(Replace, InstallsTheNewProgramFile) {
  Status s = install_package(bytes_of(program_package("new program")), program);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(slurp(program), "new program");
  EXPECT_EQ(fs::status(program).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  EXPECT_EQ(tree(dir.path() / "bin"), std::vector<std::string>{"falavo"});  // no staged leftovers
}

TEST_F(Replace, KeepsTheRunningFileOpenWhileReplacing) {
  // A process holding the old file keeps reading the old contents: the new
  // file arrives by rename, never by writing into the old one.
  std::ifstream running(program, std::ios::binary);
  ASSERT_TRUE(install_package(bytes_of(program_package("new program")), program));
  // The read comes only after the install; with a rename, the open stream still refers to the
  // replaced file.
  std::string seen((std::istreambuf_iterator<char>(running)), std::istreambuf_iterator<char>());
  EXPECT_EQ(seen, "old program");
}

// Each case must fail with its message and leave the temporary directory exactly as SetUp made it.
TEST_F(Replace, FailsCleanlyAndChangesNothing) {
  struct Case {
    const char* name;
    std::string package;
    bool read_only_dir;
    const char* error_start;
  };
  const Case cases[] = {
      {"no program file in the package",
       make_tar_gz({{TarEntry::Dir, "pkg/", ""}, {TarEntry::File, "pkg/other", "x"}}), false,
       "install: the package holds no program file falavo"},
      {"program entry is a directory", make_tar_gz({{TarEntry::Dir, "pkg/falavo/", ""}}), false,
       "install: the package holds no program file falavo"},
      {"hostile package", make_tar_gz({{TarEntry::File, "pkg/falavo", "x"}, {TarEntry::File, "pkg/../x", "y"}}),
       false, "unpack: refused an entry outside the package"},
      {"directory it cannot write", program_package("new program"), true, "install: cannot write in "},
  };
  for (const auto& c : cases) {
    if (c.read_only_dir && ::geteuid() == 0) {
      // root writes anywhere; the permission case needs an ordinary account
      continue;
    }
    // Read and execute without write: the directory can be listed, but no new file can be created
    // in it.
    if (c.read_only_dir) fs::permissions(dir.path() / "bin", fs::perms::owner_read | fs::perms::owner_exec);
    Status s = install_package(bytes_of(c.package), program);
    // Rights come back before the assertions, since ASSERT_FALSE returns from the test and later
    // cases need a writable bin.
    if (c.read_only_dir) fs::permissions(dir.path() / "bin", fs::perms::owner_all);
    ASSERT_FALSE(s) << c.name;
    EXPECT_TRUE(s.error().starts_with(c.error_start)) << c.name << ": " << s.error();
    EXPECT_EQ(slurp(program), "old program") << c.name;
    // No unpack directory or staged file may remain anywhere.
    EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"bin", "bin/falavo"})) << c.name;
  }
}

TEST_F(Replace, FailsInADirectoryNoOneCanWrite) {
  // /proc refuses new files even to root, like a read-only install location.
  Status s = install_package(bytes_of(program_package("new program")), "/proc/falavo");
  ASSERT_FALSE(s);
  // The error names the directory, /proc, followed by the system's reason.
  EXPECT_TRUE(s.error().starts_with("install: cannot write in /proc: ")) << s.error();
  EXPECT_FALSE(fs::exists("/proc/falavo"));
}

TEST_F(Replace, FailsWhenTheTargetCannotBeReplaced) {
  // Replacing a directory by a file is refused by rename; works even as root.
  fs::path target = dir.path() / "bin/occupied";
  fs::create_directory(target);
  fs::path new_file = dir.path() / "new";
  put(new_file, "new program");
  // replace_program_file is called with a prepared file, skipping unpacking, so only the replacing
  // step runs.
  Status s = replace_program_file(new_file, target);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().starts_with("install: cannot replace ")) << s.error();
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(tree(dir.path() / "bin"), (std::vector<std::string>{"falavo", "occupied"}));
}

}  // namespace
}  // namespace falavo::updater
