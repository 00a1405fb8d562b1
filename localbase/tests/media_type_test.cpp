/*
 * Tests parse_media_type, renders_inert and server::headers_writable, which together decide which
 * content types an object may carry and which header values the server writes.
 */
#include "storage/media_type.hpp"

#include <gtest/gtest.h>

#include "server/http_server.hpp"

namespace localbase {
namespace {

TEST(MediaType, IsValidOnlyAsAWhole) {
  struct Case {
    const char* text;
    const char* essence;  // nullptr: refused
  };
  // A type parses only if every part does: the essence is trimmed and lowercased, and each
  // parameter must be a token=value or a closed quoted string. One control character, non-ASCII
  // byte, missing value or stray text refuses the whole input.
  const Case cases[] = {
      {"image/jpeg", "image/jpeg"},
      {"  Image/WebP ", "image/webp"},
      {"text/plain;charset=UTF-8", "text/plain"},
      {"text/plain; charset=\"utf-8\"; format=flowed", "text/plain"},
      {"application/octet-stream;", "application/octet-stream"},
      {"a/b; q=\"with \\\"escaped\\\" quote\"", "a/b"},
      // What once passed as an image because only the text before ';' was read.
      {"image/jpeg;x=,text/html", nullptr},
      {"image/jpeg\nX-Injected: 1", nullptr},
      {"image/jpeg\r\n", nullptr},
      {"image/jpeg; name=\xc3\xa9", nullptr},
      {"image/jpeg; a=\"b", nullptr},
      {"image/jpeg; a", nullptr},
      {"image/jpeg a", nullptr},
      {"image/", nullptr},
      {"/jpeg", nullptr},
      {"image", nullptr},
      {"", nullptr},
      {"text/html, image/png", nullptr},
  };
  for (const auto& c : cases) {
    auto m = storage::parse_media_type(c.text);
    if (c.essence == nullptr) {
      EXPECT_FALSE(m) << c.text;
    } else {
      ASSERT_TRUE(m) << c.text;
      EXPECT_EQ(m->essence, c.essence) << c.text;
    }
  }
}

// Only the plain image, audio, video, text and octet-stream types listed count as inert. Markup,
// SVG, XML, script, PDF and CSS do not count as inert, so they are not shown inline.
TEST(MediaType, OnlyInertTypesShowInline) {
  for (const char* inert : {"image/png", "image/webp", "audio/ogg", "video/webm", "text/plain",
                            "application/octet-stream"}) {
    EXPECT_TRUE(storage::renders_inert(inert)) << inert;
  }
  for (const char* active : {"text/html", "image/svg+xml", "application/xhtml+xml", "text/xml",
                             "application/javascript", "application/pdf", "text/css"}) {
    EXPECT_FALSE(storage::renders_inert(active)) << active;
  }
}

TEST(AnswerHeaders, OnlyPlainValuesAreWritten) {
  // A tab is allowed inside a value. The loops below show that CR, LF, NUL and DEL are not, and
  // that a header name may not be empty or hold a space, colon or newline.
  EXPECT_TRUE(server::headers_writable({{"content-type", "text/plain; charset=utf-8"},
                                        {"content-disposition", "attachment; filename=\"a b\""},
                                        {"x-tab", "a\tb"}}));
  for (const std::string& bad : {std::string("a\r\nx: y"), std::string("a\nb"), std::string("a\rb"),
                                 std::string("a\0b", 3), std::string("a\x7f")}) {
    EXPECT_FALSE(server::headers_writable({{"x-value", bad}})) << bad;
  }
  for (const char* name : {"", "a b", "a:b", "a\n"}) {
    EXPECT_FALSE(server::headers_writable({{name, "v"}})) << name;
  }
}

}  // namespace
}  // namespace localbase
