#include "server/http_server.hpp"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/file.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/crypto.hpp"
#include "core/url.hpp"
#include "server/loop_read.hpp"
#include "server/router.hpp"

namespace localbase::server {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kHeaderLimit = 64U * 1024U;
// What an idle connection's first read takes; a longer head is read on by the parser.
constexpr std::size_t kFirstRead = 16U * 1024U;
// After a refusal whose body was never read, what of it is read and dropped so that the client
// sees the answer instead of a reset connection.
constexpr std::size_t kDrainLimit = 64U << 20;
constexpr auto kDrainTime = seconds(5);
// The slowest body rate that is still waited for, on top of the body time-out.
constexpr std::uint64_t kMinBodyBytesPerSecond = 1U << 20;
// At a stop, how long requests in progress may take to finish before the loops end.
constexpr auto kStopGrace = seconds(2);
// Past this share of the connection cap, kept-alive connections idle for longer than a moment
// are closed to make room, instead of waiting out the idle time-out.
constexpr int kCrowdedPercent = 90;
constexpr auto kCrowdedIdle = std::chrono::seconds(1);

http::Response simple_error(int status, const std::string& message) {
  return http::Response::json(status, nlohmann::json{{"message", message}}.dump());
}

bool token_char(unsigned char c) {
  return (std::isalnum(c) != 0) ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// The head of an answer with a text body, written as beast's serializer writes it (status line,
// the fields in order, then Connection and Content-Length) into `out`, without building beast's
// field list: allocations per field and its buffer sequence were a good part of a short answer's
// cost. False, with nothing written, for an answer whose head needs beast's rules (statuses
// without a body, fields it sets itself, names not in lower case).
bool write_plain_head(const http::Response& res, bool keep_alive, std::string& out) {
  if (res.status < 200 || res.status > 999 || res.status == 204 || res.status == 304) return false;
  for (const auto& [name, value] : res.headers) {
    if (name == "content-length" || name == "connection" || name == "transfer-encoding" ||
        std::any_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
      return false;
    }
  }
  std::array<char, 24> digits{};
  auto number = [&](std::size_t n) {
    auto end = std::to_chars(digits.data(), digits.data() + digits.size(), n).ptr;
    out.append(digits.data(), end);
  };
  out.clear();
  out.append("HTTP/1.1 ");
  number(static_cast<std::size_t>(res.status));
  out.push_back(' ');
  auto reason = bhttp::obsolete_reason(static_cast<bhttp::status>(res.status));
  out.append(reason.data(), reason.size()).append("\r\n");
  for (const auto& [name, value] : res.headers) {
    out.append(name).append(": ").append(value).append("\r\n");
  }
  if (!keep_alive) out.append("Connection: close\r\n");
  out.append("Content-Length: ");
  number(res.body.size());
  out.append("\r\n\r\n");
  return true;
}

}  // namespace

std::optional<http::Request> to_request(const bhttp::request_header<>& head) {
  http::Request req;
  req.method = std::string(head.method_string());
  std::string_view target(head.target().data(), head.target().size());
  auto q = target.find('?');
  auto path = url::decode(target.substr(0, q));
  if (!path || path->empty() || (*path)[0] != '/') return std::nullopt;
  req.path = std::move(*path);
  if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
  for (const auto& field : head) {
    std::string name(field.name_string());
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto value = field.value();
    auto it = req.headers.lower_bound(name);
    if (it == req.headers.end() || it->first != name) {
      req.headers.emplace_hint(it, std::move(name), std::string(value));
    } else {
      it->second.append(", ").append(value.data(), value.size());
    }
  }
  return req;
}

bool headers_writable(const http::Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (name.empty() ||
        !std::all_of(name.begin(), name.end(), [](unsigned char c) { return token_char(c); })) {
      return false;
    }
    for (unsigned char c : value) {
      if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
  }
  return true;
}

class Session;

// A database connection a loop keeps between its reads, so that its socket is registered in the
// loop's epoll once, not per read. While registered it always has one wait pending: for the read
// that holds it, or, while idle, for the server's unasked words (most likely its last ones before
// closing), so a closed connection is dropped at once instead of being handed to the next read.
// The loop's thread only.
struct KeptConnection {
  KeptConnection(net::io_context& ctx, pg::Lease l) : lease(std::move(l)), socket(ctx) {}
  ~KeptConnection() { drop(); }
  KeptConnection(const KeptConnection&) = delete;
  KeptConnection& operator=(const KeptConnection&) = delete;

