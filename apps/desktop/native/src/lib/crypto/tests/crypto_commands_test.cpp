/*
 * Unit tests for the crypto command functions. They check results against libsodium called
 * directly, and they pin both the exact error texts and the order in which inputs are checked.
 * Each command returns a CommandResult: bytes_of decodes a success's base64 string, and error_of
 * renders either outcome as a string that can be compared. Error tables are lists of ErrorCase run
 * by expect_errors. The fixture uses seeded key pairs and fills nonce, key and salt with a
 * repeated byte, so every run gets the same inputs.
 */
#include "crypto/crypto_commands.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <string>
#include <vector>

#include "crypto/base64.hpp"

namespace {

using crypto::SecretBytes;
using shell::CommandResult;
using Bytes = std::vector<std::uint8_t>;

std::string b64(const Bytes& bytes) { return crypto::base64::encode(bytes); }
// Only the decoded size matters here, so for example b64_of_size(31) is a key that is one byte
// short.
std::string b64_of_size(std::size_t n) { return b64(Bytes(n, 0x5a)); }

// On an error result, or a non-string result, this records a failure and returns an empty vector,
// so later comparisons fail instead of crashing; decode reports failure with a true value, hence
// EXPECT_FALSE.
Bytes bytes_of(const CommandResult& r) {
  EXPECT_FALSE(r.is_error()) << r.error_text();
  if (r.is_error() || !r.json().is_string()) return {};
  SecretBytes out;
  EXPECT_FALSE(crypto::base64::decode(r.json().get<std::string>(), out));
  return {out.begin(), out.end()};
}

// A success is rendered with a "(success: ...)" wrapper, so an expected error text can never match
// a success by accident.
std::string error_of(const CommandResult& r) {
  if (!r.is_error()) return "(success: " + r.json().dump() + ")";
  return r.error_text();
}

struct KeyPair {
  std::string pk;
  std::string sk;
};

// The same seed always gives the same pair, so alice (seed 1) and bob (seed 2) are fixed keys; 32
// is the size of both the public and the secret key.
KeyPair seeded_keypair(std::uint8_t seed_byte) {
  Bytes seed(crypto_box_SEEDBYTES, seed_byte), pk(32), sk(32);
  crypto_box_seed_keypair(pk.data(), sk.data(), seed.data());
  return {b64(pk), b64(sk)};
}

class CryptoCommands : public testing::Test {
 protected:
  // Runs once before the fixture members are built, because seeded_keypair and every command need
  // libsodium initialised.
  static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }

  const KeyPair alice = seeded_keypair(1);
  const KeyPair bob = seeded_keypair(2);
  // 24 bytes fits the box and secretbox nonces, 32 the secretbox key, and 16 the Argon2 salt.
  const std::string nonce = b64_of_size(24);
  const std::string key = b64_of_size(32);
  const std::string message = b64({'h', 'e', 'l', 'l', 'o'});
  const std::string salt = b64_of_size(16);
};

struct ErrorCase {
  std::string name;
  std::function<CommandResult()> call;
  std::string error;
};

// All cases share one assertion, so SCOPED_TRACE adds the case name to any failure it reports.
void expect_errors(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(c.call()), c.error);
  }
}

