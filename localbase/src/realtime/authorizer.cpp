/*
 * Runs the realtime service's database checks off its I/O threads, and holds the query that reads
 * a channel's grants. post adds a job to a queue under mu_. Each thread waits on cv_, takes the
 * oldest job and runs it on a connection it owns. stop wakes every thread, joins them and refuses
 * what is left. A job's bytes count against the byte bound only while it waits.
 */
#include "realtime/authorizer.hpp"

#include <iostream>

#include "core/crypto.hpp"
#include "core/pg.hpp"

namespace localbase::realtime {

namespace {

const std::string kBegin = "BEGIN";
const std::string kRollback = "ROLLBACK";
// The probes the grants leave behind go with the rollback.
const std::string kGrants =
    "SELECT live, broadcast_read, broadcast_write, presence_read, presence_write"
    " FROM localbase.channel_grants($1, $2::boolean, $3, $4, nullif($5, '')::uuid,"
    " nullif($6, '')::uuid)";
const std::vector<std::string> kNoParams;

// A NULL arrives as an empty string and so reads as false.
bool is_true(const PGresult* r, int col) { return PQgetvalue(r, 0, col)[0] == 't'; }

}  // namespace

std::optional<Grants> channel_grants(PGconn* conn, const std::string& name, bool is_private,
                                     const Identity& id) {
  bool has_session = !id.session_id.empty();
  // A token that names its session in another form cannot be checked, so it is not honoured.
  if (has_session && (!crypto::is_uuid(id.session_id) || !crypto::is_uuid(id.sub))) {
    return std::nullopt;
  }
  // A public channel asked about without a session needs no query and gets a default Grants.
  if (!has_session && !is_private) return Grants{};
  std::vector<std::string> params = {
      name,           is_private ? "true" : "false",    id.role,
      id.claims_json, has_session ? id.session_id : "", has_session ? id.sub : ""};
  // BEGIN, the grants query and ROLLBACK go in one pipeline, so results[1] is the grants row.
  auto results =
      pg::pipeline(conn, {{kBegin, kNoParams}, {kGrants, params}, {kRollback, kNoParams}});
  const PGresult* r = results[1].get();
  if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != 1) {
    pg::Error e = pg::error_of(conn, r);
    // A failed statement skips the pipeline's ROLLBACK and leaves the transaction open.
    if (PQtransactionStatus(conn) != PQTRANS_IDLE) PQclear(PQexec(conn, "ROLLBACK"));
    throw e;
  }
  // A false `live` column refuses the join outright.
  if (!is_true(r, 0)) return std::nullopt;
  return Grants{is_true(r, 1), is_true(r, 2), is_true(r, 3), is_true(r, 4)};
}

Authorizer::Authorizer(std::string conninfo, Options options)
    : conninfo_(std::move(conninfo)), options_(options) {}

Authorizer::~Authorizer() { stop(); }

void Authorizer::start() {
  // A second start while threads run does nothing; at least one thread runs even if the options
  // ask for none.
  if (!threads_.empty()) return;
  stopping_ = false;
  for (unsigned i = 0; i < std::max(1U, options_.threads); ++i) {
    threads_.emplace_back([this] { run(); });
  }
}

void Authorizer::stop() {
  {
    std::lock_guard lock(mu_);
    // Setting this under the lock means no thread between its predicate check and its wait can
    // miss it.
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
  std::deque<Job> left;
  {
    std::lock_guard lock(mu_);
    left.swap(jobs_);
    bytes_ = 0;
  }
  // The refusals run after the lock is released, on the stopping thread.
  for (auto& job : left) job.refused();
}

bool Authorizer::post(std::size_t bytes, Work work, Refused refused) {
  {
    std::lock_guard lock(mu_);
    if (stopping_ || jobs_.size() >= options_.max_jobs || bytes_ + bytes > options_.max_bytes) {
      return false;
    }
    bytes_ += bytes;
    jobs_.push_back(
        Job{bytes, std::chrono::steady_clock::now(), std::move(work), std::move(refused)});
  }
  cv_.notify_one();
  return true;
}

void Authorizer::run() {
  PGconn* conn = nullptr;
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    if (stopping_) break;
    // The byte bound is freed when a job leaves the queue, not when it finishes.
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    bytes_ -= job.bytes;
    lock.unlock();
    bool done = false;
    // A job that waited past max_wait is refused without touching the database.
    if (std::chrono::steady_clock::now() - job.queued <= options_.max_wait) {
      try {
        // Each thread connects lazily and reconnects once its connection has gone bad; a failed
        // connect refuses only this job.
        if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
          if (conn != nullptr) PQfinish(conn);
          conn = nullptr;
          conn = PQconnectdb(conninfo_.c_str());
          if (PQstatus(conn) != CONNECTION_OK) {
            throw pg::Error("08006", PQerrorMessage(conn), "", "");
          }
        }
        job.work(conn);
        done = true;
      } catch (const std::exception& e) {
        std::cerr << "localbase realtime: a channel check failed: " << e.what() << '\n';
      }
    }
    if (!done) job.refused();
    lock.lock();
  }
  lock.unlock();
  if (conn != nullptr) PQfinish(conn);
}

}  // namespace localbase::realtime