  // Gives the connection back to the pool, which may close it: its descriptor leaves the
  // loop's epoll first, or a later socket given the same number could lose its registration.
  void drop() {
    if (socket.is_open()) (void)socket.release();
    lease.reset();
  }
  [[nodiscard]] PGconn* conn() const { return lease->get(); }

  std::optional<pg::Lease> lease;  // empty once dropped
  // Only watches the descriptor; the connection owns it.
  net::posix::stream_descriptor socket;
  std::shared_ptr<Session> reader;  // the read holding the connection, if any
  bool waiting = false;
};

struct HttpServer::Loop {
  explicit Loop(pg::Pool& p) : pool(p) {}
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // A connection for a read: a kept one, else a new lease from the pool; nullptr when the pool
  // has none free. Throws pg::Error when the database cannot be reached.
  std::shared_ptr<KeptConnection> take();
  // Back from a read: kept for the next one while sound and nobody waits for the pool.
  void give_back(std::shared_ptr<KeptConnection> kept);
  // Makes sure a wait is pending on the connection's socket.
  void watch(const std::shared_ptr<KeptConnection>& kept);
  // Hands every idle kept connection back to the pool (another thread waits for one).
  void reclaim();

  pg::Pool& pool;
  net::io_context ctx{1};
  net::steady_timer sweep_timer{ctx};
  // Every connection of this loop; only this loop's thread touches the list.
  std::vector<std::weak_ptr<Session>> sessions;
  std::vector<std::shared_ptr<KeptConnection>> idle;
  // A reclaim is posted and not yet run; spares a post per shortage.
  std::atomic<bool> reclaim_posted{false};
};

// One client connection. Its handlers all run on its strand; the request handler runs on the
// worker pool and hands its answer back through the strand.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // `address` is counted against its limit already; the session gives the count back.
  Session(HttpServer& server, HttpServer::Loop& loop, tcp::socket socket, std::string address)
      : server_(server),
        loop_(loop),
        app_(server.app_),
        socket_(std::move(socket)),
        remote_(std::move(address)) {
    ++server_.active_;
  }
  ~Session() {
    --server_.active_;
    server_.address_closed(remote_);
    remove_body_file();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void start(bool over_capacity) {
    boost::system::error_code ec;
    // Answers go out at once; waiting to coalesce them only adds latency on keep-alive.
    socket_.set_option(tcp::no_delay(true), ec);
    if (over_capacity) {
      auto res = simple_error(503, "too many connections, try again");
      res.headers["retry-after"] = "1";
      respond(std::move(res), false, false);
      return;
    }
    await_request();
  }

 private:
  const Settings& settings() const { return app_.settings(); }

  // Time-outs are deadlines that the loop's sweep checks; setting one costs no system call.
  void arm(std::chrono::steady_clock::duration d) { deadline_ = Clock::now() + d; }
  void disarm() { deadline_ = Clock::time_point::max(); }

 public:
  // Called by the loop's sweep, on the loop's thread. When the server is crowded, a connection
  // that waits idle for its next request goes after a moment.
  void expire_if_late(Clock::time_point now, bool crowded) {
    if (crowded && idle_ && now - idle_since_ > kCrowdedIdle) deadline_ = now;
    if (now < deadline_) return;
    disarm();
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  // At a stop, a connection between requests ends now, so its client fails over at once
  // instead of waiting on a server that no longer reads; one with a request in progress ends
  // after its answer. On the loop's thread.
  void end_if_idle() {
    if (!busy_) close();
  }

  // The answer to the read's statement is (partly) in, or the wait failed. On the loop's thread.
  void on_database(beast::error_code ec) {
    if (ec) {
      end_read();
      return close();
    }
    if (!read_->input()) return loop_.watch(kept_);
    go_on_reading();
  }

  // At the loop's end: a read still waiting gives up its connection.
  void abandon_read() {
    if (kept_) kept_->reader.reset();
    kept_.reset();
  }

 private:
  void await_request() {
    if (buffer_.size() > 0) {
      read_head();
      return;
    }
    // An idle keep-alive connection waits for its next request's first byte; only then does
    // the bound for the whole head start.
    arm(seconds(settings().idle_timeout_seconds));
    idle_ = true;
    idle_since_ = Clock::now();
    // A read, not a wait: a wait re-arms the socket in epoll (a system call) every time, where a
    // read whose last attempt found the socket drained simply queues until the next event.
    auto space = buffer_.prepare(kFirstRead);
    socket_.async_read_some(space,
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->buffer_.commit(n);
                              if (ec) return self->close();
                              self->read_head();
                            });
  }

  void read_head() {
    idle_ = false;
    arm(seconds(settings().head_timeout_seconds));
    text_.reset();
    file_.reset();
    head_.emplace();
    head_->header_limit(kHeaderLimit);
    // The body's size is judged once the head is read (check_head, body_plan).
    head_->body_limit(std::numeric_limits<std::uint64_t>::max());
    head_->eager(false);
    parse_head();
  }

  // Gives the parser what the buffer holds and reads on only while the head is incomplete. In
  // place, not through beast's composed read: each of its steps is a handler posted to the loop,
  // and every posted handler costs the loop another look at epoll, a system call per step.
  void parse_head() {
    if (buffer_.size() > 0) {
      beast::error_code ec;
      buffer_.consume(head_->put(buffer_.data(), ec));
      if (!ec && head_->is_header_done()) return on_head({});
      if (ec && ec != bhttp::error::need_more) return on_head(ec);
    }
    auto space = buffer_.prepare(kFirstRead);
    socket_.async_read_some(space, [self = shared_from_this()](beast::error_code ec,
                                                               std::size_t n) {
      self->buffer_.commit(n);
      if (ec == net::error::eof) {
        // As beast reads it: nothing yet is the end of the stream,
        // part of a head a malformed request.
        ec = self->head_->got_some() ? bhttp::error::partial_message : bhttp::error::end_of_stream;
      }
      if (ec) return self->on_head(ec);
      self->parse_head();
    });
  }

  void on_head(beast::error_code ec) {
    disarm();
    busy_ = !ec;
    if (ec) {
      if (ec == bhttp::error::end_of_stream || ec == net::error::eof ||
          ec == net::error::operation_aborted || ec == net::error::bad_descriptor ||
          ec == net::error::connection_reset) {
        return close();
      }
      // A malformed or oversized head: say so, and end the connection.
      return respond(simple_error(400, "malformed HTTP request"), false, false);
    }
    auto& head = head_->get();
    keep_alive_ = head.keep_alive();
    is_head_ = head.method() == bhttp::verb::head;
    std::string_view target(head.target().data(), head.target().size());
    std::string_view path = target.substr(0, target.find('?'));

    if (beast::websocket::is_upgrade(head)) {
      if (path == "/realtime/v1/websocket" && app_.realtime().websocket && head_->is_done()) {
        return hand_over();
      }
      return respond(simple_error(404, "no WebSocket endpoint here"), false, !head_->is_done());
    }

    auto req = to_request(head);
    if (!req) {
      return respond(simple_error(400, "the request path is not valid"), false, !head_->is_done());
    }
    req_ = std::move(*req);
    req_.remote_address = remote_;
    what_ = req_.method + ' ' + req_.path;
    if (auto refused = app_.check_head(req_)) {
      return respond(std::move(*refused), false, !head_->is_done());
    }
    plan_ = app_.body_plan(req_);
    if (head_->is_done()) return dispatch();
    if (plan_.admit_first) {
      // The checks of such a body need the database; they run on a worker.
      auto self = shared_from_this();
      bool queued = to_worker(
          [self] {
            auto refused = self->app_.admit(self->req_);
            net::post(self->socket_.get_executor(), [self, refused = std::move(refused)]() mutable {
              if (refused) return self->respond(std::move(*refused), false, true);
              self->read_body();
            });
          },
          [self] {
            net::post(self->socket_.get_executor(),
                      [self] { self->respond(App::busy(self->req_), false, true); });
          });
      if (!queued) respond(App::busy(req_), false, true);
      return;
    }
    read_body();
  }

  void read_body() {
    auto& head = head_->get();
    if (head[bhttp::field::expect] == "100-continue") {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      net::async_write(socket_, net::buffer(kContinue),
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                         if (ec) return self->close();
                         self->read_body_now();
                       });
      return;
    }
    read_body_now();
  }

