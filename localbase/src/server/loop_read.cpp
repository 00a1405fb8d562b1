/*
 * Runs a read-only REST request on a network loop without blocking. start takes the connection
 * lease, opens the request transaction and asks the REST service to begin the read. send pipes the
 * read's statement, input collects what the database sends once the socket is readable, and go_on
 * hands the result back to the read, which either finishes or yields another statement to send.
 * Any exception on the way becomes the response App::guarded gives, and a missing or broken
 * connection sends the request to a worker instead.
 */
#include "server/loop_read.hpp"

#include "server/rest_statements.hpp"
#include "server/router.hpp"

namespace localbase::server {

App::LoopRead::LoopRead(App& app, const http::Request& req, Connection connection)
    : app_(app), req_(req), connection_(std::move(connection)) {}

App::LoopRead::~LoopRead() = default;

App::LoopRead::Next App::LoopRead::advance() {
  try {
    // read_ is set only once start has begun a stepped read, so every later call continues it.
    return read_ ? go_on() : start();
  } catch (...) {
    // Refusals and failures are answered as App::handle answers them.
    auto failure = std::current_exception();
    // Rethrowing inside guarded lets it map the exception exactly as it does for a request run by
    // a handler.
    answer_ = app_.guarded(req_, [&]() -> http::Response { std::rethrow_exception(failure); });
    return Next::kAnswer;
  }
}

App::LoopRead::Next App::LoopRead::start() {
  lease_ = connection_();
  if (lease_ == nullptr) return Next::kWorker;
  txn_.emplace(lease_->get(), req_, true, lease_->statements());
  rest::RequestContext rc;
  rc.role = req_.role;
  rest::Service::Begun begun = app_.rest().begin_read(req_, rc, lease_->get());
  // begin_read may settle the request with no statement at all; that result is answered at once.
  if (begun.result) return finish(std::move(*begun.result));
  if (!begun.read) return Next::kWorker;
  read_ = std::move(begun.read);
  return send();
}

App::LoopRead::Next App::LoopRead::go_on() {
  bool done = false;
  try {
    rest::PgResult res = in_rest_terms([&] {
      // A failure stored by input is raised here, inside in_rest_terms, so it reaches the read as
      // a REST error.
      if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
      txn_->check_read(results_);
      // check_read sees every result first; the last one is taken as the statement's answer.
      return rest::PgResult(results_.back().release(), &PQclear);
    });
    results_.clear();
    done = read_->answer(res.get());
  } catch (...) {
    read_->fail(std::current_exception());
    done = true;
  }
  if (done) return finish(read_->take_result());
  return send();
}

App::LoopRead::Next App::LoopRead::send() {
  try {
    (void)in_rest_terms([&] {
      in_flight_.emplace(txn_->send_read(read_->sql(), read_->params().values()));
      // The empty result only satisfies in_rest_terms' return type.
      return rest::PgResult(nullptr, &PQclear);
    });
  } catch (...) {
    read_->fail(std::current_exception());
    return finish(read_->take_result());
  }
  return Next::kWait;
}

App::LoopRead::Next App::LoopRead::finish(rest::Result result) {
  http::Response res = app_.finish_rest(*txn_, std::move(result));
  // A connection that broke under the read leaves it to a worker, which reads again.
  if (PQstatus(lease_->get()) == CONNECTION_BAD) return Next::kWorker;
  add_cors(req_, res);
  answer_ = std::move(res);
  return Next::kAnswer;
}

bool App::LoopRead::input() {
  try {
    PGconn* conn = lease_->get();
    // PQconsumeInput returns 0 when the connection failed; that is reported as a pg::Error with
    // SQLSTATE 08006.
    if (PQconsumeInput(conn) == 0) throw pg::Error("08006", PQerrorMessage(conn), "", "");
    // The answer is still incomplete: in_flight_ is kept and the loop waits again.
    if (!in_flight_->collect()) return false;
    results_ = in_flight_->take();
  } catch (...) {
    failure_ = std::current_exception();
  }
  // Cleared on success and on failure alike, so the next send starts a fresh pipeline.
  in_flight_.reset();
  return true;
}

std::unique_ptr<App::LoopRead> App::loop_read(const http::Request& req,
                                              LoopRead::Connection connection) {
  // Only REST paths whose request read_only accepts are stepped on the loop; for anything else
  // this returns nullptr.
  if (route_of(req.path) != Route::kRest || !rest::Service::read_only(req)) return nullptr;
  return std::make_unique<LoopRead>(*this, req, std::move(connection));
}

}  // namespace localbase::server