// Each check in its order: decoding the fields one by one, then the lengths, then the opening.
TEST_F(CryptoCommands, BoxFamilyChecksKeysBeforeLengthAndNonce) {
  const std::string short_key = b64_of_size(31);
  const std::string short_nonce = b64_of_size(23);
  const Bytes sealed_bytes = bytes_of(crypto::box_seal({message, bob.pk}));
  const std::string boxed = b64(bytes_of(crypto::box_encrypt({message, nonce, bob.pk, alice.sk})));
  expect_errors({
      {"encrypt: first bad base64 wins",
       [&] {
         // The one-character nonce "Y" fails to decode before the two-character pk "YQ" is tried,
         // which shows that fields are decoded in order and the first failure is the one reported.
         return crypto::box_encrypt({message, "Y", "YQ", alice.sk});
       },
       "invalid base64: Invalid input length: 1"},
      {"encrypt: unpadded",
       [&] {
         return crypto::box_encrypt({"aGVsbG8", nonce, bob.pk, alice.sk});
       },
       "invalid base64: Invalid padding"},
      {"encrypt: pk first",
       [&] {
         // All three fields have the wrong size, and the pk error is the one reported, so the pk
         // length is checked first.
         return crypto::box_encrypt({message, short_nonce, short_key, short_key});
       },
       "pk must be 32 bytes"},
      {"encrypt: sk next",
       [&] {
         return crypto::box_encrypt({message, short_nonce, bob.pk, b64_of_size(33)});
       },
       "sk must be 32 bytes"},
      {"encrypt: nonce last",
       [&] {
         return crypto::box_encrypt({message, short_nonce, bob.pk, alice.sk});
       },
       "bad nonce"},
      {"decrypt: pk before a short ciphertext",
       [&] {
         // The 15-byte ciphertext is shorter than the 16-byte MAC, yet the short pk is still
         // reported first.
         return crypto::box_decrypt({b64_of_size(15), nonce, short_key, bob.sk});
       },
       "pk must be 32 bytes"},
      {"decrypt: sk",
       [&] {
         return crypto::box_decrypt({boxed, nonce, alice.pk, short_key});
       },
       "sk must be 32 bytes"},
      {"decrypt: ciphertext before nonce",
       [&] {
         // With valid keys, the ciphertext length is checked before the 23-byte nonce.
         return crypto::box_decrypt({b64_of_size(15), short_nonce, alice.pk, bob.sk});
       },
       "ciphertext too short"},
      {"decrypt: nonce",
       [&] {
         return crypto::box_decrypt({boxed, b64_of_size(25), alice.pk, bob.sk});
       },
       "bad nonce"},
      {"decrypt: bad base64 in the last field",
       [&] {
         return crypto::box_decrypt({boxed, nonce, alice.pk, "!!!!"});
       },
       "invalid base64: Invalid symbol 33, offset 0."},
      {"seal: pk",
       [&] {
         return crypto::box_seal({message, short_key});
       },
       "pk must be 32 bytes"},
      {"seal: bad base64",
       [&] {
         return crypto::box_seal({"YR==", bob.pk});
       },
       "invalid base64: Invalid last symbol 82, offset 1."},
      {"seal open: pk before sk before length",
       [&] {
         // 47 bytes is one under the 48-byte seal overhead, which is a 32-byte ephemeral key plus
         // a 16-byte MAC.
         return crypto::box_seal_open({b64_of_size(47), short_key, short_key});
       },
       "pk must be 32 bytes"},
      {"seal open: sk",
       [&] {
         return crypto::box_seal_open({b64_of_size(47), bob.pk, short_key});
       },
       "sk must be 32 bytes"},
      {"seal open: 47 bytes",
       [&] {
         return crypto::box_seal_open({b64_of_size(47), bob.pk, bob.sk});
       },
       "ciphertext too short"},
  });
  // Sealing the 5-byte message adds exactly 48 bytes.
  EXPECT_EQ(sealed_bytes.size(), 5U + 48U);
}

TEST_F(CryptoCommands, SecretboxChecksNonceBeforeKey) {
  const std::string boxed = b64(bytes_of(crypto::secretbox_encrypt({message, nonce, key})));
  expect_errors({
      {"encrypt: nonce first",
       [&] {
         // Secretbox checks the nonce before the key, which is the reverse of the key-first order
         // used by the box commands.
         return crypto::secretbox_encrypt({message, b64_of_size(23), b64_of_size(31)});
       },
       "nonce must be 24 bytes"},
      {"encrypt: key",
       [&] {
         return crypto::secretbox_encrypt({message, nonce, b64_of_size(31)});
       },
       "key must be 32 bytes"},
      {"encrypt: bad base64",
       [&] {
         return crypto::secretbox_encrypt({message, nonce, "a==="});
       },
       "invalid base64: Invalid symbol 61, offset 1."},
      {"decrypt: nonce first",
       [&] {
         return crypto::secretbox_decrypt({b64_of_size(15), b64_of_size(23), b64_of_size(31)});
       },
       "nonce must be 24 bytes"},
      {"decrypt: key before length",
       [&] {
         return crypto::secretbox_decrypt({b64_of_size(15), nonce, b64_of_size(33)});
       },
       "key must be 32 bytes"},
      {"decrypt: 15 bytes",
       [&] {
         return crypto::secretbox_decrypt({b64_of_size(15), nonce, key});
       },
       "ciphertext too short"},
      {"decrypt: bad base64",
       [&] {
         // A trailing newline is not stripped: the box is 5 + 16 = 21 bytes, which encodes to 28
         // characters, so the newline sits at offset 28.
         return crypto::secretbox_decrypt({boxed + "\n", nonce, key});
       },
       "invalid base64: Invalid symbol 10, offset 28."},
  });
}