  void read_body_now() {
    auto length = head_->content_length().value_or(0);
    auto budget = seconds(settings().body_timeout_seconds) +
                  seconds(static_cast<long long>(length / kMinBodyBytesPerSecond));
    arm(budget);
    auto done = [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_body(ec);
    };
    if (plan_.to_file) {
      file_.emplace(std::move(*head_));
      file_->body_limit(plan_.limit);
      body_file_ = plan_.temp_dir + "/upload-" + crypto::random_token(12);
      beast::error_code ec;
      file_->get().body().open(body_file_.c_str(), beast::file_mode::write_new, ec);
      if (ec) {
        std::cerr << "localbase: cannot open " << body_file_ << ": " << ec.message() << '\n';
        body_file_.clear();
        return respond(simple_error(500, "cannot store the upload"), false, true);
      }
      bhttp::async_read(socket_, buffer_, *file_, done);
    } else {
      text_.emplace(std::move(*head_));
      text_->body_limit(plan_.limit);
      bhttp::async_read(socket_, buffer_, *text_, done);
    }
  }

  void on_body(beast::error_code ec) {
    disarm();
    if (ec == bhttp::error::body_limit) {
      return respond(simple_error(413, "Payload too large"), false, true);
    }
    if (ec) {
      if (ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category()) {
        return respond(simple_error(400, "malformed HTTP request"), false, false);
      }
      return close();
    }
    if (file_) {
      file_->get().body().close();
      req_.body_file = body_file_;
    } else {
      req_.body = std::move(text_->get().body());
    }
    dispatch();
  }

