/*
 * Tests parse_join, which turns a join payload into a JoinConfig or, when the shape is wrong, an
 * error string. It reads the broadcast, presence, private and postgres_changes settings, keeping
 * each change entry as given for echoing back.
 */
#include "realtime/join_config.hpp"

#include <gtest/gtest.h>

namespace localbase::realtime {
namespace {

using nlohmann::json;

TEST(JoinConfig, ReadsTheCapturedJoin) {
  json payload = json::parse(R"({"config":{
    "broadcast":{"ack":false,"self":false},
    "presence":{"key":"","enabled":false},
    "postgres_changes":[{"event":"UPDATE","schema":"public","table":"profiles","filter":"user_id=eq.u2"},
                        {"event":"*","schema":"public","table":"messages"}],
    "private":false},
   "access_token":"tok"})");
  auto parsed = parse_join(payload);
  ASSERT_TRUE(std::holds_alternative<JoinConfig>(parsed));
  const auto& c = std::get<JoinConfig>(parsed);
  EXPECT_EQ(c.access_token, "tok");
  EXPECT_FALSE(c.broadcast_self);
  EXPECT_FALSE(c.presence_enabled);
  ASSERT_EQ(c.changes.size(), 2U);
  EXPECT_EQ(c.changes[0].event, "UPDATE");
  EXPECT_EQ(c.changes[0].filter, "user_id=eq.u2");
  EXPECT_FALSE(c.changes[1].filter);
  // The reply echoes each entry exactly, plus its id; a missing filter stays missing.
  json echo = c.changes[1].echo;
  EXPECT_FALSE(echo.contains("filter"));
  EXPECT_EQ(echo["id"], c.changes[1].id);
  echo.erase("id");
  EXPECT_EQ(echo, payload["config"]["postgres_changes"][1]);
  // Each change entry gets a positive id, a different one for every entry.
  EXPECT_GT(c.changes[0].id, 0);
  EXPECT_NE(c.changes[0].id, c.changes[1].id);
}

TEST(JoinConfig, LenientLikeTheHostedService) {
  struct Case {
    const char* payload;
    bool self, ack, presence, is_private;
    const char* event;
  } cases[] = {
      {R"({"config":{"broadcast":{"self":true},"presence":{"enabled":false}}})", true, false, false,
       false, nullptr},
      {R"({"config":{"broadcast":{"self":"true","ack":"t"},"presence":{"enabled":"false"}}})", true,
       true, false, false, nullptr},
      {R"({"config":{"presence":{"key":"u1","enabled":true},"private":"false"}})", false, false,
       true, false, nullptr},
      // Without the enabled flag (older clients) presence stays on.
      {R"({"config":{"presence":{"key":"u1"}}})", false, false, true, false, nullptr},
      {R"({"config":{"presence":{"key":"u1","enabled":null}}})", false, false, true, false,
       nullptr},
      {R"({"config":{"private":true}})", false, false, true, true, nullptr},
      {R"({})", false, false, true, false, nullptr},
      {R"({"config":{"postgres_changes":[{"event":"insert","table":"t"}]}})", false, false, true,
       false, "INSERT"},
      {R"({"config":{"postgres_changes":[{"event":"TRUNCATE","table":"t"}]}})", false, false, true,
       false, "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    auto parsed = parse_join(json::parse(c.payload));
    ASSERT_TRUE(std::holds_alternative<JoinConfig>(parsed));
    const auto& j = std::get<JoinConfig>(parsed);
    EXPECT_EQ(j.broadcast_self, c.self);
    EXPECT_EQ(j.broadcast_ack, c.ack);
    EXPECT_EQ(j.presence_enabled, c.presence);
    EXPECT_EQ(j.is_private, c.is_private);
    if (c.event != nullptr) {
      ASSERT_EQ(j.changes.size(), 1U);
      EXPECT_EQ(j.changes[0].event, c.event);
      EXPECT_EQ(j.changes[0].schema, "public");
    }
  }
  // A payload, config or postgres_changes of the wrong JSON type, or a change entry that is not an
  // object, yields the error alternative.
  for (const char* bad : {R"([])", R"({"config":[]})", R"({"config":{"postgres_changes":{}}})",
                          R"({"config":{"postgres_changes":[1]}})"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(std::holds_alternative<std::string>(parse_join(json::parse(bad))));
  }
}

}  // namespace
}  // namespace localbase::realtime
