// Signature checking against packages signed by the independent minisign tool
// and by the program's own signing code: every tampering and every bad key
// is refused.
#include <gtest/gtest.h>

#include "fixtures/update/support.h"
#include "updater/signature.h"

namespace falavo::updater {
namespace {
using namespace falavo::test;

// Decodes base64 into the raw file text. The buffer is as long as the input because decoding never
// yields more bytes than there are characters, and len receives the count actually written, so the
// result is cut to that length.
std::string decode_file(const std::string& b64) {
  // The signature and key travel as base64 of the file's text.
  std::vector<unsigned char> out(b64.size());
  size_t len = 0;
  sodium_base642bin(out.data(), out.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                    sodium_base64_VARIANT_ORIGINAL);
  return std::string(out.begin(), out.begin() + static_cast<long>(len));
}

std::string encode_file(const std::string& text) { return base64_encode(bytes_of(text)); }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::string unlines(const std::vector<std::string>& ls) {
  std::string out;
  for (const auto& l : ls) out += l + "\n";
  return out;
}

// Rewrites one line of a signature file given as base64.
std::string with_line(const std::string& sig_b64, size_t index, const std::string& line) {
  // The decoded file is split into lines, one line is swapped out, and the file is rebuilt and
  // encoded again. The tests treat index 2 as the trusted comment line and index 3 as the global
  // signature. at() throws if the index is past the end.
  auto ls = lines(decode_file(sig_b64));
  ls.at(index) = line;
  return encode_file(unlines(ls));
}

// The signature line with its key id bytes changed (signature bytes kept).
std::string with_other_key_id(const std::string& sig_b64) {
  auto ls = lines(decode_file(sig_b64));
  // The signature line is itself base64; its bytes start with the two-byte algorithm tag, as
  // AcceptsMinisignSignaturesInBothForms reports it ("Ed" or "ED").
  std::string raw = decode_file(ls.at(1));
  // Flips the low bit of the first byte after that tag, so only the key id differs and every later
  // signature byte is unchanged.
  raw[2] = static_cast<char>(raw[2] ^ 0x01);
  ls[1] = encode_file(raw);
  return encode_file(unlines(ls));
}

class SignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // sodium_init returns 0 or 1 on success and -1 on failure. It must run before decode_file or
    // any other libsodium call.
    ASSERT_EQ(sodium_init() >= 0, true);
    package_file = dir.path() / "falavo.tar.gz";
    put(package_file, package);
    key = minisign_key(dir.path(), "release");
    other = minisign_key(dir.path(), "other");
  }
  test::TempDir dir;
  // Member initialisers run before SetUp, so the package bytes already exist when SetUp writes
  // them to package_file.
  std::string package = program_package("#!/bin/sh\necho 0.2.0\n");
  fs::path package_file;
  MinisignKey key, other;
};

TEST_F(SignatureTest, AcceptsMinisignSignaturesInBothForms) {
  // With legacy false, the signature is prehashed, which the check on parsed.value().prehashed
  // confirms.
  for (bool legacy : {false, true}) {
    std::string sig = minisign_sign(key, package_file, "timestamp:1\tfile:falavo.tar.gz", legacy);
    auto parsed = parse_signature(sig);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed.value().prehashed, !legacy);
    EXPECT_EQ(parsed.value().trusted_comment, "timestamp:1\tfile:falavo.tar.gz");
    Status s = verify_package(bytes_of(package), sig, key.pubkey_base64);
    EXPECT_TRUE(s) << (legacy ? "Ed: " : "ED: ") << s.error();
  }
}