  void dispatch() {
    if (App::is_function_call(req_)) return call_function();
    // Short database reads are answered on this loop: handing them to a worker and back costs
    // more than they take.
    read_ = app_.loop_read(req_, [this]() -> const pg::Lease* {
      kept_ = loop_.take();
      if (!kept_) return nullptr;
      kept_->reader = shared_from_this();
      return &*kept_->lease;
    });
    if (read_) return go_on_reading();
    hand_to_worker();
  }

  void go_on_reading() {
    switch (read_->advance()) {
      case App::LoopRead::Next::kAnswer: {
        // The answer goes out first: the read's teardown and the connection's next wait (an
        // epoll_ctl) then overlap the client's turn instead of delaying it.
        http::Response res = read_->take_answer();
        auto read = std::move(read_);
        auto kept = std::exchange(kept_, nullptr);
        respond(std::move(res), keep_alive_, false);
        return end_read(std::move(read), std::move(kept));
      }
      case App::LoopRead::Next::kWorker:
        end_read();
        return hand_to_worker();
      case App::LoopRead::Next::kWait:
        // The connection's wait is usually pending since it went idle.
        return loop_.watch(kept_);
    }
  }

  // The read (its transaction first) goes, then its connection returns to the loop.
  void end_read() { end_read(std::move(read_), std::exchange(kept_, nullptr)); }
  void end_read(std::unique_ptr<App::LoopRead> read, std::shared_ptr<KeptConnection> kept) {
    read.reset();
    if (!kept) return;
    kept->reader.reset();
    loop_.give_back(std::move(kept));
  }

  // Queues work on the pool under this request's caller; false when the pool cannot take it.
  bool to_worker(std::function<void()> run, std::function<void()> refuse) {
    WorkerPool::Job job{App::caller_of(req_), req_.body.size() + what_.size(), std::move(run),
                        std::move(refuse)};
    return server_.workers_.submit(std::move(job));
  }

  // Answered 503 when the pool is full or the request waited too long for a thread.
  void respond_busy() {
    remove_body_file();
    respond(App::busy(req_), keep_alive_, false);
  }

  void hand_to_worker() {
    auto self = shared_from_this();
    bool queued = to_worker(
        [self] {
          http::Response res = self->app_.handle(std::move(self->req_));
          net::post(self->socket_.get_executor(), [self, res = std::move(res)]() mutable {
            self->remove_body_file();
            self->respond(std::move(res), self->keep_alive_, false);
          });
        },
        [self] { net::post(self->socket_.get_executor(), [self] { self->respond_busy(); }); });
    if (!queued) respond_busy();
  }

