/*
 * Keeps test assets in memory, in an ordered map from path to content. get copies the stored text
 * into bytes, for_each visits the entries in path order, and no script hashes are reported.
 */
#pragma once

#include <map>
#include <string>

#include "shell/context.hpp"

// An in-memory asset reader; stored bytes equal decoded bytes.
class FakeAssets final : public shell::AssetReader {
 public:
  explicit FakeAssets(std::map<std::string, std::string> files) : files_(std::move(files)) {}

  [[nodiscard]] std::optional<shell::Bytes> get(std::string_view path) const override {
    auto it = files_.find(std::string(path));
    // Lookup is exact, with no decoding or normalizing; an unknown path gives nullopt.
    if (it == files_.end()) return std::nullopt;
    return shell::Bytes(it->second.begin(), it->second.end());
  }
  void for_each(
      const std::function<void(std::string_view, std::string_view)>& visit) const override {
    for (const auto& [path, data] : files_) visit(path, data);
  }
  [[nodiscard]] std::vector<std::string> script_hashes() const override { return {}; }

 private:
  std::map<std::string, std::string> files_;
};
