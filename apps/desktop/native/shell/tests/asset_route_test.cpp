/*
 * Checks how serve_asset maps a request path to a stored asset and its content type. Exact paths
 * are served as they are, extensionless names get ".html", directories get "index.html", and
 * percent escapes are decoded first. Anything else, including an undecodable path, falls back to
 * "/index.html" as HTML. Separate tests cover percent_decode and content_type_for on their own.
 */
#include "src/core/asset_route.hpp"

#include <gtest/gtest.h>

#include "tests/fake_assets.hpp"

namespace {

// Built once on first call and shared by every case. "/a b.js" holds a space so that decoding can
// be checked.
const FakeAssets& assets() {
  static const FakeAssets kAssets({
      {"/index.html", "<html>index</html>"},
      {"/favicon.svg", "<svg/>"},
      {"/assets/app-1.js", "js"},
      {"/assets/app-1.css", "css"},
      {"/about.html", "about"},
      {"/guide/index.html", "guide"},
      {"/a b.js", "spaced"},
  });
  return kAssets;
}

struct RouteCase {
  const char* request;
  const char* served;
  const char* type;
};

class AssetRoute : public testing::TestWithParam<RouteCase> {};

// The body is compared with what the reader holds for the served path, so the path and the bytes
// must both match.
TEST_P(AssetRoute, ServesTheFirstCandidateThatExists) {
  const auto& c = GetParam();
  auto served = shell::serve_asset(assets(), c.request);
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->path, c.served);
  EXPECT_EQ(served->content_type, c.type);
  auto expected = assets().get(c.served);
  EXPECT_EQ(shell::Bytes(served->body.bytes.begin(), served->body.bytes.end()), *expected);
}

// For example, "/about" and "/about/" both give "/about.html", "/guide" gives "/guide/index.html",
// and "/a%20b.js" decodes to "/a b.js". "/%zz" has a broken escape and still gets the index.
INSTANTIATE_TEST_SUITE_P(
    Lookup, AssetRoute,
    testing::Values(RouteCase{"/", "/index.html", "text/html"},
                    RouteCase{"", "/index.html", "text/html"},
                    RouteCase{"/index.html", "/index.html", "text/html"},
                    RouteCase{"/favicon.svg", "/favicon.svg", "image/svg+xml"},
                    RouteCase{"/assets/app-1.js", "/assets/app-1.js", "text/javascript"},
                    RouteCase{"/assets/app-1.css", "/assets/app-1.css", "text/css"},
                    RouteCase{"/about", "/about.html", "text/html"},
                    RouteCase{"/about/", "/about.html", "text/html"},
                    RouteCase{"/guide", "/guide/index.html", "text/html"},
                    RouteCase{"/a%20b.js", "/a b.js", "text/javascript"},
                    // Page routes of the front end start the page again.
                    RouteCase{"/conversations/5f1c", "/index.html", "text/html"},
                    RouteCase{"/assets/missing.js", "/index.html", "text/html"},
                    RouteCase{"/%zz", "/index.html", "text/html"}));

// With neither the path nor "/index.html" stored, nothing is served at all.
TEST(AssetRoute, NothingWithoutAnIndex) {
  const FakeAssets empty(std::map<std::string, std::string>{{"/other.js", "x"}});
  EXPECT_FALSE(shell::serve_asset(empty, "/missing").has_value());
}

// Each '%' needs two hex digits after it. "%2F" decodes to a slash, so a decoded path can gain
// separators.
TEST(PercentDecode, RejectsBrokenEscapes) {
  EXPECT_EQ(shell::percent_decode("/a%2Fb"), "/a/b");
  EXPECT_EQ(shell::percent_decode("/%41%62"), "/Ab");
  EXPECT_FALSE(shell::percent_decode("/a%2").has_value());
  EXPECT_FALSE(shell::percent_decode("/a%g1").has_value());
}

// Only the last segment's extension counts: "/x.y/readme" has its dot in a directory, so it gets
// the default type.
TEST(ContentType, ByExtensionOnly) {
  EXPECT_EQ(shell::content_type_for("/x/y.wasm"), "application/wasm");
  EXPECT_EQ(shell::content_type_for("/x.y/readme"), "application/octet-stream");
  EXPECT_EQ(shell::content_type_for("/sw.js"), "text/javascript");
}

}  // namespace
