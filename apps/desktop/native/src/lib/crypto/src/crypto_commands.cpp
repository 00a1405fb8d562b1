/*
 * Runs the crypto command bodies on libsodium. Each body makes sure libsodium is initialised,
 * decodes its base64 fields into SecretBytes in argument order and checks their lengths. It then
 * calls one libsodium routine into a buffer sized from the input and answers the result as base64.
 * A fault at any step becomes an error CommandResult with a fixed text: encryption failures append
 * library_fault's description, while failed decryptions say only that opening failed.
 */
#include "crypto/crypto_commands.hpp"

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <system_error>
#include <utility>

#include "crypto/base64.hpp"
#include "crypto/secret_bytes.hpp"

namespace crypto {
namespace {

// These sizes are pinned to libsodium's own constants by the asserts below, so a library with
// different sizes fails to compile instead of mis-sizing buffers.
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 24;
constexpr std::size_t kMacBytes = 16;
constexpr std::size_t kSealOverhead = 48;
constexpr std::size_t kSaltBytes = 16;
constexpr std::uint64_t kMinOutLen = 16;
constexpr std::uint64_t kMaxOutLen = 64;
constexpr std::uint64_t kMaxRandomBytes = 1048576;

static_assert(crypto_box_PUBLICKEYBYTES == kKeyBytes && crypto_box_SECRETKEYBYTES == kKeyBytes);
static_assert(crypto_secretbox_KEYBYTES == kKeyBytes);
static_assert(crypto_box_NONCEBYTES == kNonceBytes && crypto_secretbox_NONCEBYTES == kNonceBytes);
static_assert(crypto_box_MACBYTES == kMacBytes && crypto_secretbox_MACBYTES == kMacBytes);
static_assert(crypto_box_SEALBYTES == kSealOverhead);
static_assert(crypto_pwhash_argon2id_SALTBYTES == kSaltBytes);

// Argon2id cost: passes is the operations limit and memory_bytes the memory limit handed to
// crypto_pwhash.
struct PwhashCost {
  unsigned long long passes;
  std::size_t memory_bytes;
};
constexpr PwhashCost kInteractive{crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE,
                                  crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE};
constexpr PwhashCost kModerate{crypto_pwhash_argon2id_OPSLIMIT_MODERATE,
                               crypto_pwhash_argon2id_MEMLIMIT_MODERATE};
constexpr PwhashCost kSensitive{crypto_pwhash_argon2id_OPSLIMIT_SENSITIVE,
                                crypto_pwhash_argon2id_MEMLIMIT_SENSITIVE};
// The presets are held to 2 passes with 64 MiB, 3 passes with 256 MiB and 4 passes with 1 GiB.
static_assert(kInteractive.passes == 2 && kInteractive.memory_bytes == 65536ULL * 1024);
static_assert(kModerate.passes == 3 && kModerate.memory_bytes == 262144ULL * 1024);
static_assert(kSensitive.passes == 4 && kSensitive.memory_bytes == 1048576ULL * 1024);

// libsodium picks its implementations once; without that nothing here is safe to run.
void ensure_sodium() {
  // The function-local static runs sodium_init once, even when several threads make the first call
  // together. A failed result is kept, so every later call aborts as well.
  static const bool ready = sodium_init() >= 0;
  if (!ready) {
    (void)std::fputs("crypto: libsodium could not be initialised\n", stderr);
    std::abort();
  }
}

shell::CommandResult fail(std::string text) { return shell::CommandResult::error(std::move(text)); }

// Gives the bytes as a padded base64 JSON string, the success form every body uses except
// box_keypair.
shell::CommandResult answer(const SecretBytes& bytes) {
  return shell::CommandResult::ok(shell::Json(base64::encode(bytes)));
}

// The library reports refusals (a small-order public key, an allocation that failed) through
// its return value and sometimes errno; this is the best description it leaves us.
std::string library_fault() {
  // errno is read before anything else can change it. Callers set it to 0 before the library call,
  // so a 0 here means the library left no code and the generic text is used.
  const int err = errno;
  if (err == 0) return "rejected by libsodium (invalid key or input)";
  return std::error_code(err, std::generic_category()).message();
}

// Both members are references, so a Field must not outlive the argument string and buffer it
// names; decode_all uses them only during its call.
struct Field {
  const std::string& b64;
  SecretBytes& out;
};

// Decodes the fields in order; the first fault answers.
std::optional<shell::CommandResult> decode_all(std::initializer_list<Field> fields) {
  for (const Field& f : fields) {
    // The first field that fails stops decoding, so a bad nonce goes unreported when an earlier
    // field is already bad.
    if (auto fault = base64::decode(f.b64, f.out)) return fail("invalid base64: " + *fault);
  }
  return std::nullopt;
}

// The two families check in different orders and name a wrong nonce differently.
std::optional<shell::CommandResult> box_keys_fault(const SecretBytes& pk, const SecretBytes& sk) {
  // The public key is checked before the secret key, so when both are wrong only "pk must be 32
  // bytes" is reported.
  if (pk.size() != kKeyBytes) return fail("pk must be 32 bytes");
  if (sk.size() != kKeyBytes) return fail("sk must be 32 bytes");
  return std::nullopt;
}

std::optional<shell::CommandResult> secretbox_fault(const SecretBytes& nonce,
                                                    const SecretBytes& key) {
  // Secretbox checks the nonce before the key, while the box commands check keys first and then
  // report a wrong nonce as "bad nonce".
  if (nonce.size() != kNonceBytes) return fail("nonce must be 24 bytes");
  if (key.size() != kKeyBytes) return fail("key must be 32 bytes");
  return std::nullopt;
}

PwhashCost cost_of(const std::optional<std::string>& preset) {
  // An absent preset compares unequal to both strings, as does any other text, so both of those
  // get the moderate cost.
  if (preset == "interactive") return kInteractive;
  if (preset == "sensitive") return kSensitive;
  return kModerate;
}

}  // namespace

shell::CommandResult pwhash(const PwhashArgs& args) {
  ensure_sodium();
  SecretBytes salt;
  // Checks run in a fixed order (salt decoding, salt length, output length, password length), so a
  // request wrong in several ways gets the first of these texts.
  if (auto bad = decode_all({{args.salt_b64, salt}})) return std::move(*bad);
  if (salt.size() != kSaltBytes) return fail("salt must be 16 bytes");
  // Both bounds are inclusive: 16 and 64 pass, 15 and 65 fail.
  if (args.out_len < kMinOutLen || args.out_len > kMaxOutLen) {
    return fail("out_len out of range (16..=64)");
  }
  if (args.password.size() > crypto_pwhash_argon2id_PASSWD_MAX) {
    return fail("pwhash failed: password is too long");
  }
  const PwhashCost cost = cost_of(args.preset);
  // The derived key is written straight into a zeroing buffer of exactly out_len bytes.
  SecretBytes key(args.out_len);
  errno = 0;
  // A refusal here, for instance when memory for the preset cannot be allocated, is described by
  // library_fault from errno.
  if (crypto_pwhash(key.data(), key.size(), args.password.data(), args.password.size(), salt.data(),
                    cost.passes, cost.memory_bytes, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return fail("pwhash failed: " + library_fault());
  }
  return answer(key);
}

shell::CommandResult random_bytes(const RandomBytesArgs& args) {
  ensure_sodium();
  // Zero and anything above 1048576 bytes are refused with the same text.
  if (args.len < 1 || args.len > kMaxRandomBytes) return fail("invalid length");
  SecretBytes bytes(args.len);
  randombytes_buf(bytes.data(), bytes.size());
  return answer(bytes);
}

shell::CommandResult box_keypair() {
  ensure_sodium();
  SecretBytes pk(kKeyBytes);
  SecretBytes sk(kKeyBytes);
  // Both halves of the fresh X25519 pair are 32 bytes and are answered together as a JSON object
  // rather than through answer.
  crypto_box_keypair(pk.data(), sk.data());
  return shell::CommandResult::ok(
      shell::Json{{"public_key", base64::encode(pk)}, {"private_key", base64::encode(sk)}});
}

shell::CommandResult box_encrypt(const BoxEncryptArgs& args) {
  ensure_sodium();
  SecretBytes plaintext, nonce, pk, sk;
  if (auto bad = decode_all({{args.plaintext_b64, plaintext},
                             {args.nonce_b64, nonce},
                             {args.recipient_pk_b64, pk},
                             {args.sender_sk_b64, sk}})) {
    return std::move(*bad);
  }
  // Keys are checked before the nonce, as in box_decrypt, so "bad nonce" appears only once both
  // keys are 32 bytes.
  if (auto bad = box_keys_fault(pk, sk)) return std::move(*bad);
  if (nonce.size() != kNonceBytes) return fail("bad nonce");
  // The output is the plaintext plus the 16-byte MAC: 5 plaintext bytes give 21, and an empty
  // plaintext gives the MAC alone.
  SecretBytes boxed(plaintext.size() + kMacBytes);
  errno = 0;
  if (crypto_box_easy(boxed.data(), plaintext.data(), plaintext.size(), nonce.data(), pk.data(),
                      sk.data()) != 0) {
    return fail("box encrypt failed: " + library_fault());
  }
  return answer(boxed);
}

shell::CommandResult box_decrypt(const BoxDecryptArgs& args) {
  ensure_sodium();
  SecretBytes ciphertext, nonce, pk, sk;
  if (auto bad = decode_all({{args.ciphertext_b64, ciphertext},
                             {args.nonce_b64, nonce},
                             {args.sender_pk_b64, pk},
                             {args.recipient_sk_b64, sk}})) {
    return std::move(*bad);
  }
  if (auto bad = box_keys_fault(pk, sk)) return std::move(*bad);
  // This check must come before the subtraction below, which would wrap for inputs under 16 bytes;
  // a 16-byte ciphertext opens to an empty plaintext.
  if (ciphertext.size() < kMacBytes) return fail("ciphertext too short");
  if (nonce.size() != kNonceBytes) return fail("bad nonce");
  SecretBytes plaintext(ciphertext.size() - kMacBytes);
  if (crypto_box_open_easy(plaintext.data(), ciphertext.data(), ciphertext.size(), nonce.data(),
                           pk.data(), sk.data()) != 0) {
    // Any mismatch of key, nonce or ciphertext gives this same text, with no errno detail.
    return fail("box auth failed");
  }
  return answer(plaintext);
}

shell::CommandResult box_seal(const BoxSealArgs& args) {
  ensure_sodium();
  SecretBytes plaintext, pk;
  if (auto bad = decode_all({{args.plaintext_b64, plaintext}, {args.recipient_pk_b64, pk}})) {
    return std::move(*bad);
  }
  // Only the recipient's public key is needed, so the single key is checked here instead of
  // through box_keys_fault.
  if (pk.size() != kKeyBytes) return fail("pk must be 32 bytes");
  // libsodium makes the ephemeral key pair and the nonce and wipes both itself.
  SecretBytes sealed(plaintext.size() + kSealOverhead);
  errno = 0;
  // The 48 bytes of overhead hold the ephemeral public key (32) and the MAC (16), so 10 plaintext
  // bytes seal to 58.
  if (crypto_box_seal(sealed.data(), plaintext.data(), plaintext.size(), pk.data()) != 0) {
    return fail("seal failed: " + library_fault());
  }
  return answer(sealed);
}

shell::CommandResult box_seal_open(const BoxSealOpenArgs& args) {
  ensure_sodium();
  SecretBytes ciphertext, pk, sk;
  if (auto bad = decode_all({{args.ciphertext_b64, ciphertext},
                             {args.recipient_pk_b64, pk},
                             {args.recipient_sk_b64, sk}})) {
    return std::move(*bad);
  }
  if (auto bad = box_keys_fault(pk, sk)) return std::move(*bad);
  // A sealed box shorter than its 48 overhead bytes cannot open; exactly 48 bytes open to an empty
  // plaintext.
  if (ciphertext.size() < kSealOverhead) return fail("ciphertext too short");
  SecretBytes plaintext(ciphertext.size() - kSealOverhead);
  // Opening takes the recipient's public key as well as the secret key, because libsodium derives
  // the nonce from the ephemeral and recipient public keys.
  if (crypto_box_seal_open(plaintext.data(), ciphertext.data(), ciphertext.size(), pk.data(),
                           sk.data()) != 0) {
    return fail("seal open failed");
  }
  return answer(plaintext);
}

shell::CommandResult secretbox_encrypt(const SecretboxEncryptArgs& args) {
  ensure_sodium();
  SecretBytes plaintext, nonce, key;
  if (auto bad = decode_all(
          {{args.plaintext_b64, plaintext}, {args.nonce_b64, nonce}, {args.key_b64, key}})) {
    return std::move(*bad);
  }
  // Nonce and key sizes are checked only after all three fields have decoded.
  if (auto bad = secretbox_fault(nonce, key)) return std::move(*bad);
  SecretBytes boxed(plaintext.size() + kMacBytes);
  errno = 0;
  if (crypto_secretbox_easy(boxed.data(), plaintext.data(), plaintext.size(), nonce.data(),
                            key.data()) != 0) {
    return fail("secretbox encrypt failed: " + library_fault());
  }
  return answer(boxed);
}

shell::CommandResult secretbox_decrypt(const SecretboxDecryptArgs& args) {
  ensure_sodium();
  SecretBytes ciphertext, nonce, key;
  if (auto bad = decode_all(
          {{args.ciphertext_b64, ciphertext}, {args.nonce_b64, nonce}, {args.key_b64, key}})) {
    return std::move(*bad);
  }
  if (auto bad = secretbox_fault(nonce, key)) return std::move(*bad);
  // This is checked after the nonce and key, so a short ciphertext sent with a wrong nonce reports
  // the nonce.
  if (ciphertext.size() < kMacBytes) return fail("ciphertext too short");
  SecretBytes plaintext(ciphertext.size() - kMacBytes);
  if (crypto_secretbox_open_easy(plaintext.data(), ciphertext.data(), ciphertext.size(),
                                 nonce.data(), key.data()) != 0) {
    return fail("secretbox auth failed");
  }
  return answer(plaintext);
}

}  // namespace crypto
