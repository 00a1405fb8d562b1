#include "src/qt/page_link.hpp"

#include <QMetaObject>
#include <cstdio>
#include <exception>

namespace shell::qt {

std::string to_page_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::uint64_t DataStore::put(const std::shared_ptr<PageLink>& owner, std::uint64_t generation,
                             Bytes data) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  entries_.emplace(id, Entry{owner.get(), generation, std::move(data)});
  return id;
}

std::optional<Bytes> DataStore::take(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  Bytes data = std::move(it->second.data);
  entries_.erase(it);
  return data;
}

void DataStore::drop_stale(const PageLink* owner, std::uint64_t current_generation) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& item) {
    return item.second.owner == owner && item.second.generation != current_generation;
  });
}

BridgeObject::BridgeObject(Receiver receiver, QObject* parent)
    : QObject(parent), receiver_(std::move(receiver)) {}

void BridgeObject::invoke(const QString& text) {
  // Nothing may escape into the web channel's code, which would end the program.
  try {
    receiver_(text);
  } catch (const std::exception& error) {
    (void)std::fprintf(stderr, "shell: a page message failed: %s\n", error.what());
  }
}

bool PageLink::alive(std::uint64_t generation) const {
  return generation == generation_.load() && generation != 0;
}

bool PageLink::post(std::string message, std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (closed_ || bridge_ == nullptr || generation != generation_.load()) return false;
  outbox_.push_back(std::move(message));
  if (!flush_scheduled_) {
    flush_scheduled_ = true;
    // Queued: returns at once, also when called from the main thread itself.
    std::weak_ptr<PageLink> weak = weak_from_this();
    QMetaObject::invokeMethod(
        bridge_,
        [weak] {
          if (auto self = weak.lock()) self->flush();
        },
        Qt::QueuedConnection);
  }
  return true;
}

void PageLink::flush() {
  std::vector<std::string> batch;
  BridgeObject* bridge = nullptr;
  {
    std::lock_guard lock(mutex_);
    flush_scheduled_ = false;
    batch.swap(outbox_);
    bridge = bridge_;
  }
  if (bridge == nullptr || batch.empty()) return;
  std::size_t size = 2;
  for (const auto& m : batch) size += m.size() + 1;
  std::string text;
  text.reserve(size);
  text.push_back('[');
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (i != 0) text.push_back(',');
    text.append(batch[i]);
  }
  text.push_back(']');
  bridge->flush(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void PageLink::attach(BridgeObject* bridge) {
  std::lock_guard lock(mutex_);
  bridge_ = bridge;
}

void PageLink::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  bridge_ = nullptr;
  outbox_.clear();
  generation_.store(0);
}

std::uint64_t PageLink::observe_document(const std::string& doc) {
  if (doc != document_) {
    if (!document_.empty()) document_gone();
    document_ = doc;
  }
  return generation_.load();
}

void PageLink::document_gone() {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  generation_.fetch_add(1);
  outbox_.clear();
}

PageChannel::PageChannel(std::shared_ptr<PageLink> link, std::uint64_t generation, std::uint32_t id,
                         std::shared_ptr<DataStore> store)
    : link_(std::move(link)), generation_(generation), id_(id), store_(std::move(store)) {}

PageChannel::~PageChannel() {
  const Json end = {{"k", "c"}, {"id", id_}, {"i", next_index_.load()}, {"end", true}};
  link_->post(to_page_json(end), generation_);
}

bool PageChannel::send(const nlohmann::json& message) {
  if (failed_.load()) return false;
  const std::uint64_t index = next_index_.fetch_add(1);
  std::string text = to_page_json(message);
  std::string envelope;
  if (text.size() < kInlineChannelBytes) {
    envelope.reserve(text.size() + 48);
    envelope.append(R"({"k":"c","id":)")
        .append(std::to_string(id_))
        .append(R"(,"i":)")
        .append(std::to_string(index))
        .append(R"(,"m":)")
        .append(text)
        .append("}");
  } else {
    if (!link_->alive(generation_)) {
      failed_.store(true);
      return false;
    }
    const auto data_id = store_->put(link_, generation_, Bytes(text.begin(), text.end()));
    envelope = to_page_json({{"k", "c"}, {"id", id_}, {"i", index}, {"d", data_id}});
  }
  if (!link_->post(std::move(envelope), generation_)) {
    failed_.store(true);
    return false;
  }
  return true;
}

}  // namespace shell::qt
