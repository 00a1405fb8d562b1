#include "src/qt/frame_outlets.hpp"

#include <QMetaObject>
#include <QRandomGenerator>
#include <array>
#include <cstdio>
#include <utility>

namespace shell::qt {

namespace {

// 128 bits from the system's generator: the path is the page's only claim to the frames.
std::string fresh_token() {
  std::array<quint32, 4> words{};
  QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
  std::string token;
  token.reserve(words.size() * 8);
  for (const quint32 word : words) {
    std::array<char, 9> hex{};
    (void)std::snprintf(hex.data(), hex.size(), "%08x", static_cast<unsigned>(word));
    token.append(hex.data(), 8);
  }
  return token;
}

}  // namespace

class FrameOutlets::Outlet final : public FrameOutlet {
 public:
  Outlet(std::shared_ptr<FrameOutlets> owner, std::shared_ptr<PageLink> link,
         std::uint64_t generation, std::string token)
      : owner_(std::move(owner)),
        link_(std::move(link)),
        generation_(generation),
        token_(std::move(token)),
        path_(std::string(kFramesPath) + token_) {}
  ~Outlet() override { owner_->close(token_); }
  Outlet(const Outlet&) = delete;
  Outlet& operator=(const Outlet&) = delete;

  [[nodiscard]] const std::string& path() const override { return path_; }
  bool offer(Bytes frame) override {
    if (!link_->alive(generation_)) return false;
    return owner_->offer(token_, std::move(frame));
  }
  [[nodiscard]] bool waiting() const override { return owner_->frame_waits(token_); }

 private:
  std::shared_ptr<FrameOutlets> owner_;
  std::shared_ptr<PageLink> link_;
  std::uint64_t generation_;
  std::string token_;
  std::string path_;
};

FrameOutletPtr FrameOutlets::open(std::shared_ptr<PageLink> link, std::uint64_t generation) {
  if (!link->alive(generation)) return nullptr;
  std::string token = fresh_token();
  {
    std::lock_guard lock(mutex_);
    entries_.emplace(token, Entry{});
  }
  return std::make_shared<Outlet>(shared_from_this(), std::move(link), generation,
                                  std::move(token));
}

std::size_t FrameOutlets::open_count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

bool FrameOutlets::offer(const std::string& token, Bytes bytes) {
  // Taken before the lock; a frame without room is dropped, the outlet stays open.
  const std::size_t size = bytes.size();
  if (!total_->reserve(size, std::nullopt)) return true;
  OutletFrame frame{std::move(bytes), Charge(total_, nullptr, size)};
  std::optional<OutletFrame> replaced;
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(token);
  if (it == entries_.end()) return false;
  replaced = std::exchange(it->second.frame, std::move(frame));
  if (it->second.request) queue_delivery(token, it->second);
  return true;
}

bool FrameOutlets::frame_waits(const std::string& token) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(token);
  return it != entries_.end() && it->second.frame.has_value();
}

void FrameOutlets::close(const std::string& token) {
  Answer orphan;
  {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(token);
    if (it == entries_.end()) return;
    orphan = std::move(it->second.request);
    entries_.erase(it);
  }
  if (!orphan) return;
  // Its end goes to the main thread too, where the request lives.
  QMetaObject::invokeMethod(
      anchor_, [orphan = std::move(orphan)] { orphan(std::nullopt); }, Qt::QueuedConnection);
}

void FrameOutlets::queue_delivery(const std::string& token, Entry& entry) {
  if (entry.delivery_queued) return;
  entry.delivery_queued = true;
  std::weak_ptr<FrameOutlets> weak = weak_from_this();
  QMetaObject::invokeMethod(
      anchor_,
      [weak, token] {
        if (auto self = weak.lock()) self->deliver(token);
      },
      Qt::QueuedConnection);
}

void FrameOutlets::deliver(const std::string& token) {
  Answer answer;
  std::optional<OutletFrame> frame;
  {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(token);
    if (it == entries_.end()) return;
    it->second.delivery_queued = false;
    if (!it->second.request || !it->second.frame) return;
    answer = std::move(it->second.request);
    it->second.request = nullptr;
    frame = std::exchange(it->second.frame, std::nullopt);
  }
  answer(std::move(frame));
}

void FrameOutlets::request(const std::string& token, Answer answer) {
  Answer replaced;
  std::optional<OutletFrame> frame;
  {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(token);
    if (it != entries_.end()) {
      if (it->second.frame) {
        frame = std::exchange(it->second.frame, std::nullopt);
      } else {
        replaced = std::exchange(it->second.request, std::move(answer));
        answer = nullptr;
      }
    }
  }
  if (replaced) replaced(std::nullopt);
  if (answer) answer(std::move(frame));
}

}  // namespace shell::qt
