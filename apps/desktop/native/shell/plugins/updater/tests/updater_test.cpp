/*
 * Tests the updater end to end against HttpsTestServer. TestSigner makes a key pair and
 * minisign-format signatures with libsodium. The fixture writes an executable "old program" as the
 * install target, and each test serves a manifest and a package, runs check and then
 * download_and_install, and inspects the program file, its mode, the install folder and the
 * progress events. The cases cover good and prehashed signatures, wrong bytes or keys, truncated
 * downloads, size and time limits, the version that a signature vouches for, downgrades, network
 * versus manifest errors, and how semantic versions are ordered.
 */
#include "updater.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "https_test_server.hpp"
#include "minisign.hpp"
#include "testing/temp_dir.hpp"

namespace stdfs = std::filesystem;
namespace up = quorvin::plugins::updater;
using nlohmann::json;

namespace {

// sodium_base64_ENCODED_LEN counts the terminating NUL that sodium_bin2base64 writes; the resize
// drops it so the string holds only base64 text.
std::string b64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// A minisign key pair made for the test, signing the way the minisign tool does.
struct TestSigner {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES]{};
  unsigned char sk[crypto_sign_SECRETKEYBYTES]{};
  // A random 8-byte key id; one test copies it into another signer so that two different keys
  // share an id.
  std::string key_id;

