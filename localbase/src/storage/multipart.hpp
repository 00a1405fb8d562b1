#pragma once

// multipart/form-data bodies as storage uploads send them. Pure; safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace localbase::storage {

struct Part {
  std::string name;          // form field name (may be empty)
  std::string filename;      // empty when the part is not a file
  std::string content_type;  // the part's own Content-Type, if any
  std::string_view body;     // inside the parsed body, which must outlive it
};

// The boundary parameter of a multipart Content-Type, or nullopt.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// Splits a body without copying the parts' bytes; nullopt when it is not well-formed.
std::optional<std::vector<Part>> parse_multipart(std::string_view body, std::string_view boundary);

}  // namespace localbase::storage
