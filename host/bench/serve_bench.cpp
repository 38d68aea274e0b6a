// Serving figure: every file of the embedded bundle requested through the
// answering rule, as the window asks for it (percent-encoded URL, GET), next
// to Brotli decompression alone of the same entries into buffers of the right
// size. Both report bytes per second over the decompressed bytes, so the
// ratio of the two times is the cost of everything the rule adds.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bundle.h"
#include "serve.h"

namespace {

struct File {
  std::string url;
  const falavo::BundleEntry* entry;
  std::size_t size;  // decompressed
};

std::string percent_encode_path(std::string_view key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : key) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '.' || c == '-' || c == '_' || c == '~';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

const falavo::Bundle& bundle() {
  static const falavo::Bundle b(falavo::embedded_bundle_table());
  return b;
}

const std::vector<File>& files() {
  static const std::vector<File> all = [] {
    std::vector<File> out;
    const falavo::BundleTable& t = falavo::embedded_bundle_table();
    for (std::size_t i = 0; i < t.entry_count; ++i) {
      const falavo::BundleEntry& e = t.entries[i];
      const std::string_view key(e.key, e.key_size);
      const auto bytes = bundle().get(key);
      if (!bytes) {
        std::fprintf(stderr, "bundle entry %.*s does not decompress\n", static_cast<int>(key.size()), key.data());
        std::abort();
      }
      out.push_back({"app://localhost" + percent_encode_path(key), &e, bytes->size()});
    }
    return out;
  }();
  return all;
}

std::int64_t total_bytes() {
  std::int64_t n = 0;
  for (const File& f : files()) n += static_cast<std::int64_t>(f.size);
  return n;
}

void BM_ServeAllFiles(benchmark::State& state) {
  const auto& all = files();
  for (auto _ : state) {
    for (const File& f : all) {
      falavo::Response r = falavo::answer(f.url, "GET", bundle(), "app://localhost");
      if (r.status != 200 || r.body.size() != f.size) state.SkipWithError("a bundle file was not served whole");
      benchmark::DoNotOptimize(r.body.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
  state.counters["files"] = static_cast<double>(all.size());
}

void BM_BrotliDecodeAllFiles(benchmark::State& state) {
  const auto& all = files();
  const unsigned char* blob = falavo::embedded_bundle_table().blob;
  for (auto _ : state) {
    for (const File& f : all) {
      std::vector<unsigned char> out(f.size);
      std::size_t out_size = out.size();
      const auto r = BrotliDecoderDecompress(f.entry->size, blob + f.entry->offset, &out_size, out.data());
      if (r != BROTLI_DECODER_RESULT_SUCCESS || out_size != f.size) state.SkipWithError("decompression failed");
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
  state.counters["files"] = static_cast<double>(all.size());
}

}  // namespace

BENCHMARK(BM_ServeAllFiles)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BrotliDecodeAllFiles)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
