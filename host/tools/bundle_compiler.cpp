// Build-time tool: compiles a directory (web/) into the program's bundle.
// Every regular file becomes one entry: key "/" + its relative path in NFC,
// value its bytes Brotli-compressed. Writes three files:
//   <out>.bin  the compressed bytes, back to back
//   <out>.S    pulls <out>.bin into .rodata with .incbin (no huge array literal)
//   <out>.cpp  the entry list and the hash slots, as a BundleTable
// With --site-url, the page's `const SITE_URL = '...'` default in /index.html
// is replaced by that address, so one build setting serves host and page.
//
//   bundle_compiler <dir> <out base> <function name> [--site-url URL]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>
#include <glib.h>

#include "../src/bundle.h"

namespace fs = std::filesystem;

namespace {

struct FileEntry {
  std::string key;
  std::uint32_t hash = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

[[noreturn]] void die(const std::string& message) {
  std::cerr << "bundle_compiler: " << message << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string nfc(const std::string& text) {
  std::unique_ptr<gchar, decltype(&g_free)> normal(
      g_utf8_normalize(text.data(), static_cast<gssize>(text.size()), G_NORMALIZE_NFC), g_free);
  if (!normal) die("file name is not valid UTF-8: " + text);
  return std::string(normal.get());
}

// Formats that are compressed already gain nothing from the slow top quality;
// a lower one keeps a rebuild after a change under web/ quick.
int quality_for(const std::string& key) {
  for (const char* ext : {".mp3", ".woff2", ".woff", ".png", ".jpg", ".jpeg", ".gif", ".webp", ".gz", ".zip"}) {
    const std::string_view e(ext);
    if (key.size() >= e.size() && key.compare(key.size() - e.size(), e.size(), e) == 0) return 5;
  }
  return BROTLI_MAX_QUALITY;
}

std::string compress(const std::string& data, int quality) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 64, '\0');
  std::size_t out_size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &out_size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    die("compression failed");
  }
  out.resize(out_size);
  return out;
}

// Replaces the string literal after "const SITE_URL = " with `url`.
std::string set_site_url(std::string html, const std::string& url) {
  const std::string marker = "const SITE_URL = ";
  const auto at = html.find(marker);
  if (at == std::string::npos) return html;
  const auto open = at + marker.size();
  if (open >= html.size() || (html[open] != '\'' && html[open] != '"')) return html;
  const char quote = html[open];
  const auto close = html.find(quote, open + 1);
  if (close == std::string::npos) return html;
  std::string literal;
  for (char c : url) {
    if (c == quote || c == '\\') literal += '\\';
    literal += c;
  }
  return html.replace(open + 1, close - open - 1, literal);
}

// A C++ string literal holding exactly `bytes`.
std::string cxx_literal(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) die("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 6) {
    die("usage: bundle_compiler <dir> <out base> <function name> [--site-url URL]");
  }
  const fs::path root = argv[1];
  const std::string base = argv[2];
  const std::string function = argv[3];
  std::string site_url;
  if (argc == 6) {
    if (std::string(argv[4]) != "--site-url") die("unknown option " + std::string(argv[4]));
    site_url = argv[5];
  }

  std::vector<fs::path> files;
  if (fs::is_directory(root)) {
    for (const auto& item : fs::recursive_directory_iterator(root)) {
      if (item.is_regular_file()) files.push_back(item.path());
    }
  }
  std::sort(files.begin(), files.end());

  std::vector<FileEntry> entries;
  std::string blob;
  for (const auto& path : files) {
    FileEntry e;
    e.key = nfc("/" + fs::relative(path, root).generic_string());
    std::string data = read_file(path);
    if (e.key == "/index.html" && !site_url.empty()) data = set_site_url(std::move(data), site_url);
    const std::string packed = compress(data, quality_for(e.key));
    e.hash = falavo::bundle_hash(e.key);
    e.offset = blob.size();
    e.size = packed.size();
    blob += packed;
    entries.push_back(std::move(e));
  }
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].key == entries[i - 1].key) die("two files share the key " + entries[i].key);
  }

  // Open addressing at most half full.
  std::size_t slot_count = 1;
  while (slot_count < entries.size() * 2) slot_count *= 2;
  std::vector<std::uint32_t> slots(slot_count, 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::size_t s = entries[i].hash & (slot_count - 1);
    while (slots[s] != 0) s = (s + 1) & (slot_count - 1);
    slots[s] = static_cast<std::uint32_t>(i + 1);
  }

  const std::string blob_symbol = function + "_blob";
  const fs::path blob_path = fs::absolute(base + ".bin");
  write_text(blob_path, blob);

  std::ostringstream s;
  s << "# Generated by bundle_compiler: the compressed bytes of the bundle.\n"
    << "  .section .rodata." << blob_symbol << ",\"a\"\n"
    << "  .balign 16\n"
    << "  .globl " << blob_symbol << "\n"
    << "  .type " << blob_symbol << ", @object\n"
    << blob_symbol << ":\n"
    << "  .incbin \"" << blob_path.generic_string() << "\"\n"
    << "  .byte 0\n"  // keeps the symbol valid when the bundle is empty
    << "  .size " << blob_symbol << ", . - " << blob_symbol << "\n"
    << "  .section .note.GNU-stack,\"\",@progbits\n";
  write_text(base + ".S", s.str());

  std::ostringstream c;
  c << "// Generated by bundle_compiler from " << root.generic_string() << ": " << entries.size()
    << " files. Do not edit.\n"
    << "#include \"bundle.h\"\n\n"
    << "extern \"C\" const unsigned char " << blob_symbol << "[];\n\n"
    << "namespace {\n\n";
  if (entries.empty()) {
    c << "constexpr const falavo::BundleEntry* kEntries = nullptr;\n";
  } else {
    c << "constexpr falavo::BundleEntry kEntries[] = {\n";
    for (const auto& e : entries) {
      c << "    {" << cxx_literal(e.key) << ", " << e.key.size() << "u, " << e.hash << "u, " << e.offset << "u, "
        << e.size << "u},\n";
    }
    c << "};\n";
  }
  c << "constexpr std::uint32_t kSlots[] = {";
  for (std::size_t i = 0; i < slots.size(); ++i) c << (i % 16 == 0 ? "\n    " : " ") << slots[i] << "u,";
  c << "\n};\n\n"
    << "constexpr falavo::BundleTable kTable{" << blob_symbol << ", kEntries, " << entries.size() << "u, kSlots, "
    << slots.size() << "u};\n\n"
    << "}  // namespace\n\n"
    << "namespace falavo {\n"
    << "const BundleTable& " << function << "() { return kTable; }\n"
    << "}  // namespace falavo\n";
  write_text(base + ".cpp", c.str());
  return 0;
}
