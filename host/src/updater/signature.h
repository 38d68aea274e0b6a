// Update signatures: Ed25519 signature files and public-key files, each handed
// around as the base64 of the file's text. Verification is what every install
// goes through; signing and key generation are here for the release tooling
// and the tests. Pure apart from libsodium; no files touched.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "../result.h"

namespace falavo::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct SignatureFile {
  bool prehashed = false;  // `ED`: the signature covers the BLAKE2b-512 digest
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

struct SecretKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};
};

// Base64 of a two-line key file; an empty or malformed key is an error.
Result<PublicKey> parse_public_key(std::string_view base64_text);
// Base64 of a four-line signature file.
Result<SignatureFile> parse_signature(std::string_view base64_text);

// Accepts `data` only when the key ids match, the signature verifies over the
// data (or its digest) and the global signature verifies over signature bytes
// followed by the trusted comment.
Status verify_package(std::span<const std::uint8_t> data, std::string_view signature_base64,
                      std::string_view public_key_base64);

SecretKey generate_secret_key();
// Base64 of the public-key file for `key`.
std::string encode_public_key(const SecretKey& key);
// Base64 of the signature file over `data`.
std::string sign_package(const SecretKey& key, std::span<const std::uint8_t> data,
                         std::string_view trusted_comment, bool prehashed = true);

std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace falavo::updater
