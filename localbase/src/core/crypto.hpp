#pragma once

// Small wrappers over OpenSSL for the hashes, MACs and random values the services need.
// All functions are safe to call from any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace localbase::crypto {

std::string random_bytes(std::size_t count);
// Random bytes encoded as base64url without padding.
std::string random_token(std::size_t bytes);
// A random RFC 4122 version-4 UUID in lower-case text form.
std::string uuid_v4();
// A string of `digits` decimal digits, uniformly distributed.
std::string random_digits(std::size_t digits);

std::string hmac_sha256(std::string_view key, std::string_view data);  // raw 32 bytes
std::string sha256(std::string_view data);                             // raw 32 bytes
std::string sha256_hex(std::string_view data);
std::string md5_hex(std::string_view data);
std::string to_hex(std::string_view bytes);

std::string base64url_encode(std::string_view bytes);
// Returns false on characters outside the base64url alphabet.
bool base64url_decode(std::string_view text, std::string& out);

// Compares in time independent of where the inputs differ.
bool constant_time_equal(std::string_view a, std::string_view b);

bool is_uuid(std::string_view text);

}  // namespace localbase::crypto
