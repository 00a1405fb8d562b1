#pragma once

// Which page made a call, and which pages have gone: what a page opens (files, databases)
// belongs to it and closes when it goes. Not thread-safe; its users guard it.

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>

namespace quorvin::plugins::fs {

// The page that made a call: its window and that window's document (numbered upwards).
struct PageOwner {
  std::string window_label;
  std::uint64_t document = 0;
  bool operator==(const PageOwner&) const = default;
};

class GonePages {
 public:
  // The document has gone, and with it every older one of its window.
  void mark(const std::string& window_label, std::uint64_t document) {
    auto& newest = newest_[window_label];
    newest = std::max(newest, document);
  }
  // Whether the owner's document has gone: nothing it asks for may stay open.
  [[nodiscard]] bool gone(const PageOwner& owner) const {
    const auto it = newest_.find(owner.window_label);
    return it != newest_.end() && owner.document <= it->second;
  }
  // Whether what `held` opened goes with that window's document.
  static bool goes_with(const PageOwner& held, const std::string& window_label,
                        std::uint64_t document) {
    return held.window_label == window_label && held.document <= document;
  }

 private:
  std::map<std::string, std::uint64_t> newest_;
};

}  // namespace quorvin::plugins::fs
