// Signature and key files (see signature.h). Every malformed input is an error,
// never a partial acceptance.
#include "signature.h"

#include <sodium.h>

#include <optional>
#include <vector>

namespace falavo::updater {
namespace {

bool sodium_ready() {
  // The function-local static runs sodium_init once, even with several threads, and caches the
  // result, so a failure is permanent.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Four base64 characters decode to at most three bytes; the three extra bytes are slack for an
  // unpadded tail, e.g. 8 characters give a 9-byte buffer.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // No ignore set is passed, and `end` must reach the end of the text, so whitespace or trailing
  // junk fails.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// The file's lines without their line feeds (and a carriage return before one).
std::vector<std::string> lines_of(const std::vector<std::uint8_t>& file) {
  // "a\r\nb\n" gives {"a", "b"} and "a\n\n" gives {"a", ""}; a last line without a line feed still
  // counts unless it is empty.
  std::vector<std::string> lines;
  std::string current;
  for (std::uint8_t b : file) {
    if (b == '\n') {
      if (!current.empty() && current.back() == '\r') current.pop_back();
      lines.push_back(std::move(current));
      current.clear();
    } else {
      current += static_cast<char>(b);
    }
  }
  if (!current.empty()) {
    if (current.back() == '\r') current.pop_back();
    lines.push_back(std::move(current));
  }
  return lines;
}

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // The encoded length counts the terminating NUL, which sodium_bin2base64 writes into the string.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

Result<PublicKey> parse_public_key(std::string_view base64_text) {
  if (base64_text.empty()) return Error{"signature: no update public key is configured"};
  auto file = base64_decode(base64_text);
  if (!file) return Error{"signature: the public key is not valid base64"};
  auto lines = lines_of(*file);
  // The first line is not examined; only the second, decoded again, carries the key.
  if (lines.size() != 2) return Error{"signature: the public key file must have two lines"};
  auto bytes = base64_decode(lines[1]);
  // The 42 bytes are a 2-byte algorithm tag, an 8-byte key id and a 32-byte key, as the copies
  // below split them.
  if (!bytes || bytes->size() != 42) return Error{"signature: the public key is malformed"};
  if ((*bytes)[0] != 'E' || ((*bytes)[1] != 'd' && (*bytes)[1] != 'D')) {
    return Error{"signature: the public key's algorithm is not Ed25519"};
  }
  PublicKey key;
  std::copy(bytes->begin() + 2, bytes->begin() + 10, key.key_id.begin());
  std::copy(bytes->begin() + 10, bytes->end(), key.key.begin());
  return key;
}

Result<SignatureFile> parse_signature(std::string_view base64_text) {
  auto file = base64_decode(base64_text);
  if (!file) return Error{"signature: the signature is not valid base64"};
  auto lines = lines_of(*file);
  // The layout is a first line that is ignored, the signature line, the trusted comment and the
  // global signature.
  if (lines.size() != 4) return Error{"signature: the signature file must have four lines"};
  SignatureFile sig;
  auto main = base64_decode(lines[1]);
  // The 74 bytes are a 2-byte tag, an 8-byte key id and a 64-byte signature.
  if (!main || main->size() != 74) return Error{"signature: the signature line is malformed"};
  if ((*main)[0] != 'E' || ((*main)[1] != 'd' && (*main)[1] != 'D')) {
    return Error{"signature: unknown signature algorithm"};
  }
  // A 'D' tag means the signature covers a digest of the data, not the data itself.
  sig.prehashed = (*main)[1] == 'D';
  std::copy(main->begin() + 2, main->begin() + 10, sig.key_id.begin());
  std::copy(main->begin() + 10, main->end(), sig.signature.begin());
  if (!lines[2].starts_with(kTrustedPrefix)) {
    return Error{"signature: the third line is not a trusted comment"};
  }
  // The comment is the rest of the third line and may be empty.
  sig.trusted_comment = lines[2].substr(kTrustedPrefix.size());
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return Error{"signature: the global signature is malformed"};
  std::copy(global->begin(), global->end(), sig.global_signature.begin());
  return sig;
}

Status verify_package(std::span<const std::uint8_t> data, std::string_view signature_base64,
                      std::string_view public_key_base64) {
  if (!sodium_ready()) return Error{"signature: the crypto library failed to start"};
  auto key = parse_public_key(public_key_base64);
  if (!key) return Error{key.error()};
  auto sig = parse_signature(signature_base64);
  if (!sig) return Error{sig.error()};
  // Comparing key ids first gives a clear error for a package signed with another key.
  if (sig.value().key_id != key.value().key_id) {
    return Error{"signature: the package was signed with a different key"};
  }
  const PublicKey& pk = key.value();
  const SignatureFile& s = sig.value();

  int bad;
  if (s.prehashed) {
    // The digest uses crypto_generichash with its maximum output length and no key, the same
    // digest sign_package makes.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    bad = crypto_sign_verify_detached(s.signature.data(), digest.data(), digest.size(), pk.key.data());
  } else {
    bad = crypto_sign_verify_detached(s.signature.data(), data.data(), data.size(), pk.key.data());
  }
  if (bad) return Error{"signature: the package's signature does not verify"};

  // The global signature covers the data's signature followed by the trusted comment, binding the
  // comment to this signature; both checks must pass.
  std::vector<std::uint8_t> global_msg(s.signature.begin(), s.signature.end());
  global_msg.insert(global_msg.end(), s.trusted_comment.begin(), s.trusted_comment.end());
  if (crypto_sign_verify_detached(s.global_signature.data(), global_msg.data(), global_msg.size(),
                                  pk.key.data())) {
    return Error{"signature: the trusted comment's signature does not verify"};
  }
  return ok_status();
}

SecretKey generate_secret_key() {
  (void)sodium_ready();
  SecretKey k;
  crypto_sign_keypair(k.public_key.data(), k.secret_key.data());
  // The key id is random, independent of the key pair.
  randombytes_buf(k.key_id.data(), k.key_id.size());
  return k;
}

// The inverse of parse_public_key: the same 42-byte layout under an untrusted comment line, with
// the two-line file encoded in base64 once more.
std::string encode_public_key(const SecretKey& key) {
  std::vector<std::uint8_t> bytes{'E', 'd'};
  bytes.insert(bytes.end(), key.key_id.begin(), key.key_id.end());
  bytes.insert(bytes.end(), key.public_key.begin(), key.public_key.end());
  std::string file = "untrusted comment: falavo update public key\n" + base64_encode(bytes) + "\n";
  return base64_encode({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()});
}

// The result is a file that parse_signature accepts. A line feed in trusted_comment would give the
// file more than four lines, which parse_signature refuses.
std::string sign_package(const SecretKey& key, std::span<const std::uint8_t> data,
                         std::string_view trusted_comment, bool prehashed) {
  (void)sodium_ready();
  std::array<std::uint8_t, 64> sig{};
  if (prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), key.secret_key.data());
  } else {
    crypto_sign_detached(sig.data(), nullptr, data.data(), data.size(), key.secret_key.data());
  }
  std::vector<std::uint8_t> line2{'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
  line2.insert(line2.end(), key.key_id.begin(), key.key_id.end());
  line2.insert(line2.end(), sig.begin(), sig.end());

  std::vector<std::uint8_t> global_msg(sig.begin(), sig.end());
  global_msg.insert(global_msg.end(), trusted_comment.begin(), trusted_comment.end());
  std::array<std::uint8_t, 64> global{};
  crypto_sign_detached(global.data(), nullptr, global_msg.data(), global_msg.size(),
                       key.secret_key.data());

  std::string file = "untrusted comment: signature from falavo secret key\n" + base64_encode(line2) +
                     "\n" + std::string(kTrustedPrefix) + std::string(trusted_comment) + "\n" +
                     base64_encode(global) + "\n";
  return base64_encode({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()});
}

}  // namespace falavo::updater
