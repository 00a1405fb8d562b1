// Batches of prepared statements on a real connection: what the REST reads on the network loop
// and every request's settings travel through.

#include <gtest/gtest.h>

#include "core/pg.hpp"
#include "rest/tests/db_harness.hpp"

namespace localbase::rest::testing {
namespace {

ExecStatusType status_of(const pg::ResultPtr& r) { return PQresultStatus(r.get()); }

// A text that does not prepare answers its error in place of its result, is not kept as
// prepared, and the rest of the batch comes back aborted; the texts that did prepare run prepared
// from then on, and the failed one is tried afresh.
TEST(Pipeline, AFailedPreparationAnswersInPlaceAndIsForgotten) {
  REQUIRE_DB();
  PGconn* conn = Db::get().conn();
  pg::StatementCache cache;
  const std::string good = "SELECT $1::int + 1";
  const std::string bad = "SELECT no_such_function($1)";
  const std::string after = "SELECT 2";
  const std::vector<std::string> one = {"1"};
  const std::vector<std::string> none;

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto results = pg::pipeline(conn, {{good, one}, {bad, one}, {after, none}}, &cache);
    ASSERT_EQ(results.size(), 3U);
    ASSERT_EQ(status_of(results[0]), PGRES_TUPLES_OK);
    EXPECT_STREQ(PQgetvalue(results[0].get(), 0, 0), "2");
    ASSERT_EQ(status_of(results[1]), PGRES_FATAL_ERROR);
    EXPECT_STREQ(PQresultErrorField(results[1].get(), PG_DIAG_SQLSTATE), "42883");
    EXPECT_EQ(status_of(results[2]), PGRES_PIPELINE_ABORTED);
    EXPECT_NE(cache.find(good), nullptr);
    EXPECT_EQ(cache.find(bad), nullptr);
  }
  // The connection is fit for the next batch.
  auto results = pg::pipeline(conn, {{good, one}, {after, none}}, &cache);
  ASSERT_EQ(status_of(results[1]), PGRES_TUPLES_OK);
  EXPECT_STREQ(PQgetvalue(results[0].get(), 0, 0), "2");
  EXPECT_EQ(PQpipelineStatus(conn), PQ_PIPELINE_OFF);
  EXPECT_EQ(PQtransactionStatus(conn), PQTRANS_IDLE);
}

}  // namespace
}  // namespace localbase::rest::testing
