#include "app/invoke_key.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>

#include "app/context_thread.hpp"
#include "app/secure_store_key.hpp"

namespace {

constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

TEST(Z85, EncodesTheReferenceVector) {
  const std::array<std::uint8_t, 8> hello = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(quorvin::app::z85_encode(hello), "HelloWorld");
  const std::array<std::uint8_t, 16> zeros{};
  EXPECT_EQ(quorvin::app::z85_encode(zeros), std::string(20, '0'));
  const std::array<std::uint8_t, 4> ones = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(quorvin::app::z85_encode(ones), "%nSc0");
}

TEST(InvokeKey, IsTwentyAlphabetCharactersAndNewEachTime) {
  std::set<std::string> keys;
  for (int i = 0; i < 64; ++i) {
    const auto key = quorvin::app::make_invoke_key();
    ASSERT_EQ(key.size(), 20U);
    EXPECT_EQ(key.find_first_not_of(kAlphabet), std::string::npos) << key;
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 64U);
}

TEST(SecureStoreKey, IsThePasswordsUtf8BytesUnchanged) {
  EXPECT_TRUE(quorvin::app::secure_store_key("").empty());
  EXPECT_EQ(quorvin::app::secure_store_key("ab"), (shell::Bytes{'a', 'b'}));
  // "Grüße": ü and ß take two bytes each.
  EXPECT_EQ(quorvin::app::secure_store_key("Gr\xC3\xBC\xC3\x9F"
                                           "e"),
            (shell::Bytes{'G', 'r', 0xC3, 0xBC, 0xC3, 0x9F, 'e'}));
}

TEST(ContextThread, RunsWithTheRequestedStack) {
  std::size_t seen = 0;
  const bool ran = quorvin::app::run_on_thread_with_stack(
      quorvin::app::kContextStackBytes, "context-test", [&seen] {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &seen);
        pthread_attr_destroy(&attributes);
      });
  ASSERT_TRUE(ran);
  EXPECT_GE(seen, std::size_t{8} * 1024 * 1024);
}

}  // namespace
