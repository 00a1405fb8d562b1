#include "rest/service.hpp"

#include <gtest/gtest.h>

TEST(RestService, ReadOnlyMethods) {
  localbase::http::Request req;
  req.method = "GET";
  EXPECT_TRUE(localbase::rest::Service::read_only(req));
  req.method = "POST";
  EXPECT_FALSE(localbase::rest::Service::read_only(req));
}