  // An edge function call: a worker finds (or starts) the function's worker, then the relay
  // runs on this loop, holding no thread while the function works. A place among the relays
  // is taken first, so a full gate answers at once.
  void call_function() {
    auto slot = app_.functions().gate().admit(App::caller_of(req_), req_.body.size() + 1024);
    if (!slot) return respond_busy();
    auto self = shared_from_this();
    bool queued = to_worker(
        [self, slot] {
          auto prepared = self->app_.prepare_function(self->req_);
          net::post(self->socket_.get_executor(),
                    [self, slot, prepared = std::move(prepared)]() mutable {
                      if (auto* answer = std::get_if<http::Response>(&prepared)) {
                        return self->respond(std::move(*answer), self->keep_alive_, false);
                      }
                      self->relay(std::move(std::get<functions::RelayPlan>(prepared)), slot);
                    });
        },
        [self] { net::post(self->socket_.get_executor(), [self] { self->respond_busy(); }); });
    if (!queued) respond_busy();
  }

  void relay(functions::RelayPlan plan, std::shared_ptr<functions::CallGate::Slot> slot) {
    // The relay has a time of its own, not the idle time of the connection.
    disarm();
    auto timeout =
        std::chrono::milliseconds(std::chrono::seconds(settings().function_timeout_seconds));
    functions::relay(socket_.get_executor(), std::move(plan), timeout, settings().max_upload_bytes,
                     std::move(slot), [self = shared_from_this()](http::Response res) {
                       self->app_.finish_function(self->req_, res);
                       self->respond(std::move(res), self->keep_alive_, false);
                     });
  }

  // Writes an answer; then waits for the next request, or ends the connection. With
  // `unread_body`, the client may still be sending a body that will not be read.
  void respond(http::Response res, bool keep_alive, bool unread_body) {
    if (!headers_writable(res.headers)) {
      std::cerr << "localbase: refused to write an answer with malformed headers for " << what_
                << '\n';
      res = simple_error(500, "internal error");
    }
    keep_alive = keep_alive && !unread_body && !server_.stopping_;
    busy_ = true;
    auto then = [self = shared_from_this(), keep_alive, unread_body](beast::error_code ec,
                                                                     std::size_t) {
      self->text_serializer_.reset();
      self->empty_serializer_.reset();
      self->out_text_.reset();
      self->out_file_.reset();
      self->out_empty_.reset();
      self->out_body_ = std::string();
      self->busy_ = false;
      if (ec) return self->close();
      if (keep_alive) return self->await_request();
      if (unread_body) return self->drain();
      self->close();
    };
    // Written in place when the socket takes it all, as it does for almost every answer: the
    // composed write would finish through a posted handler. A next request already buffered
    // (pipelining) goes through the loop, so a long run of them cannot deepen the stack.
    auto write = [&](auto& out, auto& serializer) {
      serializer.emplace(out);
      beast::error_code ec;
      if (!write_now(*serializer, ec)) return bhttp::async_write(socket_, *serializer, then);
      if (!ec && keep_alive && buffer_.size() > 0) {
        net::post(socket_.get_executor(), [then] { then({}, 0); });
        return;
      }
      then(ec, 0);
    };
    // A slow reader holds only this answer, bounded like the head.
    arm(seconds(settings().body_timeout_seconds) +
        seconds(static_cast<long long>((res.file ? res.file->size : res.body.size()) /
                                       kMinBodyBytesPerSecond)));
    auto fill = [&](auto& out) {
      out.version(11);
      out.result(static_cast<unsigned>(res.status));
      for (const auto& [k, v] : res.headers) out.set(k, v);
      out.keep_alive(keep_alive);
    };
    if (!is_head_ && !res.file && write_plain_head(res, keep_alive, out_head_)) {
      out_body_ = std::move(res.body);
      std::size_t sent = 0;
      beast::error_code ec;
      if (!write_plain_now(sent, ec)) {
        std::array<net::const_buffer, 2> rest{
            net::buffer(out_head_) + std::min(sent, out_head_.size()),
            net::buffer(out_body_) + (sent - std::min(sent, out_head_.size()))};
        return net::async_write(socket_, rest, then);
      }
      if (!ec && keep_alive && buffer_.size() > 0) {
        net::post(socket_.get_executor(), [then] { then({}, 0); });
        return;
      }
      then(ec, 0);
    } else if (is_head_) {
      out_empty_.emplace();
      fill(*out_empty_);
      out_empty_->content_length(res.file ? res.file->size : res.body.size());
      write(*out_empty_, empty_serializer_);
    } else if (res.file) {
      out_file_.emplace();
      fill(*out_file_);
      beast::file f;
      f.native_handle(res.file->release());
      beast::error_code ec;
      out_file_->body().reset(std::move(f), ec);
      out_file_->prepare_payload();
      bhttp::async_write(socket_, *out_file_, then);
    } else {
      out_text_.emplace();
      fill(*out_text_);
      out_text_->body() = std::move(res.body);
      out_text_->prepare_payload();
      write(*out_text_, text_serializer_);
    }
  }