// A wrong key, a wrong nonce and a changed byte all fail alike, without saying which.
TEST_F(CryptoCommands, FailedOpensNeverSayWhy) {
  const KeyPair eve = seeded_keypair(3);
  Bytes boxed = bytes_of(crypto::box_encrypt({message, nonce, bob.pk, alice.sk}));
  Bytes sealed = bytes_of(crypto::box_seal({message, bob.pk}));
  Bytes secret = bytes_of(crypto::secretbox_encrypt({message, nonce, key}));
  const std::string other_nonce = b64(Bytes(24, 1));
  const std::string other_key = b64(Bytes(32, 1));

  // The vector is taken by value, so each case flips one bit in its own copy and leaves boxed,
  // sealed and secret untouched.
  auto flipped = [](Bytes b, std::size_t at) {
    b[at] ^= 0x01;
    return b64(b);
  };
  expect_errors({
      {"box: wrong sender",
       [&] {
         return crypto::box_decrypt({b64(boxed), nonce, eve.pk, bob.sk});
       },
       "box auth failed"},
      {"box: wrong nonce",
       [&] {
         return crypto::box_decrypt({b64(boxed), other_nonce, alice.pk, bob.sk});
       },
       "box auth failed"},
      {"box: changed MAC",
       [&] {
         // The 16-byte MAC leads the box output, so byte 0 is in the MAC and byte 20 is in the
         // 5-byte body.
         return crypto::box_decrypt({flipped(boxed, 0), nonce, alice.pk, bob.sk});
       },
       "box auth failed"},
      {"box: changed body",
       [&] {
         return crypto::box_decrypt({flipped(boxed, 20), nonce, alice.pk, bob.sk});
       },
       "box auth failed"},
      {"seal: wrong recipient",
       [&] {
         return crypto::box_seal_open({b64(sealed), eve.pk, eve.sk});
       },
       "seal open failed"},
      {"seal: mismatched pk",
       [&] {
         return crypto::box_seal_open({b64(sealed), eve.pk, bob.sk});
       },
       "seal open failed"},
      {"seal: changed ephemeral key",
       [&] {
         // A sealed box starts with the 32-byte ephemeral key, so byte 3 changes that key and byte
         // 50 falls in the body after the 48-byte overhead.
         return crypto::box_seal_open({flipped(sealed, 3), bob.pk, bob.sk});
       },
       "seal open failed"},
      {"seal: changed body",
       [&] {
         return crypto::box_seal_open({flipped(sealed, 50), bob.pk, bob.sk});
       },
       "seal open failed"},
      {"secretbox: wrong key",
       [&] {
         return crypto::secretbox_decrypt({b64(secret), nonce, other_key});
       },
       "secretbox auth failed"},
      {"secretbox: wrong nonce",
       [&] {
         return crypto::secretbox_decrypt({b64(secret), other_nonce, key});
       },
       "secretbox auth failed"},
      {"secretbox: changed body",
       [&] {
         return crypto::secretbox_decrypt({flipped(secret, 17), nonce, key});
       },
       "secretbox auth failed"},
      {"secretbox: MAC only",
       [&] {
         // Sixteen zero bytes pass the length check, as a MAC with an empty body, but still fail
         // authentication.
         return crypto::secretbox_decrypt({b64(Bytes(16, 0)), nonce, key});
       },
       "secretbox auth failed"},
  });
}

// A public key of small order gives an all-zero shared secret; libsodium refuses it, and so do we.
TEST_F(CryptoCommands, SmallOrderPublicKeysAreRefused) {
  const std::string zero_pk = b64(Bytes(32, 0));
  // rfind(prefix, 0) == 0 tests only the leading prefix, so the libsodium detail that follows it
  // is not pinned.
  EXPECT_EQ(error_of(crypto::box_encrypt({message, nonce, zero_pk, alice.sk}))
                .rfind("box encrypt failed: ", 0),
            0U);
  EXPECT_EQ(error_of(crypto::box_seal({message, zero_pk})).rfind("seal failed: ", 0), 0U);
}

