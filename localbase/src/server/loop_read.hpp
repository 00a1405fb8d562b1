#pragma once

// A REST read driven by a network loop (App::loop_read): the REST service builds the read once and
// hands out its statement; the loop sends it with the request's settings, watches the
// connection, and hands the answer back to the same read, which turns it into the response.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "server/app.hpp"

namespace localbase::server {

class App::LoopRead {
 public:
  // The connection the read runs on, asked for once: nullptr when none is free now. Throws
  // pg::Error when the database cannot be reached. The lease must outlive the read.
  using Connection = std::function<const pg::Lease*()>;
  LoopRead(App& app, const http::Request& req, Connection connection);
  ~LoopRead();
  LoopRead(const LoopRead&) = delete;
  LoopRead& operator=(const LoopRead&) = delete;

  enum class Next {
    kAnswer,  // take_answer() holds the response
    kWait,    // wait until the connection's socket is readable, then input()
    kWorker,  // no connection free now, or it broke: hand the request to App::handle
  };
  // Runs the read as far as the answers in hand allow. The loop's thread; never waits, never
  // throws.
  Next advance();
  // Takes what the database sent; true once the statement's answer is complete (then
  // advance()). Never waits, never throws.
  bool input();
  http::Response take_answer() { return std::move(answer_); }

 private:
  Next start();
  Next go_on();
  Next send();
  Next finish(rest::Result result);

  App& app_;
  const http::Request& req_;
  Connection connection_;
  const pg::Lease* lease_ = nullptr;
  std::optional<RequestTransaction> txn_;
  std::unique_ptr<rest::Service::SteppedRead> read_;
  std::optional<pg::PipelineAnswers> in_flight_;
  // What came back for the statement sent: its results, or the failure to collect them.
  std::vector<pg::ResultPtr> results_;
  std::exception_ptr failure_;
  http::Response answer_;
};

}  // namespace localbase::server
