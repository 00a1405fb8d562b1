/*
 * Implements strict standard base64: encoding uses libsodium's encoder, while decoding is done by
 * hand with a 256-entry lookup table so each fault can be described by its byte and offset. decode
 * first checks for a lone trailing symbol, then converts every complete quad before the last, then
 * validates the final quad's padding and unused bits before appending its bytes. On every fault,
 * out is cleared before the description is returned.
 */
#include "crypto/base64.hpp"

#include <sodium.h>

#include <array>

namespace crypto::base64 {
namespace {

constexpr std::uint8_t kInvalid = 0xff;
constexpr char kPad = '=';

// Every byte maps to kInvalid except the 64 alphabet bytes, which map to their index; '='
// therefore maps to kInvalid as well and is handled separately by decode.
constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> kTable = make_table();

std::uint8_t morsel_of(char c) { return kTable[static_cast<unsigned char>(c)]; }

std::string invalid_symbol(std::size_t offset, char c) {
  return "Invalid symbol " + std::to_string(static_cast<unsigned char>(c)) + ", offset " +
         std::to_string(offset) + ".";
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  // libsodium's encoded length counts a terminating NUL, so the string is one byte longer than the
  // text until the pop_back below.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating NUL
  return text;
}

// Faults are reported in the order a chunked decoder meets them: a stray last byte first, then
// the first bad byte of the complete quads, then the final quad (which may hold padding).
std::optional<std::string> decode(std::string_view text, SecretBytes& out) {
  out.clear();
  const std::size_t n = text.size();
  const std::size_t rem = n % 4;
  // A length of 4k+1 can never decode. If its last byte is also outside the alphabet, that byte is
  // reported before anything else, so "#AAA\n" is described at offset 4, not offset 0.
  if (rem == 1 && text.back() != kPad && morsel_of(text.back()) == kInvalid) {
    return invalid_symbol(n - 1, text.back());
  }
  // The last quad, complete or not, is decoded separately since it may carry padding.
  const std::size_t body = rem == 0 ? (n >= 4 ? n - 4 : 0) : n - rem;

  // Reserving room for every complete quad plus up to three tail bytes keeps push_back from
  // reallocating during the decode.
  out.reserve(n / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t quad = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const std::uint8_t m = morsel_of(text[i + j]);
      if (m == kInvalid) {
        out.clear();
        return invalid_symbol(i + j, text[i + j]);
      }
      quad = (quad << 6) | m;
    }
    out.push_back(static_cast<std::uint8_t>(quad >> 16));
    out.push_back(static_cast<std::uint8_t>(quad >> 8));
    out.push_back(static_cast<std::uint8_t>(quad));
  }

  std::array<std::uint32_t, 4> morsels{};
  std::size_t morsel_count = 0;
  std::size_t pad_count = 0;
  std::size_t first_pad = 0;
  char last_symbol = 0;
  for (std::size_t k = 0; body + k < n; ++k) {
    const char c = text[body + k];
    if (c == kPad) {
      // Padding in the first or second position of the final quad is never valid, because at least
      // two symbols are needed to make one byte; "=" and "Y===" fail here.
      if (k < 2) {
        out.clear();
        return invalid_symbol(body + k, c);
      }
      if (pad_count == 0) first_pad = k;
      ++pad_count;
      continue;
    }
    // A symbol after padding reports the first '=' of the run, so "YW=j" is described at offset 2.
    if (pad_count > 0) {
      out.clear();
      return invalid_symbol(body + first_pad, kPad);
    }
    const std::uint8_t m = morsel_of(c);
    if (m == kInvalid) {
      out.clear();
      return invalid_symbol(body + k, c);
    }
    last_symbol = c;
    morsels[morsel_count++] = m;
  }
  // A single symbol carries only 6 bits. "YWJjZ" reaches this check with body 4 and one morsel,
  // giving "Invalid input length: 5".
  if (n != 0 && morsel_count < 2) {
    out.clear();
    return "Invalid input length: " + std::to_string(body + morsel_count);
  }
  // Symbols plus padding must fill the quad exactly: "YQ" (2) and "YQ=" (3) fail, while "YQ==" (4)
  // passes.
  if ((pad_count + morsel_count) % 4 != 0) {
    out.clear();
    return std::string("Invalid padding");
  }
  if (morsel_count == 0) return std::nullopt;

  // Two, three and four symbols give one, two and three bytes.
  const std::size_t tail_bytes = morsel_count * 6 / 8;
  std::uint32_t tail =
      (morsels[0] << 26) | (morsels[1] << 20) | (morsels[2] << 14) | (morsels[3] << 8);
  // Morsels are packed from the top bit down, and the mask covers every bit below the bytes kept.
  // With one byte kept the mask is 0x00FFFFFF, so in "YR==" the low four bits of 'R' (17) fall
  // under it and are rejected.
  if ((tail & (~std::uint32_t{0} >> (tail_bytes * 8))) != 0) {
    out.clear();
    return "Invalid last symbol " + std::to_string(static_cast<unsigned char>(last_symbol)) +
           ", offset " + std::to_string(body + morsel_count - 1) + ".";
  }
  for (std::size_t b = 0; b < tail_bytes; ++b) {
    out.push_back(static_cast<std::uint8_t>(tail >> 24));
    tail <<= 8;
  }
  return std::nullopt;
}

}  // namespace crypto::base64
