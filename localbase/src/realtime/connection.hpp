#pragma once

// One client WebSocket: reads frames, runs the channel protocol, and writes what the hub and
// the change feed queue for it. Protocol work runs on the connection's strand of the service's
// I/O threads, so no thread waits on a client; the Sink methods may be called from any thread.
//
// A join whose token names a session, of a private channel or with row-change bindings is
// checked on the service's Authorizer and finished on the strand when the answer is back.
//
// When the socket closes, fails, stays silent past the heartbeat timeout or falls too far
// behind (in messages, bytes or the age of the oldest unsent one), the connection drops at once
// everything it holds: channels, row-change subscriptions and presence (the other members get
// the leave). The object goes when its last handler has run.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "realtime/channel.hpp"
#include "realtime/protocol.hpp"
#include "realtime/service.hpp"

namespace localbase::realtime {

class Connection : public Sink, public std::enable_shared_from_this<Connection> {
 public:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

  // Counted against `address` by the service already; the connection gives the count back.
  Connection(Service& service, Strand strand, Serializer serializer, Identity apikey,
             std::string address);
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Takes the socket (on the strand's io_context) and answers the upgrade. Any thread; returns
  // at once.
  void start(boost::asio::ip::tcp::socket socket, BeastRequest request);

  void send_message(const Message& message) override;
  void send_broadcast(const BinaryBroadcast& broadcast) override;
  void send_push(const std::string& topic, const std::string& event,
                 const std::string& payload_json) override;
  void revoke(const ChannelPtr& channel, const std::string& why) override;

 private:
  using Clock = std::chrono::steady_clock;
  using WebSocket = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;

  struct Out {
    std::string data;
    bool binary = false;
    Clock::time_point queued;
  };
  // What a join's database check found.
  struct JoinCheck {
    std::optional<Grants> grants;  // nullopt: the session has ended
    std::vector<ChangeBinding> accepted;
    std::string failure;  // the first binding refused, if any
  };

  void enqueue(std::string data, bool binary);
  // True when what waits for the client is past a bound. Under mu_.
  [[nodiscard]] bool backlog_too_large(Clock::time_point now) const;
  void write_next();
  void read_next();
  void on_frame();
  // Ends the connection and releases what it holds. Strand only; safe to call more than once.
  void shut_down();
  void schedule_expiry_check();

  void handle(Message& m);
  void handle_broadcast(const BinaryBroadcast& b);
  void join(Message& m);
  void joined(const Message& m, JoinConfig config, Identity id, const std::string& key,
              const JoinCheck& check);
  void finish_join(const Message& m, JoinConfig config, Identity id, const std::string& key,
                   Grants grants, std::vector<ChangeBinding> accepted, const std::string& failure);
  bool still_pending(const Message& m);
  void leave(const ChannelPtr& ch, const Message& m);
  void presence(const ChannelPtr& ch, const Message& m);
  void access_token(const ChannelPtr& ch, const Message& m);
  void token_checked(const ChannelPtr& ch, Identity id, std::optional<Grants> grants);
  void close_channel(const ChannelPtr& ch, const std::string& extension, const std::string& why);
  void drop(const ChannelPtr& ch);
  void drop_and_close(const ChannelPtr& ch);

  void reply(const Message& to, const std::string& status, nlohmann::json response);
  void bad_frame(const std::string& reason);
  ChannelPtr channel_for(const std::string& topic, const std::optional<std::string>& join_ref);

  Service& service_;
  Strand strand_;
  Serializer serializer_;
  Identity apikey_;
  std::string address_;

  // Strand only.
  BeastRequest request_;
  std::optional<WebSocket> ws_;
  std::optional<boost::asio::steady_timer> expiry_timer_;
  boost::beast::flat_buffer buffer_;
  std::map<std::string, ChannelPtr> channels_;  // by topic
  std::map<std::string, std::string> pending_;  // joins being checked: topic -> join_ref
  std::deque<Clock::time_point> recent_joins_;
  std::map<const Channel*, std::deque<Clock::time_point>> recent_presence_;
  int bad_frames_ = 0;
  bool done_ = false;
  Out writing_;

  // Shared with other threads.
  std::mutex mu_;
  bool closed_ = false;
  bool write_scheduled_ = false;
  std::deque<Out> queue_;
  // Bytes queued or being written, and when the message being written was queued.
  std::size_t queued_bytes_ = 0;
  std::optional<Clock::time_point> writing_since_;
};

}  // namespace localbase::realtime
