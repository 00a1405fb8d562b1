/*
 * Carries messages from any thread to one window's page and keeps the bytes waiting for it within
 * bounds. A message first takes a Charge against ByteBudgets through charge(). PageLink::post then
 * queues it with that charge, and schedule_flush queues flush on the bridge object's thread. flush
 * joins queued messages into one JSON array batch, moves their charges into delivered_ and emits
 * the batch. acknowledge frees those charges up to the sequence the page reports. A generation
 * number ties every post to one document: document_gone advances it, close sets it to 0, and posts
 * for any other generation are refused.
 */
#include "src/qt/page_link.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <exception>

#include "src/qt/frame_outlets.hpp"

namespace shell::qt {

std::string to_page_json(const Json& value) {
  // An indent of -1 gives compact single-line output with no added whitespace.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool ByteBudget::reserve(std::size_t n,
                         std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(mutex_);
  if (n > limit_) return false;  // would never fit
  // Without a deadline a full budget fails at once. With one, wait_until rechecks fits after each
  // release and gives false if the deadline passes first. Example: limit 100, used 80, n 30 waits
  // until used falls to 70 or less.
  const auto fits = [&] { return used_ + n <= limit_; };
  if (!fits()) {
    if (!deadline || !freed_.wait_until(lock, *deadline, fits)) return false;
  }
  used_ += n;
  return true;
}

void ByteBudget::release(std::size_t n) {
  {
    std::lock_guard lock(mutex_);
    // Clamped, so a release larger than what is held leaves zero rather than wrapping the unsigned
    // count.
    used_ -= std::min(n, used_);
  }
  // Notified after the lock is dropped; every waiting reserve wakes and rechecks its own size.
  freed_.notify_all();
}

std::size_t ByteBudget::used() const {
  std::lock_guard lock(mutex_);
  return used_;
}

Charge& Charge::operator=(Charge&& other) noexcept {
  if (this != &other) {
    // Gives back what this charge held before taking over the other's. The moved-from charge is
    // left with zero bytes, so its destructor releases nothing.
    release();
    total_ = std::move(other.total_);
    channel_ = std::move(other.channel_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void Charge::release() {
  // The same byte count goes back to each budget held. Either may be null, as a total-only charge
  // has no channel budget.
  if (bytes_ != 0) {
    if (total_) total_->release(bytes_);
    if (channel_) channel_->release(bytes_);
  }
  bytes_ = 0;
  total_.reset();
  channel_.reset();
}

namespace {

bool on_main_thread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

}  // namespace

std::optional<Charge> charge(const std::shared_ptr<ByteBudget>& total,
                             const std::shared_ptr<ByteBudget>& channel, std::size_t bytes) {
  // The main thread takes the pages' acknowledgements: it must never wait for one itself.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Only off the main thread is there a deadline. On it, reserve gets none and fails at once when
  // full.
  if (!on_main_thread()) deadline = std::chrono::steady_clock::now() + kSendWait;
  // The channel is reserved first. If the total then has no room, the channel's bytes go back, so
  // a failed charge holds nothing.
  if (channel && !channel->reserve(bytes, deadline)) return std::nullopt;
  if (total && !total->reserve(bytes, deadline)) {
    if (channel) channel->release(bytes);
    return std::nullopt;
  }
  return Charge(total, channel, bytes);
}

std::uint64_t DataStore::put(const std::shared_ptr<PageLink>& owner, std::uint64_t generation,
                             Bytes data, Charge charge) {
  std::lock_guard lock(mutex_);
  // Ids start at 1 and increase, so an id is not handed out twice by one store.
  const std::uint64_t id = next_id_++;
  // The owner is kept as a bare pointer that drop_stale only compares.
  entries_.emplace(id, Entry{owner.get(), generation, std::move(data), std::move(charge)});
  return id;
}

std::optional<DataStore::Taken> DataStore::take(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  Taken taken{std::move(it->second.data), std::move(it->second.charge)};
  entries_.erase(it);
  return taken;
}

void DataStore::drop_stale(const PageLink* owner, std::uint64_t current_generation) {
  std::vector<Entry> dropped;
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      // Passing 0, as a closed window does, drops every entry of that owner whose generation is
      // not 0.
      if (it->second.owner == owner && it->second.generation != current_generation) {
        dropped.push_back(std::move(it->second));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Their charges go back outside the lock.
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
  // Zero is never alive. close stores it, so every holder of an old generation sees the page as
  // gone.
  return generation == generation_.load() && generation != 0;
}

bool PageLink::post(std::string message, std::uint64_t generation) {
  // A message without its own charge counts its size against the total only.
  auto held = charge(total_, nullptr, message.size());
  if (!held) return false;
  return post(std::move(message), generation, std::move(*held));
}

bool PageLink::post(std::string message, std::uint64_t generation, Charge charge) {
  std::lock_guard lock(mutex_);
  // A refused message's charge is the by-value parameter, so it is released as this returns.
  if (closed_ || bridge_ == nullptr || generation != generation_.load()) return false;
  outbox_.push_back({std::move(message), std::move(charge)});
  schedule_flush();
  return true;
}

void PageLink::schedule_flush() {
  // At most one flush is pending. None is queued without a bridge, with an empty outbox, or while
  // kInFlightBytes are unacknowledged; in that last case acknowledge schedules it.
  if (flush_scheduled_ || bridge_ == nullptr || outbox_.empty() || in_flight_ >= kInFlightBytes) {
    return;
  }
  flush_scheduled_ = true;
  // Queued: returns at once, also when called from the main thread itself.
  std::weak_ptr<PageLink> weak = weak_from_this();
  // The task runs on the bridge object's thread. It holds only a weak pointer, so a link destroyed
  // before the loop reaches it is skipped.
  QMetaObject::invokeMethod(
      bridge_,
      [weak] {
        if (auto self = weak.lock()) self->flush();
      },
      Qt::QueuedConnection);
}

void PageLink::flush() {
  std::string text;
  BridgeObject* bridge = nullptr;
  std::uint64_t sequence = 0;
  {
    std::lock_guard lock(mutex_);
    // Cleared first so that the schedule_flush at the end can queue the next turn.
    flush_scheduled_ = false;
    bridge = bridge_;
    if (bridge == nullptr || outbox_.empty() || in_flight_ >= kInFlightBytes) return;
    std::size_t count = 0;
    // size counts the two brackets and one separator per message, one byte more than the text;
    // in_flight_ gains and later loses this same figure. The first message is always taken even
    // past kBatchBytes: with 40 KiB and 30 KiB queued and a 64 KiB limit, this batch carries only
    // the 40 KiB one.
    std::size_t size = 2;
    for (const auto& queued : outbox_) {
      if (count != 0 && size + queued.text.size() + 1 > kBatchBytes) break;
      size += queued.text.size() + 1;
      ++count;
    }
    Delivered delivered{next_sequence_++, size, {}};
    delivered.charges.reserve(count);
    text.reserve(size);
    text.push_back('[');
    for (std::size_t i = 0; i < count; ++i) {
      auto& queued = outbox_.front();
      if (i != 0) text.push_back(',');
      text.append(queued.text);
      // The charges move with the batch and stay held until acknowledge.
      delivered.charges.push_back(std::move(queued.charge));
      outbox_.pop_front();
    }
    text.push_back(']');
    sequence = delivered.sequence;
    in_flight_ += size;
    delivered_.push_back(std::move(delivered));
    // The rest goes in later turns of the loop, so that the page's answers come in between.
    schedule_flush();
  }
  // Converted and emitted outside the lock, so threads posting meanwhile are not held up.
  bridge->flush(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                static_cast<double>(sequence));
}

void PageLink::acknowledge(std::uint64_t sequence) {
  // The taken charges are destroyed as this returns, after the lock is released, so the budgets
  // are freed outside it.
  std::deque<Delivered> taken;
  {
    std::lock_guard lock(mutex_);
    // Acknowledgements are cumulative: with batches 3, 4 and 5 out, sequence 4 frees 3 and 4. An
    // older or repeated sequence frees nothing.
    while (!delivered_.empty() && delivered_.front().sequence <= sequence) {
      in_flight_ -= std::min(in_flight_, delivered_.front().bytes);
      taken.push_back(std::move(delivered_.front()));
      delivered_.pop_front();
    }
    schedule_flush();
  }
}

void PageLink::attach(BridgeObject* bridge) {
  std::lock_guard lock(mutex_);
  bridge_ = bridge;
}

void PageLink::forget_waiting() {
  // Destroying the queued and delivered entries releases their charges.
  outbox_.clear();
  delivered_.clear();
  in_flight_ = 0;
}

void PageLink::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  bridge_ = nullptr;
  forget_waiting();
  generation_.store(0);
}

std::uint64_t PageLink::observe_document(const std::string& doc, std::uint64_t& ended) {
  ended = 0;
  // The first document seen (document_ still empty) ends nothing; only a change of id ends the old
  // generation.
  if (doc != document_) {
    if (!document_.empty()) ended = document_gone();
    document_ = doc;
  }
  return generation_.load();
}

std::uint64_t PageLink::document_gone() {
  std::lock_guard lock(mutex_);
  if (closed_) return 0;
  forget_waiting();
  // fetch_add returns the value before the increment, so the caller gets the generation that
  // ended. Example: at 3 this returns 3, and later posts need 4.
  return generation_.fetch_add(1);
}

PageChannel::PageChannel(std::shared_ptr<PageLink> link, std::uint64_t generation, std::uint32_t id,
                         std::shared_ptr<FrameOutlets> outlets)
    : link_(std::move(link)), outlets_(std::move(outlets)), generation_(generation), id_(id) {}

FrameOutletPtr PageChannel::open_frame_outlet() {
  return outlets_ ? outlets_->open(link_, generation_) : nullptr;
}

PageChannel::~PageChannel() {
  // A few bytes that the page needs to free its callback: never refused for room.
  const Json end = {{"k", "c"}, {"id", id_}, {"i", next_index_}, {"end", true}};
  // Its index is the next unused one, after the last message sent. A refused post here is ignored.
  link_->post(to_page_json(end), generation_, Charge());
}

bool PageChannel::fail(const char* why) {
  // exchange makes the first failure the only one reported, and later calls just return false. A
  // null reason marks the channel failed without printing a line.
  if (!failed_.exchange(true) && why != nullptr) {
    (void)std::fprintf(stderr, "shell: channel %u of window %s failed: %s\n", id_,
                       link_->window_label().c_str(), why);
  }
  return false;
}

bool PageChannel::send(const nlohmann::json& message) {
  std::lock_guard lock(send_mutex_);
  if (failed_.load()) return false;
  if (!link_->alive(generation_)) return fail(nullptr);
  std::string text = to_page_json(message);
  // Charged by the message's own size, not the envelope's. Off the main thread it waits while
  // either this channel or the total is full.
  auto held = charge(link_->total_budget(), budget_, text.size());
  if (!held) return fail("too much waits for the page, which does not take its messages");
  const std::uint64_t index = next_index_;
  std::string envelope;
  envelope.reserve(text.size() + 48);
  // The envelope is built around the already serialised text, so the message is not serialised
  // again inside another Json. The reserve adds room for the fixed keys and the two numbers.
  envelope.append(R"({"k":"c","id":)")
      .append(std::to_string(id_))
      .append(R"(,"i":)")
      .append(std::to_string(index))
      .append(R"(,"m":)")
      .append(text)
      .append("}");
  if (!link_->post(std::move(envelope), generation_, std::move(*held))) return fail(nullptr);
  // The index advances only after a successful post, so the page sees 0, 1, 2… with no gap.
  ++next_index_;
  return true;
}

}  // namespace shell::qt