TEST_F(SignatureTest, OwnSigningMatchesTheFormat) {
  SecretKey own = generate_secret_key();
  for (bool prehashed : {true, false}) {
    std::string sig = sign_package(own, bytes_of(package), "own", prehashed);
    EXPECT_TRUE(verify_package(bytes_of(package), sig, encode_public_key(own))) << prehashed;
    // The same signature checked against the minisign release key must fail, so a key from another
    // signer never verifies our output.
    EXPECT_FALSE(verify_package(bytes_of(package), sig, key.pubkey_base64)) << prehashed;
  }
  // The independent tool reads our key file format: a signature made with our
  // key and checked by minisign must pass.
  std::string sig = sign_package(own, bytes_of(package), "checked by minisign");
  // minisign reads the plain files, so both the signature and the key are written decoded, not as
  // base64.
  put(dir.path() / "own.minisig", decode_file(sig));
  put(dir.path() / "own.pub", decode_file(encode_public_key(own)));
  EXPECT_EQ(run("minisign -V -q -p " + shell_quote(dir.path() / "own.pub") + " -m " + shell_quote(package_file) +
                " -x " + shell_quote(dir.path() / "own.minisig")),
            0);
}

TEST_F(SignatureTest, RefusesEveryTampering) {
  std::string good = minisign_sign(key, package_file, "timestamp:1");
  std::string changed = package;
  // Flipping one bit of the middle byte is enough to change the package, so the signature must no
  // longer match.
  changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x01);
  std::string legacy = minisign_sign(key, package_file, "timestamp:1", true);
  // The lines of the good signature, reused below to build the truncated and three-line cases.
  auto sig_lines = lines(decode_file(good));

  struct Case {
    const char* name;
    std::string data;
    std::string signature;
    std::string pubkey;
  };
  const Case cases[] = {
      {"package changed by one byte", changed, good, key.pubkey_base64},
      {"legacy signature, package changed", changed, legacy, key.pubkey_base64},
      {"signature by another key", package, minisign_sign(other, package_file, "timestamp:1"), key.pubkey_base64},
      {"key of another signer", package, good, other.pubkey_base64},
      {"wrong key id", package, with_other_key_id(good), key.pubkey_base64},
      {"edited trusted comment", package, with_line(good, 2, "trusted comment: timestamp:2"), key.pubkey_base64},
      {"trusted comment line missing its prefix", package, with_line(good, 2, "timestamp:1"), key.pubkey_base64},
      {"global signature from another file", package,
       with_line(good, 3, lines(decode_file(minisign_sign(key, package_file, "x"))).at(3)), key.pubkey_base64},
      {"three lines", package, encode_file(sig_lines[0] + "\n" + sig_lines[1] + "\n" + sig_lines[2] + "\n"),
       key.pubkey_base64},
      {"signature not base64", package, "not base64!", key.pubkey_base64},
      {"signature line truncated", package, with_line(good, 1, sig_lines[1].substr(0, 40)), key.pubkey_base64},
      {"empty key", package, good, ""},
      {"malformed key", package, good, "AAAA"},
      {"key file with a short key", package, good, encode_file("untrusted comment: k\nRWQAAAAAAAAAAA==\n")},
      {"key not base64", package, good, "%%%"},
  };
  // Every case must be refused; the case name is printed with any failure.
  for (const auto& c : cases) {
    Status s = verify_package(bytes_of(c.data), c.signature, c.pubkey);
    EXPECT_FALSE(s) << c.name;
  }
}

TEST_F(SignatureTest, IgnoresCarriageReturnsAndAnUpperCaseKeyTag) {
  std::string good = minisign_sign(key, package_file, "timestamp:1");
  std::string crlf;
  // Every "\n" becomes "\r\n", and the result must still verify.
  for (char ch : decode_file(good)) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  EXPECT_TRUE(verify_package(bytes_of(package), encode_file(crlf), key.pubkey_base64));

  auto key_lines = lines(decode_file(key.pubkey_base64));
  std::string raw = decode_file(key_lines.at(1));
  // Byte 1 of the key's algorithm tag becomes 'D', so a key tagged "ED" is accepted alongside
  // "Ed".
  raw[1] = 'D';
  key_lines[1] = encode_file(raw);
  EXPECT_TRUE(verify_package(bytes_of(package), good, encode_file(unlines(key_lines))));
}

}  // namespace
}  // namespace falavo::updater
