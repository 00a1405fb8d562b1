#pragma once

// One client WebSocket: reads frames, runs the channel protocol, and writes what the hub and
// the change feed queue for it. All protocol work happens on the connection's own thread (its
// io_context); the Sink methods may be called from any thread.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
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
  Connection(Service& service, Serializer serializer, Identity apikey);

  // Accepts the upgrade and serves until the socket closes. Calling thread only.
  void run(boost::asio::ip::tcp::socket&& socket, BeastRequest&& request);

  void send_message(const Message& message) override;
  void send_broadcast(const BinaryBroadcast& broadcast) override;

 private:
  using Clock = std::chrono::steady_clock;
  using WebSocket = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;

  struct Out {
    std::string data;
    bool binary = false;
  };

  void enqueue(std::string data, bool binary);
  void write_next();
  void read_next();
  void on_frame();
  void abort();
  void schedule_expiry_check();

  void handle(Message& m);
  void handle_broadcast(const BinaryBroadcast& b);
  void join(Message& m);
  void leave(const ChannelPtr& ch, const Message& m);
  void presence(const ChannelPtr& ch, const Message& m);
  void access_token(const ChannelPtr& ch, const Message& m);
  void close_channel(const ChannelPtr& ch, const std::string& extension, const std::string& why);
  void drop(const ChannelPtr& ch);
  void drop_and_close(const ChannelPtr& ch);

  void reply(const Message& to, const std::string& status, nlohmann::json response);
  void bad_frame(const std::string& reason);
  ChannelPtr channel_for(const std::string& topic, const std::optional<std::string>& join_ref);

  Service& service_;
  Serializer serializer_;
  Identity apikey_;

  // Connection thread only.
  std::optional<WebSocket> ws_;
  std::optional<boost::asio::steady_timer> expiry_timer_;
  boost::beast::flat_buffer buffer_;
  std::map<std::string, ChannelPtr> channels_;  // by topic
  std::deque<Clock::time_point> recent_joins_;
  std::map<const Channel*, std::deque<Clock::time_point>> recent_presence_;
  int bad_frames_ = 0;
  Out writing_;

  // Shared with other threads.
  std::mutex mu_;
  boost::asio::io_context* ioc_ = nullptr;
  bool closed_ = false;
  bool write_scheduled_ = false;
  bool overflowed_ = false;
  std::deque<Out> queue_;
};

}  // namespace localbase::realtime