TEST_F(CryptoCommands, RoundTripsAndLayouts) {
  const Bytes plain = {'h', 'e', 'l', 'l', 'o'};
  const Bytes boxed = bytes_of(crypto::box_encrypt({message, nonce, bob.pk, alice.sk}));
  EXPECT_EQ(boxed.size(), plain.size() + 16);
  EXPECT_EQ(bytes_of(crypto::box_decrypt({b64(boxed), nonce, alice.pk, bob.sk})), plain);

  const Bytes sealed = bytes_of(crypto::box_seal({message, bob.pk}));
  EXPECT_EQ(sealed.size(), plain.size() + 48);
  EXPECT_EQ(bytes_of(crypto::box_seal_open({b64(sealed), bob.pk, bob.sk})), plain);
  // Two seals of the same message differ because each seal draws a new ephemeral key.
  EXPECT_NE(sealed, bytes_of(crypto::box_seal({message, bob.pk}))) << "a fresh ephemeral key";

  const Bytes secret = bytes_of(crypto::secretbox_encrypt({message, nonce, key}));
  EXPECT_EQ(secret.size(), plain.size() + 16);
  EXPECT_EQ(bytes_of(crypto::secretbox_decrypt({b64(secret), nonce, key})), plain);
}

TEST_F(CryptoCommands, EmptyPlaintexts) {
  const CommandResult secret = crypto::secretbox_encrypt({"", nonce, key});
  ASSERT_FALSE(secret.is_error());
  // An empty plaintext gives just the 16-byte MAC, whose base64 is 24 characters, and decrypting
  // it returns the empty string.
  EXPECT_EQ(secret.json().get<std::string>().size(), 24U);
  EXPECT_EQ(crypto::secretbox_decrypt({secret.json().get<std::string>(), nonce, key}).json(), "");

  const CommandResult sealed = crypto::box_seal({"", bob.pk});
  // An empty seal is only the 48-byte overhead, and an empty box is only its 16-byte MAC.
  EXPECT_EQ(bytes_of(sealed).size(), 48U);
  EXPECT_EQ(crypto::box_seal_open({sealed.json().get<std::string>(), bob.pk, bob.sk}).json(), "");

  const CommandResult boxed = crypto::box_encrypt({"", nonce, bob.pk, alice.sk});
  EXPECT_EQ(bytes_of(boxed).size(), 16U);
  EXPECT_EQ(crypto::box_decrypt({boxed.json().get<std::string>(), nonce, alice.pk, bob.sk}).json(),
            "");
}

TEST_F(CryptoCommands, RandomBytesLimits) {
  expect_errors({
      {"zero", [] { return crypto::random_bytes({0}); }, "invalid length"},
      {"one past the limit", [] { return crypto::random_bytes({1048577}); }, "invalid length"},
      {"a machine word", [] { return crypto::random_bytes({~std::uint64_t{0}}); },
       "invalid length"},
  });
  EXPECT_EQ(crypto::random_bytes({1}).json().get<std::string>().size(), 4U);
  // One byte encodes to 4 padded characters; 1048576 bytes make 349526 groups of three bytes, the
  // last one partial, giving 349526 × 4 = 1398104 characters.
  EXPECT_EQ(crypto::random_bytes({1048576}).json().get<std::string>().size(), 1398104U);
  EXPECT_NE(bytes_of(crypto::random_bytes({32})), bytes_of(crypto::random_bytes({32})));
}

