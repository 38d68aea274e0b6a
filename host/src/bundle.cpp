// Lookups in the generated bundle table and Brotli decoding of one entry.
#include "bundle.h"

#include <memory>

#include <brotli/decode.h>

namespace falavo {
namespace {

// Lets a unique_ptr free the decoder through the Brotli API, so every return in brotli_decode
// releases the state.
struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};
using DecoderPtr = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

}  // namespace

// Starts at hash & mask, where mask is slot_count - 1 and slot_count is a power of two, then
// probes linearly. An empty slot ends the search. The probe count caps the loop at slot_count
// steps, so a table with no empty slot cannot spin. Example: with 8 slots and a hash ending in
// 0xD, the probes visit slots 5, 6, 7, 0, …
const BundleEntry* Bundle::find(std::string_view key) const {
  const BundleTable& t = *table_;
  if (t.slot_count == 0) return nullptr;
  const std::uint32_t hash = bundle_hash(key);
  const std::size_t mask = t.slot_count - 1;
  for (std::size_t i = hash & mask, probes = 0; probes < t.slot_count; i = (i + 1) & mask, ++probes) {
    const std::uint32_t slot = t.slots[i];
    if (slot == 0) return nullptr;
    // Slots hold index + 1, so 0 can mean empty. The stored hash is compared before the key bytes.
    const BundleEntry& e = t.entries[slot - 1];
    if (e.hash == hash && std::string_view(e.key, e.key_size) == key) return &e;
  }
  return nullptr;
}

std::optional<std::vector<unsigned char>> Bundle::get(std::string_view key) const {
  const BundleEntry* e = find(key);
  if (e == nullptr) return std::nullopt;
  return brotli_decode(table_->blob + e->offset, e->size);
}

std::optional<std::vector<unsigned char>> brotli_decode(const unsigned char* data, std::size_t size) {
  DecoderPtr state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;
  std::vector<unsigned char> out;
  std::size_t available_in = size;
  const std::uint8_t* next_in = data;
  // No output buffer is passed, so the decoder holds what it produces. BrotliDecoderTakeOutput
  // hands that over each round, and NEEDS_MORE_OUTPUT loops to drain the rest.
  for (;;) {
    std::size_t available_out = 0;
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, nullptr, nullptr);
    // Drain whatever the decoder holds for us.
    std::size_t chunk = 0;
    const std::uint8_t* produced = BrotliDecoderTakeOutput(state.get(), &chunk);
    if (chunk > 0) out.insert(out.end(), produced, produced + chunk);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Trailing garbage after a complete stream counts as corruption.
        if (available_in != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      // The whole input was supplied in one go, so a request for more input means the stream is
      // truncated.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated: all input was given
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace falavo
