#pragma once

// A REST read driven by a network loop (App::loop_read). The REST handler is plain code that asks
// for its statements' results one at a time; here each pass replays it with the answers so far,
// and the first statement without an answer is sent and ends the pass. A read takes one
// statement, rarely two, and building its SQL costs little next to a round trip.

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "server/app.hpp"

namespace localbase::server {

class App::LoopRead {
 public:
  LoopRead(App& app, const http::Request& req) : app_(app), req_(req) {}

  enum class Next {
    kAnswer,  // take_answer() holds the response
    kWait,    // wait until socket() is readable, then input()
    kWorker,  // no connection free now, or it broke: hand the request to App::handle
  };
  // Runs the read as far as the answers in hand allow. The loop's thread; never waits.
  Next advance();
  // Takes what the database sent; true once the statement's answer is complete (then
  // advance()). Never waits, never throws.
  bool input();
  [[nodiscard]] int socket() const { return PQsocket(lease_->get()); }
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
  std::optional<pg::Lease> lease_;
  std::optional<RequestTransaction> txn_;
  std::vector<Answered> answered_;
  std::optional<InFlight> in_flight_;
  http::Response answer_;
};

}  // namespace localbase::server
