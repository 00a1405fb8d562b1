// The query shapes the front end sends, against the project's real schema (platform objects
// and migrations): every one must be understood, and refusals must carry their ERR_ codes.

#include <gtest/gtest.h>

#include "db_harness.hpp"
#include "rest/errors.hpp"

namespace localbase::rest::testing {
namespace {

// Expands to a bare if statement, so it belongs as the first statement of a test body. When the
// project database is not available, GTEST_SKIP returns from the test and reports it as skipped
// rather than failed.
#define REQUIRE_PROJECT_DB()                                                         \
  if (!Db::project().available()) {                                                  \
    GTEST_SKIP() << "REST_TEST_PROJECT_DATABASE_URL is not set (no migrations yet)"; \
  }

const char* kMe = "5e5e5e5e-0000-4000-8000-00000000000a";
const char* kOther = "5e5e5e5e-0000-4000-8000-00000000000b";
const char* kConv = "5e5e5e5e-0000-4000-8000-0000000000c0";

// Replaces every occurrence of the words ME, OTHER and CONV with their ids, in that order, even
// inside longer words. For example, "user_id=in.(ME,OTHER)" becomes "user_id=in.(kMe,kOther)".
// After each replacement the search resumes at the start of the inserted id, which ends only
// because no id contains a placeholder word.
std::string with_ids(std::string text) {
  for (const auto& [key, value] : {std::pair{"ME", kMe}, {"OTHER", kOther}, {"CONV", kConv}}) {
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
      text.replace(at, std::string(key).size(), value);
    }
  }
  return text;
}

// Every read here is expected to pass parsing and schema lookup for kMe, whatever rows it finds.
// Success means 200 and a JSON array, even an empty one.
TEST(RestProjectSchema, FrontEndReadsAreUnderstood) {
  REQUIRE_PROJECT_DB();
  const char* reads[] = {
      "/profiles?select=user_id,username,display_name,avatar_url,status_message,presence_state,"
      "show_read_receipts,allow_dms_from_strangers,is_admin,locale&user_id=eq.ME",
      "/profiles?select=presence_state,status_message&user_id=eq.OTHER",
      "/profiles?select=user_id,username,display_name,avatar_url&user_id=in.(ME,OTHER)",
      "/profiles?select=user_id,username,display_name,avatar_url&username=ilike.al%25"
      "&user_id=neq.ME&limit=10",
      "/profiles?select=user_id,username,display_name,is_admin,banned,blocked_from_inviting,"
      "created_at&order=created_at.desc",
      "/devices?select=id,name,platform,public_key,last_seen_at&user_id=eq.ME"
      "&order=last_seen_at.desc",
      "/devices?select=last_seen_at&user_id=eq.OTHER&order=last_seen_at.desc&limit=1",
      "/devices?select=id,user_id,public_key&user_id=in.(ME,OTHER)",
      "/conversations?select=id,type,name,avatar_url,created_at&id=in.(CONV)",
      "/conversations?select=active_key_version&id=eq.CONV",
      "/conversations?select=id,type,name,created_at&order=created_at.desc",
      "/conversation_members?select=conversation_id,role,accepted,archived,muted_until"
      "&user_id=eq.ME",
      "/conversation_members?select=conversation_id,user_id,role,accepted"
      "&conversation_id=in.(CONV)",
      "/conversation_members?select=conversation_id&user_id=eq.ME&accepted=eq.true",
      "/conversation_keys?select=encrypted_key,nonce,sender_device_id&conversation_id=eq.CONV"
      "&recipient_device_id=eq.OTHER&key_version=eq.1",
      "/messages?select=id,conversation_id,sender_id,sender_device_id,reply_to_id,edited_at,"
      "deleted_at,created_at,ciphertext,nonce,key_version&conversation_id=eq.CONV"
      "&order=created_at.desc&limit=100",
      "/messages?select=conversation_id,created_at&conversation_id=in.(CONV)"
      "&order=created_at.desc&limit=5000",
      "/message_reads?select=message_id&user_id=eq.OTHER&message_id=in.(CONV)",
      "/message_deliveries?select=message_id,user_id,delivered_at&user_id=neq.ME"
      "&message_id=in.(CONV)",
      "/message_reactions?select=message_id,user_id,emoji,created_at&message_id=in.(CONV)",
      "/friendships?select=user_lo,user_hi,status,requested_by,created_at,accepted_at"
      "&order=created_at.desc",
      "/link_previews?select=url,title,description,image_url,site_name,ok,fetched_at"
      "&url=eq.https://example.com/a?b=c",
      "/invites?select=code,created_by,uses_limit,uses_count,expires_at,disabled,created_at"
      "&order=created_at.desc",
      "/admin_settings?select=key,value,updated_at&order=key.asc",
      "/admin_audit_log?select=id,actor_id,action,target_type,target_id,metadata,created_at"
      "&order=created_at.desc&limit=50",
  };
  for (const char* target : reads) {
    SCOPED_TRACE(target);
    // The placeholders are replaced in the whole target, so ids land in filters such as eq.ME and
    // in lists such as in.(ME,OTHER).
    Reply r = Db::project().request(user(kMe), "GET", with_ids(target));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(r.json().is_array()) << r.body;
  }
  // Counting reads are sent as HEAD with count=exact. The answer has no rows, so the total after
  // the slash must be 0 with no range before it.
  for (const char* target : {"/conversation_keys?select=recipient_device_id"
                             "&conversation_id=eq.CONV&key_version=eq.1",
                             "/messages?select=id&conversation_id=eq.CONV"
                             "&created_at=gt.1970-01-01T00:00:00.000Z&sender_id=neq.ME"}) {
    SCOPED_TRACE(target);
    Reply r =
        Db::project().request(user(kMe), "HEAD", with_ids(target), "", {{"prefer", "count=exact"}});
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-range"), "*/0");
  }
}

// Each call is expected to be refused by the procedure itself. The refusal must carry an ERR_ code
// in its body and leave the request uncommitted.
TEST(RestProjectSchema, ProcedureRefusalsCarryErrCodes) {
  REQUIRE_PROJECT_DB();
  const std::pair<const char*, const char*> calls[] = {
      {"/rpc/create_dm", R"({"target_user_id":"ME"})"},
      {"/rpc/accept_dm", R"({"conversation_id":"CONV"})"},
      {"/rpc/send_friend_request", R"({"target_user_id":"ME"})"},
  };
  for (const auto& [target, body] : calls) {
    SCOPED_TRACE(target);
    // Only the body gets its placeholders replaced; these targets contain none.
    Reply r = Db::project().request(user(kMe), "POST", target, with_ids(body));
    // The status follows the SQLSTATE the procedure raises (P0002 is a 500 on the hosted
    // platform too); the ERR_ code must reach the client either way.
    EXPECT_GE(r.status, 400) << r.body;
    // The status is derived from the SQLSTATE the error body reports, so the test holds whichever
    // code each procedure raises.
    EXPECT_EQ(r.status, status_for_sqlstate(r.json().value("code", ""), true)) << r.body;
    EXPECT_NE(r.body.find("ERR_"), std::string::npos) << r.body;
    EXPECT_FALSE(r.commit);
  }
  // An anonymous caller must be turned away as a client error, never a server error.
  Reply anon_call = Db::project().request(anon(), "POST", "/rpc/create_dm",
                                          with_ids(R"({"target_user_id":"OTHER"})"));
  EXPECT_GE(anon_call.status, 400) << anon_call.body;
  EXPECT_LT(anon_call.status, 500) << anon_call.body;
}

// A message whose sender_id is not the caller, and a message_reads row whose message_id is a
// conversation id, must both be refused with a 4xx rather than crash the request.
TEST(RestProjectSchema, WritesOutsideThePoliciesAreRefused) {
  REQUIRE_PROJECT_DB();
  Reply forged = Db::project().request(
      user(kMe), "POST", "/messages",
      with_ids(R"({"conversation_id":"CONV","sender_id":"OTHER","ciphertext":"\\x00",)"
               R"("nonce":"\\x00","key_version":1})"));
  EXPECT_GE(forged.status, 400) << forged.body;
  EXPECT_LT(forged.status, 500) << forged.body;
  Reply reads =
      Db::project().request(user(kMe), "POST", "/message_reads?on_conflict=message_id,user_id",
                            with_ids(R"([{"message_id":"CONV","user_id":"ME"}])"),
                            {{"prefer", "resolution=ignore-duplicates"}});
  EXPECT_GE(reads.status, 400) << reads.body;
  EXPECT_LT(reads.status, 500) << reads.body;
}

}  // namespace
}  // namespace localbase::rest::testing
