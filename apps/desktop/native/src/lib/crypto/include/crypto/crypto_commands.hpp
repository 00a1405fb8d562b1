#pragma once

// Bodies of the nine crypto commands: Argon2id password hashing, random bytes, X25519 key pairs,
// public-key boxes, sealed boxes and secret-key boxes, all on libsodium, so every output equals
// what the page's own libsodium gives and every box opens on either side.
//
// The dispatcher reads the page's JSON arguments by key into the records below (keys in
// parentheses) and answers with the returned CommandResult. Key reading and its invalid-args
// texts are the dispatcher's; for `args` of crypto_pwhash it converts the value with
// pwhash_args_from_json and wraps that message. Everything after reading is ours: strict base64
// decoding ("invalid base64: ..."), the length checks and their texts, the constructions.
// Binary values cross as standard base64 with padding; results are always padded.
//
// Threads: every function here may be called from any thread; they share no state and take no
// lock. The program calls them on the main thread, which crypto_pwhash holds for the whole hash
// (up to 1 GiB and four passes with "sensitive"). Buffers that held secret keys, derived keys or
// plaintexts are overwritten with zeros before they are released.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "shell/command.hpp"

namespace crypto {

// crypto_pwhash (args). JSON object {password, saltB64, outLen, preset?}, or an array of three
// or four values in that order.
struct PwhashArgs {
  std::string password;               // UTF-8, hashed exactly as given
  std::string salt_b64;               // saltB64: 16 bytes
  std::uint64_t out_len = 0;          // outLen: 16..=64
  std::optional<std::string> preset;  // "interactive", "sensitive"; anything else is moderate
};

// crypto_random_bytes (len).
struct RandomBytesArgs {
  std::uint64_t len = 0;  // 1..=1048576
};

// crypto_box_encrypt (plaintextB64, nonceB64, recipientPkB64, senderSkB64).
struct BoxEncryptArgs {
  std::string plaintext_b64;
  std::string nonce_b64;
  std::string recipient_pk_b64;
  std::string sender_sk_b64;
};

// crypto_box_decrypt (ciphertextB64, nonceB64, senderPkB64, recipientSkB64).
struct BoxDecryptArgs {
  std::string ciphertext_b64;
  std::string nonce_b64;
  std::string sender_pk_b64;
  std::string recipient_sk_b64;
};

// crypto_box_seal (plaintextB64, recipientPkB64).
struct BoxSealArgs {
  std::string plaintext_b64;
  std::string recipient_pk_b64;
};

// crypto_box_seal_open (ciphertextB64, recipientPkB64, recipientSkB64).
struct BoxSealOpenArgs {
  std::string ciphertext_b64;
  std::string recipient_pk_b64;
  std::string recipient_sk_b64;
};

// crypto_secretbox_encrypt (plaintextB64, nonceB64, keyB64).
struct SecretboxEncryptArgs {
  std::string plaintext_b64;
  std::string nonce_b64;
  std::string key_b64;
};

// crypto_secretbox_decrypt (ciphertextB64, nonceB64, keyB64).
struct SecretboxDecryptArgs {
  std::string ciphertext_b64;
  std::string nonce_b64;
  std::string key_b64;
};

// Converts the JSON value of the key `args` into a PwhashArgs, or gives the JSON reader's message
// ("invalid type: ...", "invalid value: ...", "invalid length ...", "missing field `password`"),
// which the dispatcher wraps in its invalid-args text. Any thread.
std::variant<PwhashArgs, std::string> pwhash_args_from_json(const shell::Json& value);

// The command bodies, named after their commands without the "crypto_" prefix. Each answers a
// JSON string of base64 (box_keypair: the object {"public_key", "private_key"}) or an error text.
// Any thread.
shell::CommandResult pwhash(const PwhashArgs& args);
shell::CommandResult random_bytes(const RandomBytesArgs& args);
shell::CommandResult box_keypair();
shell::CommandResult box_encrypt(const BoxEncryptArgs& args);
shell::CommandResult box_decrypt(const BoxDecryptArgs& args);
shell::CommandResult box_seal(const BoxSealArgs& args);
shell::CommandResult box_seal_open(const BoxSealOpenArgs& args);
shell::CommandResult secretbox_encrypt(const SecretboxEncryptArgs& args);
shell::CommandResult secretbox_decrypt(const SecretboxDecryptArgs& args);

}  // namespace crypto
