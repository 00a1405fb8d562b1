#include "src/qt/frame_outlets.hpp"

#include <QMetaObject>
#include <QRandomGenerator>
#include <array>
#include <cstdio>
#include <utility>
#include <vector>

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
  [[nodiscard]] std::size_t waiting() const override { return owner_->frames_waiting(token_); }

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
  std::optional<OutletFrame> dropped;  // released after the lock
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(token);
  if (it == entries_.end()) return false;
  auto& entry = it->second;
  if (entry.frames.size() >= kOutletFrames) {
    dropped = std::move(entry.frames.front());
    entry.frames.pop_front();
  }
  entry.frames.push_back(std::move(frame));
  if (!entry.requests.empty()) queue_delivery(token, entry);
  return true;
}

std::size_t FrameOutlets::frames_waiting(const std::string& token) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(token);
  return it == entries_.end() ? 0 : it->second.frames.size();
}

void FrameOutlets::close(const std::string& token) {
  std::deque<Answer> orphans;
  {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(token);
    if (it == entries_.end()) return;
    orphans = std::move(it->second.requests);
    entries_.erase(it);
  }
  if (orphans.empty()) return;
  // Their end goes to the main thread too, where the requests live.
  QMetaObject::invokeMethod(
      anchor_,
      [orphans = std::move(orphans)] {
        for (const auto& orphan : orphans) orphan(std::nullopt);
      },
      Qt::QueuedConnection);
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
  std::vector<std::pair<Answer, OutletFrame>> answered;
  {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(token);
    if (it == entries_.end()) return;
    auto& entry = it->second;
    entry.delivery_queued = false;
    while (!entry.requests.empty() && !entry.frames.empty()) {
      answered.emplace_back(std::move(entry.requests.front()), std::move(entry.frames.front()));
      entry.requests.pop_front();
      entry.frames.pop_front();
    }
  }
  for (auto& [answer, frame] : answered) answer(std::move(frame));
}

void FrameOutlets::request(const std::string& token, Answer answer) {
  Answer replaced;
  std::optional<OutletFrame> frame;
  {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(token);
    if (it != entries_.end()) {
      auto& entry = it->second;
      if (!entry.frames.empty()) {
        frame = std::move(entry.frames.front());
        entry.frames.pop_front();
      } else {
        if (entry.requests.size() >= kOutletRequests) {
          replaced = std::move(entry.requests.front());
          entry.requests.pop_front();
        }
        entry.requests.push_back(std::move(answer));
        answer = nullptr;
      }
    }
  }
  if (replaced) replaced(std::nullopt);
  if (answer) answer(std::move(frame));
}

}  // namespace shell::qt