  // Sends what the serializer has for as long as the socket takes it without waiting. True when
  // it is done: all of it sent, or `ec` says why not; false when the rest must wait for room.
  template <class Serializer>
  bool write_now(Serializer& serializer, beast::error_code& ec) {
    constexpr std::size_t kMaxPieces = 16;
    while (!serializer.is_done()) {
      std::array<iovec, kMaxPieces> pieces{};
      std::size_t count = 0;
      serializer.next(ec, [&](beast::error_code&, const auto& buffers) {
        for (auto it = net::buffer_sequence_begin(buffers);
             it != net::buffer_sequence_end(buffers) && count < kMaxPieces; ++it) {
          net::const_buffer b = *it;
          pieces[count++] = {const_cast<void*>(b.data()), b.size()};
        }
      });
      if (ec) return true;
      const auto sent = send_without_waiting(pieces.data(), count, ec);
      if (ec) return true;
      if (!sent) return false;
      serializer.consume(*sent);
    }
    return true;
  }

  // One sendmsg that never waits: what the socket took (0 after an interruption), nullopt when it
  // has no room now, or `ec` set on an error.
  std::optional<std::size_t> send_without_waiting(iovec* pieces, std::size_t count,
                                                  beast::error_code& ec) {
    msghdr msg{};
    msg.msg_iov = pieces;
    msg.msg_iovlen = count;
    const ssize_t n = ::sendmsg(socket_.native_handle(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    if (errno == EINTR) return 0;
    ec = beast::error_code(errno, boost::system::system_category());
    return 0;
  }

  // The same for an answer whose head is in out_head_ and body in out_body_; `sent` counts what
  // the socket took of the two.
  bool write_plain_now(std::size_t& sent, beast::error_code& ec) {
    const std::size_t total = out_head_.size() + out_body_.size();
    while (sent < total) {
      std::array<iovec, 2> pieces{};
      std::size_t count = 0;
      if (sent < out_head_.size()) {
        pieces[count++] = {out_head_.data() + sent, out_head_.size() - sent};
        pieces[count++] = {out_body_.data(), out_body_.size()};
      } else {
        std::size_t from = sent - out_head_.size();
        pieces[count++] = {out_body_.data() + from, out_body_.size() - from};
      }
      const auto n = send_without_waiting(pieces.data(), count, ec);
      if (ec) return true;
      if (!n) return false;
      sent += *n;
    }
    return true;
  }

  // Hands the socket of a WebSocket upgrade to realtime. The hook only checks the request and
  // moves the descriptor to realtime's own loop, so it runs right here.
  void hand_over() {
    disarm();
    BeastRequest request(std::move(head_->get().base()));
    try {
      app_.realtime().websocket(std::move(socket_), std::move(request));
    } catch (const std::exception& e) {
      std::cerr << "localbase: WebSocket connection failed: " << e.what() << '\n';
    }
  }

  // Stops sending, reads and drops what the client still sends for a while, then closes.
  void drain() {
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    arm(kDrainTime);
    drain_more();
  }
  void drain_more() {
    socket_.async_read_some(net::buffer(scratch_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > kDrainLimit) return self->close();
                              self->drain_more();
                            });
  }

  void close() {
    disarm();
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

  void remove_body_file() {
    if (body_file_.empty()) return;
    std::error_code ec;
    std::filesystem::remove(body_file_, ec);
    body_file_.clear();
  }

  HttpServer& server_;
  HttpServer::Loop& loop_;
  App& app_;
  tcp::socket socket_;
  Clock::time_point deadline_ = Clock::time_point::max();
  // Waiting for the first byte of a request (a new or kept-alive connection), since when.
  bool idle_ = false;
  Clock::time_point idle_since_{};
  beast::flat_buffer buffer_;
  std::string remote_;
  std::string what_;  // method and path, for the log

  std::optional<bhttp::request_parser<bhttp::empty_body>> head_;
  std::optional<bhttp::request_parser<bhttp::string_body>> text_;
  std::optional<bhttp::request_parser<bhttp::file_body>> file_;
  http::Request req_;
  std::unique_ptr<App::LoopRead> read_;
  std::shared_ptr<KeptConnection> kept_;  // the read's connection
  App::BodyPlan plan_;
  std::string body_file_;
  bool keep_alive_ = false;
  bool is_head_ = false;
  bool busy_ = false;  // a request read and not yet answered

  // An answer written without beast's message: its head (kept for its capacity) and body.
  std::string out_head_;
  std::string out_body_;
  std::optional<bhttp::response<bhttp::string_body>> out_text_;
  std::optional<bhttp::response<bhttp::file_body>> out_file_;
  std::optional<bhttp::response<bhttp::empty_body>> out_empty_;
  // Their serializers, which a write that could not finish in place goes on with.
  std::optional<bhttp::serializer<false, bhttp::string_body>> text_serializer_;
  std::optional<bhttp::serializer<false, bhttp::empty_body>> empty_serializer_;
  std::array<char, 16U * 1024U> scratch_{};
  std::size_t drained_ = 0;
};

HttpServer::Loop::~Loop() {
  // The loop has stopped: reads still waiting and idle connections hand their leases back while
  // the reactor that watches their sockets is still there.
  for (auto& weak : sessions) {
    if (auto s = weak.lock()) s->abandon_read();
  }
  reclaim();
}

std::shared_ptr<KeptConnection> HttpServer::Loop::take() {
  while (!idle.empty()) {
    auto kept = std::move(idle.back());
    idle.pop_back();
    // The pending wait reports a connection the server closes; a read that meets one anyway
    // finds it broken and goes to a worker, which reads again.
    if (PQstatus(kept->conn()) == CONNECTION_OK) return kept;
    kept->drop();
  }
  auto lease = pool.try_acquire();
  if (!lease) return nullptr;
  int fd = PQsocket(lease->get());
  auto kept = std::make_shared<KeptConnection>(ctx, std::move(*lease));
  boost::system::error_code ec;
  kept->socket.assign(fd, ec);
  // Not watchable here: a worker reads instead.
  if (ec) return nullptr;
  return kept;
}

void HttpServer::Loop::give_back(std::shared_ptr<KeptConnection> kept) {
  PGconn* c = kept->conn();
  bool sound = PQstatus(c) == CONNECTION_OK && PQtransactionStatus(c) == PQTRANS_IDLE &&
               PQpipelineStatus(c) == PQ_PIPELINE_OFF;
  if (!sound || pool.waiting() > 0) return kept->drop();
  watch(kept);
  idle.push_back(std::move(kept));
}

void HttpServer::Loop::watch(const std::shared_ptr<KeptConnection>& kept) {
  if (kept->waiting) return;
  kept->waiting = true;
  kept->socket.async_wait(net::posix::stream_descriptor::wait_read,
                          [this, kept](beast::error_code ec) {
                            kept->waiting = false;
                            if (!kept->lease) return;  // dropped meanwhile
                            if (kept->reader) return std::shared_ptr(kept->reader)->on_database(ec);
                            if (!ec && pg::still_usable(kept->conn())) return watch(kept);
                            std::erase(idle, kept);
                            kept->drop();
                          });
}

void HttpServer::Loop::reclaim() {
  reclaim_posted = false;
  for (auto& kept : idle) kept->drop();
  idle.clear();
}

HttpServer::HttpServer(App& app, const std::string& address, int port)
    : app_(app),
      loops_([&] {
        int n = app.settings().io_threads;
        // A loop keeps many reads in flight, but while it turns one answer into a response the
        // others it holds wait; with reads built once, a loop per core serves the most (measured
        // on 8 cores, quiet and with half of them busy: 8 loops about 1.5 times 4, 4 ahead of 2).
        if (n <= 0) {
          n = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2U, 8U));
        }
        std::vector<std::unique_ptr<Loop>> loops;
        loops.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) loops.push_back(std::make_unique<Loop>(app.pool()));
        return loops;
      }()),
      acceptor_(loops_.front()->ctx),
      workers_(WorkerPool::Options{
          .max_threads = static_cast<std::size_t>(app.settings().max_workers),
          .max_wait = std::chrono::seconds(app.settings().worker_queue_wait_seconds),
          // A few bodies of the largest size wait at most.
          .max_queued_bytes = 8 * app.settings().max_body_bytes}) {
  // Each connection is a descriptor; take what the system allows.
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
  // Loops keep idle database connections; whoever waits for one gets those back.
  app.pool().on_shortage([this] {
    for (auto& loop : loops_) {
      if (!loop->reclaim_posted.exchange(true)) {
        net::post(loop->ctx, [l = loop.get()] { l->reclaim(); });
      }
    }
  });
  tcp::endpoint ep(net::ip::make_address(address), static_cast<unsigned short>(port));
  acceptor_.open(ep.protocol());
  acceptor_.set_option(net::socket_base::reuse_address(true));
  acceptor_.bind(ep);
  acceptor_.listen(net::socket_base::max_listen_connections);
}

