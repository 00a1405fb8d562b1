#pragma once

// Names of buckets and objects as they arrive in URLs, and where an object's bytes live on disk.
// Bytes are stored as <storage folder>/<bucket id>/<version uuid>, so an object name never
// becomes part of a file path; names are still checked so that nothing odd is stored.
// Pure functions; safe from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace localbase::storage {

// Non-empty, at most 1024 bytes, no control characters or backslashes, no empty, "." or ".."
// segment, no leading or trailing '/'.
bool valid_object_name(std::string_view name);

// 1 to 63 characters of letters, digits, '_', '-', '.', and not "." or "..".
bool valid_bucket_id(std::string_view id);

// The file of one stored version, or nullopt when bucket or version are not valid or the
// result would leave `root`.
std::optional<std::filesystem::path> object_file(const std::filesystem::path& root,
                                                 std::string_view bucket, std::string_view version);

// Splits "/bucket/some/name" (the part of a URL after an operation) into bucket and name;
// name may be empty.
std::pair<std::string, std::string> split_bucket(std::string_view rest);

}  // namespace localbase::storage