  TestSigner() {
    crypto_sign_keypair(pk, sk);
    key_id.resize(8);
    randombytes_buf(key_id.data(), key_id.size());
  }
  // As the configuration carries it: base64 of the two-line key file.
  std::string pubkey_setting() const {
    // The key line is "Ed", the 8-byte id and the 32-byte public key, 42 bytes in all, which is
    // the layout parse_minisign_public_key expects.
    const std::string line =
        b64("Ed" + key_id + std::string(reinterpret_cast<const char*>(pk), sizeof pk));
    // The whole two-line file is base64-encoded again; its decoded length above 42 bytes is what
    // makes the parser treat it as a file.
    return b64("untrusted comment: minisign public key 0123456789ABCDEF\n" + line + "\n");
  }
  // The release signs its version into the trusted comment.
  std::string sign(const std::string& data, bool prehash = false,
                   const std::string& trusted = "timestamp:1\tfile:quorvin\tversion:0.13.0") const {
    std::string msg = data;
    // When prehashing, the 64-byte BLAKE2b digest is signed instead of the data, and the line is
    // tagged "ED".
    if (prehash) {
      unsigned char h[64];
      crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), nullptr, 0);
      msg.assign(reinterpret_cast<const char*>(h), sizeof h);
    }
    unsigned char sig[64];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(msg.data()),
                         msg.size(), sk);
    const std::string sig_bytes(reinterpret_cast<const char*>(sig), sizeof sig);
    // The global signature covers the signature bytes followed directly by the trusted comment,
    // the same message verify_minisign rebuilds.
    const std::string global_msg = sig_bytes + trusted;
    unsigned char global[64];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()),
                         global_msg.size(), sk);
    const std::string file = "untrusted comment: signature from minisign secret key\n" +
                             b64(std::string(prehash ? "ED" : "Ed") + key_id + sig_bytes) +
                             "\ntrusted comment: " + trusted + "\n" +
                             b64(std::string(reinterpret_cast<const char*>(global), 64)) + "\n";
    // Returned base64-encoded, the form a manifest's signature field carries.
    return b64(file);
  }
};

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    dir_ = tmp_.path();
    stdfs::create_directories(dir_ / "app");
    target_ = dir_ / "app" / "quorvin";
    // Known contents and mode 0755, so tests can tell whether the file stayed as it was or was
    // replaced with its mode kept.
    std::ofstream(target_) << "old program";
    ::chmod(target_.c_str(), 0755);
    // The server writes its CA PEM into dir_, not into dir_/app, so files_in_app counts only the
    // program.
    server_ = std::make_unique<up::testing::HttpsTestServer>(dir_);
  }
  // Resetting the server here joins its thread before the fixture and its temporary folder are
  // destroyed.
  void TearDown() override { server_.reset(); }

  up::Updater updater(const std::string& pubkey) const {
    up::UpdaterSettings s;
    s.endpoints = {server_->url("/windows/latest.json")};
    s.pubkey = pubkey;
    s.current_version = "0.12.0";
    s.install_target = target_;
    s.https.ca_file = server_->ca_file();
    // Short timeouts make the network-failure cases end quickly.
    s.https.connect_timeout_s = 5;
    s.https.low_speed_window_s = 5;
    return up::Updater(s);
  }
  // The package is offered only under "linux-x86_64", the platform key the updater looks up, as
  // the missing-download message in the check-failure test shows.
  void offer(const std::string& version, const std::string& signature) {
    server_->serve(
        "/windows/latest.json",
        json{{"version", version},
             {"notes", "Schneller und kleiner"},
             {"pub_date", "2026-12-01T10:00:00Z"},
             {"platforms",
              {{"linux-x86_64",
                {{"url", server_->url("/quorvin-" + version)}, {"signature", signature}}}}}}
            .dump());
  }
  std::string program() const {
    std::ifstream in(target_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Offers the package under the version with the signature, checks and installs it: the
  // installer's error text, or empty.
  std::string offer_and_install(const std::string& version, const std::string& signature) {
    server_->serve("/quorvin-" + version, payload_);
    offer(version, signature);
    const auto u = updater(signer_.pubkey_setting());
    const auto checked = u.check();
    // A failed check is returned as text so callers compare a single error string.
    if (!checked.update) return "no update offered: " + checked.error;
    return u.download_and_install(*checked.update, [](const json&) {});
  }
  // A count of 1 means the installer left no temporary or extra file next to the program.
  std::size_t files_in_app() const {
    return static_cast<std::size_t>(
        std::distance(stdfs::directory_iterator(dir_ / "app"), stdfs::directory_iterator()));
  }

  quorvin::testing::TempDir tmp_{"updater"};
  stdfs::path dir_, target_;
  std::unique_ptr<up::testing::HttpsTestServer> server_;
  TestSigner signer_;
  // About 300 KB, so the download arrives in several chunks, and larger than the 100000-byte cap
  // in the size-limit case.
  const std::string payload_ = std::string(300000, 'q') + "new program";
};

TEST_F(UpdaterTest, AGoodSignatureInstallsAndReportsProgress) {
  server_->serve("/quorvin-0.13.0", payload_);
  offer("0.13.0", signer_.sign(payload_));
  const auto u = updater(signer_.pubkey_setting());
  const auto checked = u.check();
  ASSERT_TRUE(checked.ok()) << checked.error;
  ASSERT_TRUE(checked.update.has_value());
  EXPECT_EQ(checked.update->version, "0.13.0");
  EXPECT_EQ(checked.update->current_version, "0.12.0");
  EXPECT_EQ(checked.update->body, "Schneller und kleiner");
  EXPECT_EQ(checked.update->date, "2026-12-01T10:00:00Z");

  std::vector<json> events;
  const std::string err =
      u.download_and_install(*checked.update, [&](const json& e) { events.push_back(e); });
  ASSERT_EQ(err, "");
  EXPECT_EQ(program(), payload_);
  struct stat st {};
  ::stat(target_.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(files_in_app(), 1u);
  // There must be at least three events: Started, one or more Progress, and Finished.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front()["event"], "Started");
  EXPECT_EQ(events.front()["data"]["contentLength"], payload_.size());
  EXPECT_EQ(events.back(), json({{"event", "Finished"}}));
  std::size_t sum = 0;
  // Every event between the first and the last must be Progress, and their chunk lengths must add
  // up to the payload size.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    sum += events[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(sum, payload_.size());
}

TEST_F(UpdaterTest, APrehashedSignatureInstallsToo) {
  server_->serve("/quorvin-0.13.0", payload_);
  offer("0.13.0", signer_.sign(payload_, true));
  const auto u = updater(signer_.pubkey_setting());
  const auto checked = u.check();
  ASSERT_TRUE(checked.update.has_value()) << checked.error;
  EXPECT_EQ(u.download_and_install(*checked.update, [](const json&) {}), "");
  EXPECT_EQ(program(), payload_);
}

TEST_F(UpdaterTest, NothingIsInstalledWithoutAValidSignatureOverTheWholeFile) {
  TestSigner other;
  TestSigner same_id_other_key;
  same_id_other_key.key_id = signer_.key_id;
  struct Case {
    const char* what;
    std::string signature;
    bool truncate;
    const char* error_part;
  };
  // "another key with our key id" passes the key-id check and fails at the signature; the
  // truncated download fails in transfer because Content-Length promised more bytes; the two-line
  // text fails to parse.
  const Case cases[] = {
      {"signature of other bytes", signer_.sign(payload_ + "x"), false, "does not match"},
      {"another key", other.sign(payload_), false, "another key"},
      {"another key with our key id", same_id_other_key.sign(payload_), false, "does not match"},
      {"truncated download", signer_.sign(payload_), true, "network"},
      {"malformed signature", b64("untrusted comment: x\nAAAA\n"), false, "malformed"},
  };
  for (const Case& c : cases) {
    // This is the bool overload: true serves half of the body and then hangs up.
    server_->serve("/quorvin-0.13.0", payload_, c.truncate);
    offer("0.13.0", c.signature);
    const auto u = updater(signer_.pubkey_setting());
    const auto checked = u.check();
    ASSERT_TRUE(checked.update.has_value()) << c.what << ": " << checked.error;
    const std::string err = u.download_and_install(*checked.update, [](const json&) {});
    EXPECT_NE(err.find(c.error_part), std::string::npos) << c.what << ": " << err;
    EXPECT_EQ(program(), "old program") << c.what;
    EXPECT_EQ(files_in_app(), 1u) << c.what;
  }
}

TEST_F(UpdaterTest, ADownloadPastItsSizeOrTimeLimitStopsAndInstallsNothing) {
  using Ending = up::testing::HttpsTestServer::Ending;
  struct Case {
    const char* what;
    Ending ending;
    std::size_t max_download;
    long total_timeout_s;
    const char* error_part;
  };
  // The first case refuses a 300011-byte payload under a 100000 cap; the second case has a 1 GiB
  // cap that never triggers, so only the 2-second total timeout can end the stall.
  const Case cases[] = {
      {"larger than an update can be", Ending::kWhole, 100000, 60, "larger than an update"},
      {"held open past the overall time", Ending::kStall, std::size_t{1} << 30, 2, "timed out"},
  };
  for (const Case& c : cases) {
    server_->serve("/quorvin-0.13.0", payload_, c.ending);
    offer("0.13.0", signer_.sign(payload_));
    // Copies the helper updater's settings so that only the size and time limits differ.
    up::UpdaterSettings s = updater(signer_.pubkey_setting()).settings();
    s.max_download = c.max_download;
    s.https.total_timeout_s = c.total_timeout_s;
    s.https.low_speed_window_s = 60;  // the overall limit must end the stall, not this one
    const up::Updater limited(s);
    const auto checked = limited.check();
    ASSERT_TRUE(checked.update.has_value()) << c.what << ": " << checked.error;
    std::size_t received = 0;
    const std::string err = limited.download_and_install(*checked.update, [&](const json& e) {
      if (e["event"] == "Progress") received += e["data"]["chunkLength"].get<std::size_t>();
    });
    EXPECT_NE(err.find(c.error_part), std::string::npos) << c.what << ": " << err;
    // Chunks are refused before they are counted, so the reported bytes never exceed the cap.
    EXPECT_LE(received, c.max_download) << c.what;
    EXPECT_EQ(program(), "old program") << c.what;
    EXPECT_EQ(files_in_app(), 1u) << c.what;
  }
}

TEST_F(UpdaterTest, APackageIsInstalledOnlyAsTheVersionItsSignatureNames) {
  // Each package is genuine (signed with the right key); what the signature vouches for differs
  // from what the server offers, as when an old release is offered again as a new one.
  struct Case {
    const char* what;
    const char* offered;
    const char* trusted;
    const char* error_part;
  };
  const Case cases[] = {
      {"an older release offered as newer", "0.13.0", "timestamp:1\tversion:0.11.0",
       "signed as version 0.11.0"},
      {"the running release offered as newer", "0.13.0", "timestamp:1 version:0.12.0",
       "signed as version 0.12.0"},
      {"a release signed without its version", "0.13.0", "timestamp:1\tfile:quorvin",
       "names no version"},
      {"a newer release offered as a still newer one", "0.14.0", "version:0.13.0",
       "signed as version 0.13.0"},
      {"an empty version field", "0.13.0", "version: file:quorvin", "names no version"},
  };
  for (const Case& c : cases) {
    const std::string err = offer_and_install(c.offered, signer_.sign(payload_, false, c.trusted));
    EXPECT_NE(err.find(c.error_part), std::string::npos) << c.what << ": " << err;
    EXPECT_EQ(program(), "old program") << c.what;
    EXPECT_EQ(files_in_app(), 1u) << c.what;
  }
  // The same package signed as what is offered installs.
  EXPECT_EQ(
      offer_and_install("0.14.0", signer_.sign(payload_, false, "timestamp:1\tversion:0.14.0")),
      "");
  EXPECT_EQ(program(), payload_);
}

TEST_F(UpdaterTest, AlteredTrustedCommentIsRefused) {
  const auto key = up::parse_minisign_public_key(signer_.pubkey_setting());
  ASSERT_TRUE(key);
  auto sig = up::parse_minisign_signature(signer_.sign(payload_));
  ASSERT_TRUE(sig);
  const std::vector<std::uint8_t> data(payload_.begin(), payload_.end());
  EXPECT_EQ(up::verify_minisign(*key, *sig, data), "");
  // Appending text changes only the trusted comment, so the file signature still verifies and the
  // global signature fails.
  sig->trusted_comment += " file:evil";
  EXPECT_NE(up::verify_minisign(*key, *sig, data).find("trusted comment"), std::string::npos);
}

TEST_F(UpdaterTest, AnOlderOrEqualVersionIsNoUpdateAndIsNeverInstalled) {
  server_->serve("/quorvin-0.11.0", payload_);
  const auto u = updater(signer_.pubkey_setting());
  // Older, equal, a prerelease of the current version (lower), and the current version with a "v"
  // prefix (equal): each gives an ok result with no update.
  for (const char* v : {"0.11.0", "0.12.0", "0.12.0-rc.1", "v0.12.0"}) {
    offer(v, signer_.sign(payload_));
    const auto checked = u.check();
    EXPECT_TRUE(checked.ok()) << v << ": " << checked.error;
    EXPECT_FALSE(checked.update.has_value()) << v;
  }
  // Bypasses check; download_and_install itself refuses the version before downloading anything.
  up::UpdateInfo forced;
  forced.version = "0.11.0";
  forced.url = server_->url("/quorvin-0.11.0");
  forced.signature = signer_.sign(payload_);
  const std::string err = u.download_and_install(forced, [](const json&) {});
  EXPECT_NE(err.find("not newer"), std::string::npos) << err;
  EXPECT_EQ(program(), "old program");
}

TEST_F(UpdaterTest, CheckFailuresReadAsNetworkFailuresOnlyWhenTheyAre) {
  const auto u = updater(signer_.pubkey_setting());
  // Nothing served yet: 404.
  EXPECT_NE(u.check().error.find("Could not fetch a valid release JSON"), std::string::npos);
  // Unparseable JSON gets the same manifest error prefix as a 404.
  server_->serve("/windows/latest.json", "{not json");
  EXPECT_NE(u.check().error.find("Could not fetch a valid release JSON"), std::string::npos);
  // A version without any platforms entry is reported as a missing download, not as a bad manifest
  // text.
  server_->serve("/windows/latest.json", R"({"version": "0.13.0"})");
  EXPECT_NE(u.check().error.find("no download for linux-x86_64"), std::string::npos);

  up::UpdaterSettings untrusted = u.settings();
  // A CA file that is not a certificate makes the TLS setup fail, and that failure must read as a
  // network error.
  untrusted.https.ca_file = (dir_ / "app" / "quorvin").string();  // not a certificate
  EXPECT_NE(up::Updater(untrusted).check().error.find("network"), std::string::npos);

  up::UpdaterSettings plain = u.settings();
  // An http URL is refused by the client before any connection is made.
  plain.endpoints = {"http://127.0.0.1:1/windows/latest.json"};
  EXPECT_NE(up::Updater(plain).check().error.find("only https"), std::string::npos);

  up::UpdaterSettings closed = u.settings();
  // Port 1 is not the test server's port, so the connection fails at the network level.
  closed.endpoints = {"https://127.0.0.1:1/windows/latest.json"};
  EXPECT_NE(up::Updater(closed).check().error.find("network"), std::string::npos);
}

TEST(CompareVersions, OrdersSemanticVersions) {
  struct Case {
    const char* a = "";
    const char* b = "";
    std::optional<int> cmp;
  };
  const Case cases[] = {
      {"0.13.0", "0.12.0", 1},
      {"0.12.0", "0.12.0", 0},
      {"0.12.0", "0.12.1", -1},
      {"1.0.0", "0.99.99", 1},
      {"0.12.0-rc.1", "0.12.0", -1},
      {"0.12.0-rc.2", "0.12.0-rc.10", -1},
      {"0.12.0-1", "0.12.0-a", -1},
      {"v0.12.0", "0.12.0", 0},
      {"0.12.0+b7", "0.12.0", 0},
      {"0.12", "0.12.0", std::nullopt},
      {"x.y.z", "0.12.0", std::nullopt},
      {"01.2.3", "1.2.3", std::nullopt},
      {"0.12.0-", "0.12.0", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(up::compare_versions(c.a, c.b), c.cmp) << c.a << " " << c.b;
}

}  // namespace
