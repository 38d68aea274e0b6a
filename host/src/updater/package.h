// Installing a verified package: unpacking the gzip tar below its top-level
// directory into a fresh temporary directory (never outside it), and putting
// the new program file in place of the running one. The signature check comes
// before any of this (signature.h); nothing here looks at the network.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "../result.h"

namespace falavo::updater {

// A directory made with mkdtemp and removed with everything in it on scope exit.
class TempDir {
 public:
  explicit TempDir(const std::filesystem::path& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Bounds of what one package may unpack to.
inline constexpr std::uint64_t kMaxUnpackedBytes = 512ull * 1024 * 1024;
inline constexpr std::size_t kMaxPackageEntries = 10000;

// Unpacks every entry below the archive's top-level directory into `dest`
// (an existing, empty directory). Refuses absolute names, `..` components,
// links whose target lies outside `dest` (through the links unpacked before
// them too), entries that are neither directories, regular files nor links,
// more than kMaxPackageEntries entries, more than kMaxUnpackedBytes in all and
// an entry larger than the free space. The caller removes `dest` on failure.
Status extract_package(std::span<const std::uint8_t> archive, const std::filesystem::path& dest);

// Copies `new_file` into the directory of `program_file` under a temporary
// name, then renames it over `program_file`; the old file stays until that
// rename. On failure the directory is as it was.
Status replace_program_file(const std::filesystem::path& new_file,
                            const std::filesystem::path& program_file);

// The whole install of a verified package over `program_file`: the package's
// top-level directory must hold the program file `falavo`.
Status install_package(std::span<const std::uint8_t> archive,
                       const std::filesystem::path& program_file);

}  // namespace falavo::updater