HttpServer::~HttpServer() {
  app_.pool().on_shortage(nullptr);
  stop();
}

void HttpServer::accept_next() {
  Loop& loop = *loops_[next_loop_++ % loops_.size()];
  acceptor_.async_accept(loop.ctx, [this, &loop](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (stopping_ || ec == net::error::operation_aborted) return;
      // Out of descriptors and the like: wait a moment rather than spin.
      auto t =
          std::make_shared<net::steady_timer>(loops_.front()->ctx, std::chrono::milliseconds(50));
      t->async_wait([this, t](beast::error_code) { accept_next(); });
      return;
    }
    boost::system::error_code rec;
    auto remote = socket.remote_endpoint(rec);
    std::string address = rec ? std::string() : remote.address().to_string();
    bool over = active_.load() >= app_.settings().max_connections || !address_opened(address);
    if (over) address.clear();  // nothing was counted for it
    auto session = std::make_shared<Session>(*this, loop, std::move(socket), address);
    net::post(loop.ctx, [&loop, session, over] {
      loop.sessions.push_back(session);
      session->start(over);
    });
    accept_next();
  });
}

bool HttpServer::address_opened(const std::string& address) {
  if (address.empty()) return true;
  std::lock_guard lock(addresses_mu_);
  int& n = per_address_[address];
  if (n >= app_.settings().max_connections_per_address) return false;
  ++n;
  return true;
}

