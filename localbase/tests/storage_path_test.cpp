/*
 * Checks the storage layer's input guards: which object names are accepted, and that a bucket and
 * version pair resolves only to a file directly inside the bucket's folder under the root. It also
 * checks how a request path splits into bucket and remainder, and how multipart upload bodies are
 * parsed or refused.
 */
#include <gtest/gtest.h>

#include "storage/multipart.hpp"
#include "storage/object_path.hpp"

namespace localbase::storage {
namespace {

TEST(StoragePath, ObjectNames) {
  // Spaces, non-ASCII bytes, a single segment and deeply nested paths are all accepted.
  for (const char* good : {"c1/0b6e.bin", "u1/a b.webp", "x", "a/b/c/d.txt", "ünï/cödé"}) {
    EXPECT_TRUE(valid_object_name(good)) << good;
  }
  // Refused are: empty names, a leading or trailing slash, empty segments, dot or dot-dot segments
  // in any position, backslashes and control characters.
  for (const char* bad : {"", "/abs", "trailing/", "a//b", "..", "../x", "a/../b", "a/./b", "a/..",
                          "a\\b", "a\nb", "a\x7f"}) {
    EXPECT_FALSE(valid_object_name(bad)) << bad;
  }
  // A 1025-character name is refused on length alone.
  EXPECT_FALSE(valid_object_name(std::string(1025, 'a')));
}

TEST(StoragePath, FilesStayInsideTheStorageFolder) {
  const std::filesystem::path root = "/srv/store";
  const char* version = "0b6e1f2a-1111-4222-8333-444455556666";
  auto f = object_file(root, "chat-attachments", version);
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, std::filesystem::path("/srv/store/chat-attachments") / version);
  // The bucket must be a single plain segment, so dot names, empty strings, slashes, backslashes
  // and a percent-encoded slash all yield no path.
  for (const char* bucket : {"..", ".", "", "a/b", "../etc", "a\\b", "b%2f"}) {
    EXPECT_FALSE(object_file(root, bucket, version)) << bucket;
  }
  // The version is refused if it climbs upward, is empty, ends in a slash or carries any prefix,
  // even one that would normalise back to the valid id.
  for (const char* v : {"../../etc/passwd", "", "0b6e1f2a-1111-4222-8333-44445555666/",
                        "x/../0b6e1f2a-1111-4222-8333-444455556666"}) {
    EXPECT_FALSE(object_file(root, "b", v)) << v;
  }
}

TEST(StoragePath, SplitBucket) {
  // The leading slash is dropped, the first segment becomes the bucket, and the rest is kept
  // whole.
  EXPECT_EQ(split_bucket("/b/x/y.bin"), (std::pair<std::string, std::string>{"b", "x/y.bin"}));
  // A bare bucket name gives an empty remainder instead of failing.
  EXPECT_EQ(split_bucket("b"), (std::pair<std::string, std::string>{"b", ""}));
}

TEST(Multipart, ParsesTheUploadForm) {
  // The second part's body contains a line that starts with two dashes but is not the boundary,
  // and it must stay in the body; the CRLF before each real delimiter is stripped.
  std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"cacheControl\"\r\n\r\n604800\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"\"; filename=\"blob\"\r\n"
      "Content-Type: image/webp\r\n\r\nRIFF\r\n--not-the-end\r\n--XyZ--\r\n";
  auto boundary = multipart_boundary("multipart/form-data; boundary=XyZ");
  ASSERT_EQ(boundary, "XyZ");
  auto parts = parse_multipart(body, *boundary);
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 2U);
  EXPECT_EQ((*parts)[0].name, "cacheControl");
  EXPECT_EQ((*parts)[0].body, "604800");
  EXPECT_EQ((*parts)[1].filename, "blob");
  EXPECT_EQ((*parts)[1].content_type, "image/webp");
  EXPECT_EQ((*parts)[1].body, "RIFF\r\n--not-the-end");
}

TEST(Multipart, RefusesBrokenBodies) {
  // A content type with no boundary parameter gives no boundary.
  EXPECT_FALSE(multipart_boundary("application/json"));
  EXPECT_FALSE(multipart_boundary("multipart/form-data"));
  // Parsing fails when the opening delimiter, the header terminator or the closing delimiter is
  // missing.
  for (const char* bad :
       {"", "--B", "--B\r\nno header end", "--B\r\n\r\nbody without close", "garbage"}) {
    EXPECT_FALSE(parse_multipart(bad, "B")) << bad;
  }
}

}  // namespace
}  // namespace localbase::storage
