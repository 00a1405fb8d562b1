/*
 * Tests load_settings against a fresh data folder per test. Secrets are generated once and stored
 * in secrets.json, localbase.json overrides the defaults, environment variables override both, and
 * bad values raise SettingsError.
 */
#include "core/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/jwt.hpp"

namespace localbase {
namespace {
namespace fs = std::filesystem;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the process id and the test name, so concurrent runs and separate
    // tests never share it. Removing it here and in TearDown gives each test an empty start.
    dir_ = fs::temp_directory_path() /
           ("localbase-settings-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Only LOCALBASE_DATA_DIR is set, so every other value comes from the defaults or the folder.
  std::map<std::string, std::string> env() const { return {{"LOCALBASE_DATA_DIR", dir_.string()}}; }
  fs::path dir_;
};

TEST_F(SettingsTest, GeneratesSecretsOnceAndKeepsThemPrivate) {
  Settings first = load_settings(env());
  EXPECT_GE(first.jwt_secret.size(), 32U);
  // The generated anon and service keys must verify under the generated secret and carry their
  // roles.
  auto anon = jwt::verify(first.anon_key, first.jwt_secret, jwt::now_seconds());
  auto service = jwt::verify(first.service_role_key, first.jwt_secret, jwt::now_seconds());
  ASSERT_TRUE(anon.claims && service.claims);
  EXPECT_EQ((*anon.claims)["role"], "anon");
  EXPECT_EQ((*service.claims)["role"], "service_role");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "secrets.json").c_str(), &st), 0);
  // The secrets file must be readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600U);

  // A second load reads the stored secret instead of generating a new one.
  Settings second = load_settings(env());
  EXPECT_EQ(second.jwt_secret, first.jwt_secret);
  EXPECT_EQ(second.anon_key, first.anon_key);

  fs::remove_all(dir_);
  EXPECT_NE(load_settings(env()).jwt_secret, first.jwt_secret) << "a fresh folder, a fresh secret";
}

TEST_F(SettingsTest, EnvironmentOverridesFileOverridesDefaults) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "localbase.json")
      << R"({"port": 50001, "site_url": "http://file", "redirect_allow": ["http://a/*"],
            "functions_env": {"LIVEKIT_URL": "ws://127.0.0.1:7880"}})";
  auto e = env();
  Settings from_file = load_settings(e);
  EXPECT_EQ(from_file.port, 50001);
  EXPECT_EQ(from_file.site_url, "http://file");
  EXPECT_EQ(from_file.public_url, "http://127.0.0.1:50001");
  EXPECT_EQ(from_file.redirect_allow, std::vector<std::string>{"http://a/*"});
  EXPECT_EQ(from_file.functions_env.at("LIVEKIT_URL"), "ws://127.0.0.1:7880");
  EXPECT_EQ(from_file.storage_dir, (dir_ / "storage").string());

  e["LOCALBASE_PORT"] = "50002";
  e["DATABASE_URL"] = "postgresql://x@127.0.0.1:1/db";
  // A comma-separated list, with the spaces after commas trimmed.
  e["LOCALBASE_REDIRECT_ALLOW"] = "http://b/*, http://c";
  Settings from_env = load_settings(e);
  EXPECT_EQ(from_env.port, 50002);
  EXPECT_EQ(from_env.database_url, "postgresql://x@127.0.0.1:1/db");
  EXPECT_EQ(from_env.redirect_allow, (std::vector<std::string>{"http://b/*", "http://c"}));
}

TEST_F(SettingsTest, BadValuesAreClearErrors) {
  // 70000 is outside the port range, 12ab is not fully numeric, and "short" fails the secret
  // length check.
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"LOCALBASE_PORT", "70000"},
           {"LOCALBASE_PORT", "12ab"},
           {"LOCALBASE_JWT_SECRET", "short"},
       }) {
    auto e = env();
    e[key] = value;
    EXPECT_THROW(load_settings(e), SettingsError) << key << "=" << value;
  }
  auto e = env();
  // The anon key must verify under the secret, or loading fails.
  e["LOCALBASE_ANON_KEY"] = "not-signed-by-the-secret";
  EXPECT_THROW(load_settings(e), SettingsError);
  fs::create_directories(dir_);
  // Truncated JSON in localbase.json is an error and is not ignored.
  std::ofstream(dir_ / "localbase.json") << "[1, 2";
  EXPECT_THROW(load_settings(env()), SettingsError);
}

}  // namespace
}  // namespace localbase