void HttpServer::address_closed(const std::string& address) {
  if (address.empty()) return;
  std::lock_guard lock(addresses_mu_);
  auto it = per_address_.find(address);
  if (it != per_address_.end() && --it->second <= 0) per_address_.erase(it);
}

void HttpServer::sweep(Loop& loop) {
  auto now = Clock::now();
  workers_.expire();
  bool crowded = active_.load() * 100 >=
                 static_cast<long long>(app_.settings().max_connections) * kCrowdedPercent;
  auto& list = loop.sessions;
  for (std::size_t i = 0; i < list.size();) {
    if (auto s = list[i].lock()) {
      s->expire_if_late(now, crowded);
      ++i;
    } else {
      list[i] = std::move(list.back());
      list.pop_back();
    }
  }
  loop.sweep_timer.expires_after(std::chrono::milliseconds(500));
  loop.sweep_timer.async_wait([this, &loop](beast::error_code ec) {
    if (!ec) sweep(loop);
  });
}

void HttpServer::run() {
  accept_next();
  std::vector<net::executor_work_guard<net::io_context::executor_type>> keep;
  for (auto& loop : loops_) {
    keep.push_back(net::make_work_guard(loop->ctx));
    net::post(loop->ctx, [this, l = loop.get()] { sweep(*l); });
  }
  for (std::size_t i = 1; i < loops_.size(); ++i) {
    io_threads_.emplace_back([loop = loops_[i].get()] { loop->ctx.run(); });
  }
  loops_.front()->ctx.run();
  for (auto& t : io_threads_) t.join();
  io_threads_.clear();
}

void HttpServer::stop() {
  if (stopping_.exchange(true)) return;
  net::post(loops_.front()->ctx, [this] {
    boost::system::error_code ec;
    acceptor_.close(ec);
    for (auto& loop : loops_) {
      net::post(loop->ctx, [l = loop.get()] {
        for (auto& weak : l->sessions) {
          if (auto s = weak.lock()) s->end_if_idle();
        }
      });
    }
    finish_stop(Clock::now() + kStopGrace);
  });
}

void HttpServer::finish_stop(Clock::time_point deadline) {
  if (active_.load() == 0 || Clock::now() >= deadline) {
    for (auto& loop : loops_) loop->ctx.stop();
    return;
  }
  auto t = std::make_shared<net::steady_timer>(loops_.front()->ctx, std::chrono::milliseconds(20));
  t->async_wait([this, t, deadline](beast::error_code) { finish_stop(deadline); });
}

}  // namespace localbase::server
