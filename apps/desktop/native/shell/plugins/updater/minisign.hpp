#pragma once

// Minisign signatures (Ed25519 through libsodium): the public-key and signature file formats,
// and the check of a file's bytes against them. Any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin::plugins::updater {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers BLAKE2b-512 of the file
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Either the two-line public-key file, its base64 form (as the configuration carries it), or
// the bare key line. Gives nothing on anything malformed.
std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
// The four-line signature file, or its base64 form.
std::optional<MinisignSignature> parse_minisign_signature(std::string_view text);

// Checks key id, the signature over the data and the global signature over the trusted
// comment. Gives an error text (never containing network words), or empty when valid.
std::string verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig,
                            const std::vector<std::uint8_t>& data);

// Standard base64 with padding; nothing on malformed input.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace quorvin::plugins::updater
