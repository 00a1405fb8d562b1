/*
 * Checks bucket ids and object names taken from URLs, builds the on-disk path of one stored
 * version, and splits a URL tail into bucket and name. object_file accepts only a valid bucket id
 * and a uuid version. It then confirms that the normalized result still lies under the root.
 */
#include "storage/object_path.hpp"

#include "core/crypto.hpp"

namespace localbase::storage {

bool valid_object_name(std::string_view name) {
  // A leading or trailing '/' is refused here, so the segment loop below only has to catch empty
  // segments from '//' and the dot segments.
  if (name.empty() || name.size() > 1024 || name.front() == '/' || name.back() == '/') return false;
  std::size_t start = 0;
  // Using `<=` lets the segment after the last '/' be checked. start moves one past each '/' and
  // ends at size()+1.
  while (start <= name.size()) {
    auto end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view seg = name.substr(start, end - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    start = end + 1;
  }
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '\\') return false;
  }
  return true;
}

bool valid_bucket_id(std::string_view id) {
  if (id.empty() || id.size() > 63 || id == "." || id == "..") return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::filesystem::path> object_file(const std::filesystem::path& root,
                                                 std::string_view bucket,
                                                 std::string_view version) {
  if (!valid_bucket_id(bucket) || !crypto::is_uuid(version)) return std::nullopt;
  auto base = root.lexically_normal();
  auto file = (base / std::string(bucket) / std::string(version)).lexically_normal();
  // Both sides are normalized before the relative path is taken, and any result outside root
  // begins with '..'. A bucket 'a' with a uuid version gives 'a/<uuid>'.
  auto rel = file.lexically_relative(base);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  return file;
}

std::pair<std::string, std::string> split_bucket(std::string_view rest) {
  // One leading '/' is dropped. The name keeps everything after the next '/', slashes included, so
  // '/b/x/y' gives 'b' and 'x/y', and '/b' gives 'b' with an empty name.
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return {std::string(rest), ""};
  return {std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1))};
}

}  // namespace localbase::storage