// Requires exactly two fields, both 32 bytes, with the public key equal to the X25519 base-point
// multiple of the private key.
TEST_F(CryptoCommands, KeypairIsFreshAndConsistent) {
  const CommandResult a = crypto::box_keypair();
  const CommandResult b = crypto::box_keypair();
  ASSERT_TRUE(a.json().is_object());
  EXPECT_EQ(a.json().size(), 2U);
  SecretBytes pk, sk;
  ASSERT_FALSE(crypto::base64::decode(a.json().at("public_key").get<std::string>(), pk));
  ASSERT_FALSE(crypto::base64::decode(a.json().at("private_key").get<std::string>(), sk));
  ASSERT_EQ(pk.size(), 32U);
  ASSERT_EQ(sk.size(), 32U);
  Bytes derived(32);
  ASSERT_EQ(crypto_scalarmult_base(derived.data(), sk.data()), 0);
  EXPECT_EQ(Bytes(pk.begin(), pk.end()), derived);
  EXPECT_NE(a.json(), b.json());
}

// The salt is decoded and its size checked before out_len, and the 16..64 range holds whether or
// not a preset is given.
TEST_F(CryptoCommands, PwhashChecksSaltThenLength) {
  expect_errors({
      {"salt before outLen",
       [&] {
         return crypto::pwhash({"pw", b64_of_size(15), 8, std::nullopt});
       },
       "salt must be 16 bytes"},
      {"salt too long",
       [&] {
         return crypto::pwhash({"pw", b64_of_size(17), 32, std::nullopt});
       },
       "salt must be 16 bytes"},
      {"salt base64",
       [&] {
         return crypto::pwhash({"pw", "c2FsdA", 32, std::nullopt});
       },
       "invalid base64: Invalid padding"},
      {"outLen 15",
       [&] {
         return crypto::pwhash({"pw", salt, 15, std::nullopt});
       },
       "out_len out of range (16..=64)"},
      {"outLen 65",
       [&] {
         return crypto::pwhash({"pw", salt, 65, std::nullopt});
       },
       "out_len out of range (16..=64)"},
      {"outLen huge",
       [&] {
         return crypto::pwhash({"pw", salt, ~std::uint64_t{0}, "interactive"});
       },
       "out_len out of range (16..=64)"},
  });
}

// libsodium's Argon2id with the given passes and memory in KiB, the reference for the presets.
Bytes argon2id(const std::string& password, const std::string& salt_b64, std::size_t out_len,
               unsigned long long passes, std::size_t kib) {
  SecretBytes salt;
  EXPECT_FALSE(crypto::base64::decode(salt_b64, salt));
  Bytes out(out_len);
  // crypto_pwhash takes the memory limit in bytes, hence kib * 1024; for example 65536 KiB is 64
  // MiB.
  EXPECT_EQ(crypto_pwhash(out.data(), out.size(), password.data(), password.size(), salt.data(),
                          passes, kib * 1024, crypto_pwhash_ALG_ARGON2ID13),
            0);
  return out;
}

TEST_F(CryptoCommands, PwhashInteractiveAtTheLengthLimits) {
  // Both ends of the 16..64 range are checked against Argon2id with 2 passes and 65536 KiB.
  for (const std::uint64_t len : {16U, 64U}) {
    const Bytes got = bytes_of(crypto::pwhash({"correct horse", salt, len, "interactive"}));
    EXPECT_EQ(got, argon2id("correct horse", salt, len, 2, 65536)) << len;
  }
  EXPECT_EQ(bytes_of(crypto::pwhash({"", salt, 32, "interactive"})),
            argon2id("", salt, 32, 2, 65536))
      << "an empty password is hashed too";
}

// Only the exact names pick another cost; everything else is the moderate default.
TEST_F(CryptoCommands, PwhashPresetFallsBackToModerate) {
  const Bytes moderate = argon2id("pw", salt, 32, 3, 262144);
  // A different letter case and a trailing space both fall back to moderate, 3 passes and 262144
  // KiB, just as an absent preset does.
  for (const std::optional<std::string>& preset :
       {std::optional<std::string>{}, std::optional<std::string>{"moderate"},
        std::optional<std::string>{"Interactive"}, std::optional<std::string>{"sensitive "}}) {
    EXPECT_EQ(bytes_of(crypto::pwhash({"pw", salt, 32, preset})), moderate)
        << preset.value_or("(absent)");
  }
}

TEST_F(CryptoCommands, PwhashSensitive) {
  // sensitive means 4 passes and 1048576 KiB, which is 1 GiB of memory.
  EXPECT_EQ(bytes_of(crypto::pwhash({"pw", salt, 32, "sensitive"})),
            argon2id("pw", salt, 32, 4, 1048576));
}

}  // namespace
