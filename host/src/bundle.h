// The embedded bundle: every file under web/, Brotli-compressed into one blob
// at build time, with a static open-addressing hash table over the keys (laid
// out by host/tools/bundle_compiler.cpp, so nothing is built at start).
// Each lookup decompresses anew; nothing is cached. Answering requests: serve.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace falavo {

// One file: key "/relative/path" (UTF-8, NFC), its compressed bytes at
// blob[offset, offset + size), and the key's hash (bundle_hash).
struct BundleEntry {
  const char* key;
  std::uint32_t key_size;
  std::uint32_t hash;
  std::uint64_t offset;
  std::uint64_t size;
};

// The generated table. slots has a power-of-two length; a slot holds an
// entry's index + 1, or 0 when empty. Collisions probe linearly.
struct BundleTable {
  const unsigned char* blob;
  const BundleEntry* entries;
  std::size_t entry_count;
  const std::uint32_t* slots;
  std::size_t slot_count;
};

// FNV-1a, 32 bits. The compiler and the lookup must agree on it.
constexpr std::uint32_t bundle_hash(std::string_view key) {
  std::uint32_t h = 2166136261u;
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

class Bundle {
 public:
  explicit Bundle(const BundleTable& table) : table_(&table) {}

  // The compressed entry for an exact key, or null.
  const BundleEntry* find(std::string_view key) const;
  // The decompressed bytes for an exact key; nothing when the key is absent or
  // its bytes fail to decompress.
  std::optional<std::vector<unsigned char>> get(std::string_view key) const;

  std::size_t size() const { return table_->entry_count; }

 private:
  const BundleTable* table_;
};

// Decompresses a whole Brotli stream; nothing on malformed or truncated input.
std::optional<std::vector<unsigned char>> brotli_decode(const unsigned char* data, std::size_t size);

// The table of the real web/ directory, generated at build time and linked
// into the programs only (the tests use their own fixture tables).
const BundleTable& embedded_bundle_table();

}  // namespace falavo
