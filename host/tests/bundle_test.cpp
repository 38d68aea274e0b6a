// The bundle table: what the compiler put in (keys composed, bytes intact, the
// page's site address set) and how lookups treat absent and corrupt entries.
#include "bundle.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "serve.h"
#include "support/support.h"

namespace falavo {
const BundleTable& test_bundle_table();
}

namespace {

namespace fs = std::filesystem;
using falavo::Bundle;
using falavo::BundleEntry;
using falavo::BundleTable;

const fs::path kFixtures = "host/tests/fixtures/bundle";

std::string text(const std::optional<std::vector<unsigned char>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

std::string compress(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

TEST(Bundle, HoldsEveryFixtureFileUnderItsComposedKey) {
  const Bundle bundle(falavo::test_bundle_table());
  std::size_t files = 0;
  for (const auto& item : fs::recursive_directory_iterator(kFixtures)) {
    if (!item.is_regular_file()) continue;
    ++files;
    std::string key = "/" + fs::relative(item.path(), kFixtures).generic_string();
    if (key == "/index.html") continue;  // its site address is rewritten: see below
    // The one decomposed name on disk (e + combining acute) is stored composed.
    if (const auto at = key.find("e\xCC\x81"); at != std::string::npos) key.replace(at, 3, "\xC3\xA9");
    SCOPED_TRACE(key);
    const auto bytes = bundle.get(key);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, falavo::test::slurp_bytes(item.path()));
  }
  EXPECT_EQ(bundle.size(), files);
}

TEST(Bundle, LookupsAreExact) {
  const Bundle bundle(falavo::test_bundle_table());
  const char* absent[] = {
      "index.html",                       // keys start with '/'
      "/INDEX.HTML",                      // case matters
      "/data/audio/cafe\xCC\x81.mp3",     // decomposed
      "/data/flashcards",                 // directories are not entries
      "/data/flashcards/",
      "",
      "/",
  };
  for (const char* key : absent) EXPECT_EQ(text(bundle.get(key)), "<none>") << key;
  EXPECT_NE(bundle.find("/data/audio/caf\xC3\xA9.mp3"), nullptr);
}

TEST(Bundle, CompilerSetsThePagesSiteAddress) {
  const Bundle bundle(falavo::test_bundle_table());
  const std::string page = text(bundle.get("/index.html"));
  EXPECT_NE(page.find("const SITE_URL = 'https://falavo.test';"), std::string::npos) << page;
  EXPECT_EQ(page.find("falavo.example"), std::string::npos);
}

// A hand-made table: one good entry, one corrupt, one cut short and a fourth
// that fills the last free slot, so a miss must still end.
struct HandTable {
  std::string blob;
  std::vector<std::string> keys{"/good.txt", "/corrupt.txt", "/short.txt"};
  std::vector<BundleEntry> entries;
  std::vector<std::uint32_t> slots = std::vector<std::uint32_t>(4, 0);
  BundleTable table{};

  HandTable() {
    const std::string good = compress("good bytes");
    const std::string corrupt = "\xFF\xFF\xFF\xFF";  // an invalid stream header
    const std::string cut = compress(std::string(1000, 'x') + "cut short").substr(0, 6);
    std::string padding = compress("padding");
    for (const std::string& bytes : {good, corrupt, cut}) {
      const std::string& key = keys[entries.size()];
      entries.push_back({key.c_str(), static_cast<std::uint32_t>(key.size()), falavo::bundle_hash(key), blob.size(),
                         bytes.size()});
      blob += bytes;
    }
    // A fourth entry fills the last slot.
    keys.push_back("/padding.txt");
    entries.push_back({keys.back().c_str(), static_cast<std::uint32_t>(keys.back().size()),
                       falavo::bundle_hash(keys.back()), blob.size(), padding.size()});
    blob += padding;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      std::size_t s = entries[i].hash & 3;
      while (slots[s] != 0) s = (s + 1) & 3;
      slots[s] = static_cast<std::uint32_t>(i + 1);
    }
    table = {reinterpret_cast<const unsigned char*>(blob.data()), entries.data(), entries.size(), slots.data(),
             slots.size()};
  }
};

TEST(Bundle, CorruptOrTruncatedEntriesAreNotFound) {
  const HandTable hand;
  const Bundle bundle(hand.table);
  EXPECT_EQ(text(bundle.get("/good.txt")), "good bytes");
  EXPECT_EQ(text(bundle.get("/padding.txt")), "padding");
  EXPECT_EQ(text(bundle.get("/corrupt.txt")), "<none>");
  EXPECT_EQ(text(bundle.get("/short.txt")), "<none>");
  EXPECT_EQ(text(bundle.get("/absent.txt")), "<none>");  // full table: the probe ends
  EXPECT_EQ(falavo::answer("app://localhost/corrupt.txt", "GET", bundle, "app://localhost").status, 404);
  EXPECT_EQ(falavo::answer("app://localhost/good.txt", "GET", bundle, "app://localhost").status, 200);
}

TEST(Bundle, BrotliDecodeRejectsTrailingBytesAndEmptyInput) {
  std::string stream = compress("payload");
  const auto decode = [](const std::string& s) {
    return text(falavo::brotli_decode(reinterpret_cast<const unsigned char*>(s.data()), s.size()));
  };
  EXPECT_EQ(decode(stream), "payload");
  EXPECT_EQ(decode(stream + "junk"), "<none>");
  EXPECT_EQ(decode(""), "<none>");
  const std::string big(3 * 1024 * 1024, 'a');  // larger than one output chunk
  EXPECT_EQ(decode(compress(big)), big);
}

}  // namespace
