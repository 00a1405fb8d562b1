/*
 * Parses minisign public keys and signatures, given either as the plain file text or as base64 of
 * that file, and checks a byte buffer against them with libsodium's Ed25519. unwrap turns the
 * input into file text, lines_of splits it into lines, and decode_base64 turns each key or
 * signature line into raw bytes that the parsers cut at fixed offsets. verify_minisign takes the
 * parsed key and signature and checks three things in order: the key ids match, the signature
 * covers the data (or the data's BLAKE2b-512 digest when prehashed), and the global signature
 * covers the signature plus the trusted comment.
 */
#include "minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace quorvin::plugins::updater {

namespace {

// Splits on '\n', drops a trailing '\r' and skips empty lines, so "a\r\n\r\nb\n" gives {"a","b"};
// the views point into text, which must outlive the result.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The text itself when it already is a minisign file, else its base64 decoding.
std::optional<std::string> unwrap(std::string_view text) {
  // Only this exact 19-character prefix marks plain file text; any other input is decoded as
  // base64 of the whole file.
  if (text.substr(0, 19) == "untrusted comment: ") return std::string(text);
  const auto bytes = decode_base64(text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // Trailing newlines, carriage returns and spaces are stripped so that a value with a final
  // newline still decodes; no ignore set is passed, so whitespace inside the text makes decoding
  // fail.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  // Each 4 base64 characters give at most 3 bytes, and the extra 3 cover a partial last group; for
  // example 56 characters give a capacity of 45, and len then reports the real count.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  std::optional<std::string> file;
  std::string_view key_line = text;
  // Treated as a file when the comment marker appears or when its base64 decodes to more than 42
  // bytes; a bare key line decodes to exactly 42, so it goes straight to the check below.
  if (text.find("untrusted comment: ") != std::string_view::npos ||
      (decode_base64(text) && decode_base64(text)->size() > 42)) {
    file = unwrap(text);
    if (!file) return std::nullopt;
    const auto lines = lines_of(*file);
    if (lines.size() != 2 || lines[0].substr(0, 19) != "untrusted comment: ") return std::nullopt;
    key_line = lines[1];
  }
  const auto raw = decode_base64(key_line);
  // A key line decodes to 42 bytes: "Ed", then an 8-byte key id at offset 2, then the 32-byte
  // Ed25519 key at offset 10.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return std::nullopt;
  MinisignPublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

std::optional<MinisignSignature> parse_minisign_signature(std::string_view text) {
  const auto file = unwrap(text);
  if (!file) return std::nullopt;
  const auto lines = lines_of(*file);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() != 4 || lines[0].substr(0, 19) != "untrusted comment: " ||
      lines[2].substr(0, kTrusted.size()) != kTrusted) {
    return std::nullopt;
  }
  const auto sig = decode_base64(lines[1]);
  const auto global = decode_base64(lines[3]);
  // The signature line decodes to 74 bytes (2 algorithm bytes, an 8-byte key id, a 64-byte
  // signature); the global signature line decodes to exactly 64.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return std::nullopt;
  MinisignSignature out;
  // "Ed" means the file bytes were signed and "ED" means their BLAKE2b-512 digest was signed; any
  // other tag is refused.
  if ((*sig)[0] != 'E' || ((*sig)[1] != 'd' && (*sig)[1] != 'D')) return std::nullopt;
  out.prehashed = (*sig)[1] == 'D';
  std::copy_n(sig->begin() + 2, 8, out.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, out.signature.begin());
  // Everything after the prefix is kept as it is, spaces included, because the global signature
  // covers these bytes exactly.
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy_n(global->begin(), 64, out.global_signature.begin());
  return out;
}

std::string verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig,
                            const std::vector<std::uint8_t>& data) {
  // sodium_init returns 1 when the library is already set up, so calling it on every verification
  // fails only when libsodium cannot start.
  if (sodium_init() < 0) return "signature verification failed: libsodium is unusable";
  // A key id mismatch gives its own message before any cryptography; a different key that shares
  // the id still passes here and fails at the signature check.
  if (sig.key_id != key.key_id) {
    return "signature verification failed: the update was signed with another key";
  }
  int rc = 0;
  if (sig.prehashed) {
    // crypto_generichash_BYTES_MAX is 64, the same BLAKE2b-512 digest length that the signer
    // hashes for "ED" signatures.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(),
                                     key.key.data());
  } else {
    rc =
        crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(), key.key.data());
  }
  if (rc != 0) return "signature verification failed: the signature does not match the file";
  // The global message is the 64 signature bytes followed directly by the trusted comment, with no
  // separator, so any edit to the comment fails this check even though the file signature still
  // verifies.
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0) {
    return "signature verification failed: the trusted comment was altered";
  }
  // An empty string means every check passed.
  return {};
}

}  // namespace quorvin::plugins::updater
