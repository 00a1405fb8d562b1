#include "tray/tray_unread.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace quorvin::tray {

namespace {

// A cursor over the payload with just enough JSON to skip values we do not read.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  void blanks() {
    while (i_ < s_.size() &&
           (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) {
      ++i_;
    }
  }
  bool eat(char c) {
    blanks();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  [[nodiscard]] bool at_end() const { return i_ == s_.size(); }
  [[nodiscard]] char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }

  // The whole-number value: digits only, no sign, fraction or exponent, no leading zeros.
  std::optional<std::uint32_t> count() {
    blanks();
    const std::size_t start = i_;
    std::uint64_t v = 0;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
      v = v * 10 + static_cast<std::uint64_t>(s_[i_] - '0');
      if (v > 0xFFFFFFFFull) return std::nullopt;
      ++i_;
    }
    const std::size_t len = i_ - start;
    if (len == 0 || (len > 1 && s_[start] == '0')) return std::nullopt;
    const char next = peek();
    if (next == '.' || next == 'e' || next == 'E') return std::nullopt;
    return static_cast<std::uint32_t>(v);
  }

  // A string; gives its raw text between the quotes (escapes kept) or nothing when malformed.
  std::optional<std::string> string() {
    if (!eat('"')) return std::nullopt;
    std::string out;
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c == '\\') {
        if (i_ >= s_.size()) return std::nullopt;
        const char e = s_[i_++];
        switch (e) {
          case '"':
            out += '"';
            break;
          case '\\':
            out += '\\';
            break;
          case '/':
            out += '/';
            break;
          case 'b':
          case 'f':
          case 'n':
          case 'r':
          case 't':
            out += '?';
            break;
          case 'u':
            for (int k = 0; k < 4; ++k) {
              if (i_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[i_])))
                return std::nullopt;
              ++i_;
            }
            out += '?';  // never equal to "count"
            break;
          default:
            return std::nullopt;
        }
        continue;
      }
      out += c;
    }
    return std::nullopt;
  }

  // Skips any JSON value; false when it is malformed.
  bool skip_value(int depth = 0) {
    if (depth > 64) return false;
    blanks();
    const char c = peek();
    if (c == '"') return string().has_value();
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++i_;
      if (eat(close)) return true;
      do {
        if (c == '{' && !(string() && eat(':'))) return false;
        if (!skip_value(depth + 1)) return false;
      } while (eat(','));
      return eat(close);
    }
    for (const std::string_view word : {"true", "false", "null"}) {
      if (s_.substr(i_, word.size()) == word) {
        i_ += word.size();
        return true;
      }
    }
    return number();
  }

 private:
  bool number() {
    const std::size_t start = i_;
    if (peek() == '-') ++i_;
    if (peek() == '0') {
      ++i_;
    } else if (!digits()) {
      return false;
    }
    if (peek() == '.') {
      ++i_;
      if (!digits()) return false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++i_;
      if (peek() == '+' || peek() == '-') ++i_;
      if (!digits()) return false;
    }
    return i_ > start;
  }
  bool digits() {
    const std::size_t start = i_;
    while (peek() >= '0' && peek() <= '9') ++i_;
    return i_ > start;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

std::optional<std::uint32_t> parse_tray_unread_payload(std::string_view payload) {
  Reader r(payload);
  std::optional<std::uint32_t> count;
  if (r.eat('[')) {
    count = r.count();
    if (!count || !r.eat(']')) return std::nullopt;
  } else if (r.eat('{')) {
    if (!r.eat('}')) {
      do {
        const auto key = r.string();
        if (!key || !r.eat(':')) return std::nullopt;
        if (*key == "count") {
          if (count) return std::nullopt;  // repeated
          count = r.count();
          if (!count) return std::nullopt;
        } else if (!r.skip_value()) {
          return std::nullopt;
        }
      } while (r.eat(','));
      if (!r.eat('}')) return std::nullopt;
    }
    if (!count) return std::nullopt;
  } else {
    return std::nullopt;
  }
  r.blanks();
  if (!r.at_end()) return std::nullopt;
  return count;
}

std::string tray_tooltip(std::uint32_t count) {
  if (count == 0) return "Quorvin";
  return "Quorvin \xC2\xB7 " + std::to_string(count) + " neu";
}

BadgeImage build_badge_image() {
  BadgeImage img{};
  constexpr std::size_t kSize = kBadgeSize;
  for (std::size_t r = 0; r < kSize; ++r) {
    for (std::size_t c = 0; c < kSize; ++c) {
      const float dx = static_cast<float>(c) - 16.0f + 0.5f;
      const float dy = static_cast<float>(r) - 16.0f + 0.5f;
      const float d = std::sqrt(dx * dx + dy * dy);
      std::uint8_t* px = &img[(r * kSize + c) * 4];
      if (d > 16.0f) continue;  // transparent black
      px[0] = 220;
      px[1] = 38;
      px[2] = 38;
      if (d <= 15.0f) {
        px[3] = 255;
      } else {
        const float a = std::clamp((16.0f - d) * 255.0f, 0.0f, 255.0f);
        px[3] = static_cast<std::uint8_t>(a);
      }
    }
  }
  return img;
}

}  // namespace quorvin::tray
