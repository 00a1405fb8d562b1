#pragma once

// A REST read driven by a network loop (App::loop_read). The REST handler is plain code that asks
// for its statements' results one at a time; here each pass replays it with the answers so far,
// and the first statement without an answer is sent and ends the pass. A read takes one
// statement, rarely two, and building its SQL costs little next to a round trip.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server/app.hpp"

namespace localbase::server {

class App::LoopRead {
 public:
  // The connection the read runs on, asked for once: nullptr when none is free now. Throws
  // pg::Error when the database cannot be reached. The lease must outlive the read.
  using Connection = std::function<const pg::Lease*()>;
  LoopRead(App& app, const http::Request& req, Connection connection)
      : app_(app), req_(req), connection_(std::move(connection)) {}

  enum class Next {
    kAnswer,  // take_answer() holds the response
    kWait,    // wait until the connection's socket is readable, then input()
    kWorker,  // no connection free now, or it broke: hand the request to App::handle
  };
  // Runs the read as far as the answers in hand allow. The loop's thread; never waits.
  Next advance();
  // Takes what the database sent; true once the statement's answer is complete (then
  // advance()). Never waits, never throws.
  bool input();
  http::Response take_answer() { return std::move(answer_); }

 private:
  class Replay;
  // One statement of the read and what came back: the results, or the failure to collect them.
  struct Answered {
    std::string sql;
    std::vector<std::string> params;
    std::vector<pg::ResultPtr> results;
    std::exception_ptr failure;
  };
  struct InFlight {
    Answered statement;
    pg::PipelineAnswers answers;
  };

  App& app_;
  const http::Request& req_;
  Connection connection_;
  const pg::Lease* lease_ = nullptr;
  std::optional<RequestTransaction> txn_;
  std::vector<Answered> answered_;
  std::optional<InFlight> in_flight_;
  http::Response answer_;
};

}  // namespace localbase::server
