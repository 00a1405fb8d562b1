#include "server/loop_read.hpp"

#include "server/rest_statements.hpp"
#include "server/router.hpp"

namespace localbase::server {
namespace {

// Ends a replay pass once its next statement is on its way; not a failure, so nothing on the
// way out (the REST service's error handling included) takes it for one.
struct StatementSent {};

void keep(PGresult* /*owned by the read*/) {}

}  // namespace

// The statements of one pass: answered ones are handed out again (the read keeps owning them),
// the first unanswered one is sent.
class App::LoopRead::Replay : public rest::Executor {
 public:
  explicit Replay(LoopRead& read) : read_(read) {}

  [[nodiscard]] rest::PgResult run(const std::string& sql, const rest::Params& params) override {
    auto& answered = read_.answered_;
    if (next_ < answered.size()) {
      Answered& a = answered[next_];
      if (a.sql == sql && a.params == params.values()) {
        ++next_;
        return in_rest_terms([&] {
          if (a.failure) std::rethrow_exception(a.failure);
          read_.txn_->check_read(a.results);
          return rest::PgResult(a.results.back().get(), &keep);
        });
      }
      // The schema cache changed between passes: what follows is another read.
      answered.resize(next_);
    }
    (void)in_rest_terms([&] {
      read_.in_flight_.emplace(InFlight{{sql, params.values(), {}, nullptr},
                                        read_.txn_->send_read(sql, params.values())});
      return rest::PgResult(nullptr, &keep);
    });
    throw StatementSent{};
  }
  [[nodiscard]] PGconn* connection() const override { return read_.lease_->get(); }

 private:
  LoopRead& read_;
  std::size_t next_ = 0;
};

App::LoopRead::Next App::LoopRead::advance() {
  bool answered = false;
  bool sent = false;
  http::Response res = app_.guarded(req_, [&]() -> http::Response {
    if (lease_ == nullptr) {
      lease_ = connection_();
      if (lease_ == nullptr) return {};
      txn_.emplace(lease_->get(), req_, true, lease_->statements());
    }
    Replay db(*this);
    http::Response first;
    try {
      first = app_.answer_rest(req_, *txn_, db);
    } catch (const StatementSent&) {
      sent = true;
      return {};
    }
    // A connection that broke under the read leaves it to a worker, which reads again.
    if (PQstatus(lease_->get()) == CONNECTION_BAD) return {};
    answered = true;
    return first;
  });
  if (sent) return Next::kWait;
  if (!answered && res.status < 400) return Next::kWorker;
  answer_ = std::move(res);
  return Next::kAnswer;
}

bool App::LoopRead::input() {
  InFlight& f = *in_flight_;
  try {
    PGconn* conn = lease_->get();
    if (PQconsumeInput(conn) == 0) throw pg::Error("08006", PQerrorMessage(conn), "", "");
    if (!f.answers.collect()) return false;
    f.statement.results = f.answers.take();
  } catch (...) {
    f.statement.failure = std::current_exception();
  }
  answered_.push_back(std::move(f.statement));
  in_flight_.reset();
  return true;
}

std::unique_ptr<App::LoopRead> App::loop_read(const http::Request& req,
                                              LoopRead::Connection connection) {
  if (route_of(req.path) != Route::kRest || !rest::Service::read_only(req)) return nullptr;
  return std::make_unique<LoopRead>(*this, req, std::move(connection));
}

}  // namespace localbase::server
