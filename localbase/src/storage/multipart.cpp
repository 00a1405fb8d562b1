/*
 * Finds the boundary of a multipart/form-data Content-Type and splits a body at that boundary into
 * parts. Each part holds its name, filename and Content-Type, read from its own headers, and a
 * view of its bytes inside the body. The boundary and the Content-Disposition values are read by
 * the same parameter lookup. Part bytes are never copied, so the parts can only be used while the
 * caller's body stays alive.
 */
#include "storage/multipart.hpp"

#include <algorithm>

namespace localbase::storage {

namespace {
// Lower-cases byte by byte and never changes the length, so a position found in the result also
// indexes the original.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Drops spaces and tabs at both ends only. An all-blank or empty input gives an empty string,
// because find_first_not_of then yields npos.
std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t");
  auto e = s.find_last_not_of(" \t");
  return b == std::string_view::npos ? std::string() : std::string(s.substr(b, e - b + 1));
}

// Value of `key` in a header's parameters: name="x"; filename="y".
std::optional<std::string> param(std::string_view header, std::string_view key) {
  // The key is matched case-insensitively in this lower-cased copy, but the value is cut from the
  // original header so its case is kept. The two strings have the same length.
  std::string h = lower(header);
  std::string needle = std::string(key) + "=";
  std::size_t pos = 0;
  while ((pos = h.find(needle, pos)) != std::string::npos) {
    // A match counts only at the start or after ';' or ' ', so a search for name= skips the tail
    // of filename=. In `filename="a"; name="b"` the first hit, at position 4, follows 'e' and is
    // passed over.
    bool boundary_ok = pos == 0 || h[pos - 1] == ';' || h[pos - 1] == ' ';
    std::size_t v = pos + needle.size();
    if (boundary_ok) {
      // A quoted value runs to the next quote and has no escape handling. An unclosed quote makes
      // the whole lookup fail instead of falling back to a later match.
      if (v < header.size() && header[v] == '"') {
        auto end = header.find('"', v + 1);
        if (end == std::string_view::npos) return std::nullopt;
        return std::string(header.substr(v + 1, end - v - 1));
      }
      // An unquoted value ends at the next ';' or at the end of the header, and it is trimmed.
      auto end = header.find(';', v);
      return trim(header.substr(v, end == std::string_view::npos ? end : end - v));
    }
    // The search resumes after the rejected match so the same position is not found again.
    pos = v;
  }
  return std::nullopt;
}
}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
  // Only form-data multipart is accepted, matched case-insensitively as a prefix of the header.
  if (lower(content_type).rfind("multipart/form-data", 0) != 0) return std::nullopt;
  auto b = param(content_type, "boundary");
  // An empty boundary, or one longer than 200 bytes, is refused.
  if (!b || b->empty() || b->size() > 200) return std::nullopt;
  return b;
}

std::optional<std::vector<Part>> parse_multipart(std::string_view body, std::string_view boundary) {
  // Each delimiter is the boundary with two leading dashes. Anything before the first delimiter is
  // a preamble and is skipped.
  std::string delim = "--" + std::string(boundary);
  std::vector<Part> parts;
  auto pos = body.find(delim);
  if (pos == std::string_view::npos) return std::nullopt;
  pos += delim.size();
  for (;;) {
    // A delimiter is followed either by '--', which ends the body and ignores any trailing text,
    // or by CRLF and the next part's headers. Anything else makes the body malformed.
    if (body.substr(pos, 2) == "--") return parts;  // closing delimiter
    if (body.substr(pos, 2) != "\r\n") return std::nullopt;
    pos += 2;
    auto head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string_view::npos) return std::nullopt;
    Part part;
    std::string_view head = body.substr(pos, head_end - pos);
    std::size_t line_start = 0;
    // Header lines are split at CRLF. The last line has no CRLF because the search stopped at the
    // blank line, so it ends at head.size(). Lines without a colon are skipped.
    while (line_start <= head.size()) {
      auto line_end = head.find("\r\n", line_start);
      if (line_end == std::string_view::npos) line_end = head.size();
      std::string_view line = head.substr(line_start, line_end - line_start);
      auto colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string name = lower(trim(line.substr(0, colon)));
        std::string value = trim(line.substr(colon + 1));
        if (name == "content-disposition") {
          // A missing name or filename parameter leaves that field empty. A repeated header
          // overwrites the earlier one.
          part.name = param(value, "name").value_or("");
          part.filename = param(value, "filename").value_or("");
        } else if (name == "content-type") {
          part.content_type = value;
        }
      }
      line_start = line_end + 2;
    }
    std::size_t data = head_end + 4;
    // The data ends just before CRLF plus the delimiter, so that CRLF belongs to the delimiter and
    // not to the part's bytes.
    auto next = body.find("\r\n" + delim, data);
    if (next == std::string_view::npos) return std::nullopt;
    part.body = body.substr(data, next - data);
    parts.push_back(std::move(part));
    // Moves past the CRLF and the delimiter, to the two bytes the top of the loop checks.
    pos = next + 2 + delim.size();
  }
}

}  // namespace localbase::storage
