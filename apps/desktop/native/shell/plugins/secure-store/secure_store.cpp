/*
 * Keeps encrypted snapshots of client records, one per path. initialize reads a snapshot file or
 * starts a new one, derives its key with Argon2id from the key function's bytes and a salt, and
 * decrypts the JSON contents into memory. Later commands change only that JSON, all under one
 * mutex. save encrypts it again with a fresh nonce and writes the file atomically. The key stays
 * in GuardedKey memory, readable only inside with.
 */
#include "secure_store.hpp"

#include <sodium.h>

#include <cerrno>
#include <system_error>

#include "fs_operations.hpp"

namespace quorvin::plugins::secure_store {

using shell::Bytes;
using shell::CommandResult;
using shell::Json;

namespace {

constexpr std::string_view kMagic = "QSSTORE1";
constexpr std::size_t kSalt = crypto_pwhash_SALTBYTES;
constexpr std::size_t kNonce = crypto_secretbox_NONCEBYTES;
// 8 magic bytes, 16 of salt and 24 of nonce: the ciphertext starts at byte 48, and with the
// 16-byte MAC a valid file holds at least 64 bytes.
constexpr std::size_t kHeader = kMagic.size() + kSalt + kNonce;

// 32 key bytes in guarded memory, locked against reading except while used.
class GuardedKey {
 public:
  // The memory is locked as soon as it is allocated, so the key can be read only through with.
  GuardedKey() : p_(static_cast<unsigned char*>(sodium_malloc(crypto_secretbox_KEYBYTES))) {
    sodium_mprotect_noaccess(p_);
  }
  ~GuardedKey() { sodium_free(p_); }
  GuardedKey(const GuardedKey&) = delete;
  GuardedKey& operator=(const GuardedKey&) = delete;
  // Unlocks the key for f and relocks it when with returns or f throws; f must not keep the
  // pointer.
  template <typename F>
  auto with(F&& f) {
    sodium_mprotect_readwrite(p_);
    struct Relock {
      unsigned char* p;
      ~Relock() { sodium_mprotect_noaccess(p); }
    } relock{p_};
    return f(p_);
  }

 private:
  unsigned char* p_;
};

// Callers check error rather than the result, since an empty string is also a valid value.
std::string text_arg(const Json& args, const char* name, const char* command, std::string& error) {
  if (!args.is_object() || !args.contains(name) || !args[name].is_string()) {
    error = std::string("invalid args `") + name + "` for command `" + command +
            "`: a string is expected";
    return {};
  }
  return args[name].get<std::string>();
}

// Each element must be an integer from 0 to 255; values are appended to out, which may be partly
// filled when false is returned.
bool bytes_arg(const Json& args, const char* name, Bytes& out) {
  if (!args.contains(name) || !args[name].is_array()) return false;
  for (const auto& v : args[name]) {
    if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > 255) return false;
    out.push_back(static_cast<std::uint8_t>(v.get<long long>()));
  }
  return true;
}

}  // namespace

struct SecureStore::Snapshot {
  std::string file;
  std::array<unsigned char, kSalt> salt{};
  GuardedKey key;
  // The whole decrypted store; only save writes it back to the file.
  Json clients = Json::object();  // client -> {"records": {key: [bytes]}, "secrets": {...}}
};

SecureStore::SecureStore(fs::FsScope scope, KeyFunction key_function)
    : scope_(std::move(scope)), key_function_(std::move(key_function)) {
  if (sodium_init() < 0) std::abort();  // libsodium unusable: nothing here can work
}

SecureStore::~SecureStore() = default;

SecureStore::Snapshot* SecureStore::find(const std::string& path, std::string& error) {
  const auto it = snapshots_.find(path);
  if (it == snapshots_.end()) {
    error = "the secure store " + path + " is not initialized";
    return nullptr;
  }
  return it->second.get();
}

CommandResult SecureStore::initialize(const std::string& path, const std::string& password) {
  // The path must pass the folder rules; the checked path is the file used, while snapshots_ is
  // keyed by the path as given.
  const auto checked = scope_.check(path);
  if (!checked.ok()) return CommandResult::error(checked.error);
  auto snap = std::make_unique<Snapshot>();
  snap->file = checked.path.string();
  std::string read_error;
  int read_errno = 0;
  const auto read = fs::read_whole_file(snap->file, read_error, read_errno);
  // A missing file starts a new, empty store with a fresh salt, and nothing is written until save;
  // any other read error fails.
  if (!read && read_errno != ENOENT) {
    return CommandResult::error("cannot open the secure store " + path + ": " +
                                std::error_code(read_errno, std::generic_category()).message());
  }
  const bool exists = read.has_value();
  const Bytes file = exists ? *read : Bytes();
  if (exists) {
    // A file under 64 bytes or without the magic is refused before any key is derived.
    if (file.size() < kHeader + crypto_secretbox_MACBYTES ||
        std::string_view(reinterpret_cast<const char*>(file.data()), kMagic.size()) != kMagic) {
      return CommandResult::error("the secure store file " + path + " is damaged");
    }
    std::copy_n(file.begin() + kMagic.size(), kSalt, snap->salt.begin());
  } else {
    randombytes_buf(snap->salt.data(), kSalt);
  }
  // The key function's bytes, not the password itself, are the Argon2id input; they are wiped once
  // the key is derived.
  Bytes secret = key_function_(password);
  const int rc = snap->key.with([&](unsigned char* k) {
    return crypto_pwhash(k, crypto_secretbox_KEYBYTES, reinterpret_cast<const char*>(secret.data()),
                         secret.size(), snap->salt.data(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                         crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13);
  });
  sodium_memzero(secret.data(), secret.size());
  if (rc != 0) return CommandResult::error("cannot derive the secure store key: out of memory");
  if (exists) {
    // The plain size is the file less header and MAC: a 66-byte file holds 2 plain bytes, e.g.
    // "{}".
    Bytes plain(file.size() - kHeader - crypto_secretbox_MACBYTES);
    const unsigned char* nonce = file.data() + kMagic.size() + kSalt;
    const int open = snap->key.with([&](unsigned char* k) {
      return crypto_secretbox_open_easy(plain.data(), file.data() + kHeader, file.size() - kHeader,
                                        nonce, k);
    });
    // A wrong password and a damaged file both fail authentication and cannot be told apart.
    if (open != 0) {
      return CommandResult::error("cannot open the secure store " + path +
                                  ": wrong password or damaged file");
    }
    // Parsing without exceptions yields a discarded value for broken JSON, which the object check
    // then rejects.
    Json contents = Json::parse(plain.begin(), plain.end(), nullptr, false);
    sodium_memzero(plain.data(), plain.size());
    if (!contents.is_object()) {
      return CommandResult::error("the secure store file " + path + " is damaged");
    }
    snap->clients = std::move(contents);
  }
  // Only a fully opened store is registered; initializing the same path again replaces it and
  // drops unsaved changes.
  snapshots_[path] = std::move(snap);
  return CommandResult::ok(nullptr);
}

CommandResult SecureStore::save(const std::string& path) {
  std::string error;
  Snapshot* snap = find(path, error);
  if (snap == nullptr) return CommandResult::error(error);
  std::string plain = snap->clients.dump();
  // The salt is kept so the same password derives the same key at the next initialize; the nonce
  // is new on every save.
  Bytes file(kMagic.begin(), kMagic.end());
  file.insert(file.end(), snap->salt.begin(), snap->salt.end());
  std::array<unsigned char, kNonce> nonce{};
  randombytes_buf(nonce.data(), nonce.size());
  file.insert(file.end(), nonce.begin(), nonce.end());
  file.resize(kHeader + crypto_secretbox_MACBYTES + plain.size());
  snap->key.with([&](unsigned char* k) {
    return crypto_secretbox_easy(file.data() + kHeader,
                                 reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                                 nonce.data(), k);
  });
  sodium_memzero(plain.data(), plain.size());
  if (std::string err = fs::write_atomically(snap->file, file); !err.empty()) {
    return CommandResult::error(err);
  }
  return CommandResult::ok(nullptr);
}

CommandResult SecureStore::call(std::string_view command, const Json& args) {
  const std::string cmd(command);
  std::string error;
  const std::string path = text_arg(args, "snapshotPath", cmd.c_str(), error);
  if (!error.empty()) return CommandResult::error(error);
  // One lock covers the whole command, key derivation included, so commands on all stores run one
  // at a time.
  std::lock_guard lock(mutex_);
  if (cmd == "initialize") {
    const std::string password = text_arg(args, "password", "initialize", error);
    if (!error.empty()) return CommandResult::error(error);
    return initialize(path, password);
  }
  if (cmd == "save") return save(path);
  if (cmd == "execute_procedure") {
    return CommandResult::error("secure store procedures are not supported");
  }
  Snapshot* snap = find(path, error);
  if (snap == nullptr) return CommandResult::error(error);
  const std::string client = text_arg(args, "client", cmd.c_str(), error);
  if (!error.empty()) return CommandResult::error(error);
  // Creating an existing client keeps its records.
  if (cmd == "create_client") {
    if (!snap->clients.contains(client)) {
      snap->clients[client] = {{"records", Json::object()}, {"secrets", Json::object()}};
    }
    return CommandResult::ok(nullptr);
  }
  if (!snap->clients.contains(client)) {
    return CommandResult::error("the secure store has no client " + client);
  }
  Json& records = snap->clients[client]["records"];
  if (cmd == "load_client") return CommandResult::ok(nullptr);
  if (cmd == "save_secret") {
    const std::string vault = text_arg(args, "vault", cmd.c_str(), error);
    // Each argument is read only while no error is set, so the first bad argument's message is the
    // one returned.
    const std::string record =
        error.empty() ? text_arg(args, "recordPath", cmd.c_str(), error) : "";
    Bytes secret;
    if (error.empty() && !bytes_arg(args, "secret", secret)) {
      error = "invalid args `secret` for command `save_secret`: an array of bytes is expected";
    }
    if (!error.empty()) return CommandResult::error(error);
    // Secrets are stored under "vault/recordPath" in the client's "secrets", e.g. vault "v" and
    // record "r" give "v/r"; no command reads that section.
    snap->clients[client]["secrets"][vault + "/" + record] = Json(secret);
    sodium_memzero(secret.data(), secret.size());
    return CommandResult::ok(nullptr);
  }
  const std::string key = text_arg(args, "key", cmd.c_str(), error);
  if (!error.empty()) return CommandResult::error(error);
  if (cmd == "get_store_record") {
    return CommandResult::ok(records.contains(key) ? records[key] : Json(nullptr));
  }
  if (cmd == "save_store_record") {
    Bytes value;
    if (!bytes_arg(args, "value", value)) {
      return CommandResult::error(
          "invalid args `value` for command `save_store_record`: an array of bytes is expected");
    }
    records[key] = Json(value);
    return CommandResult::ok(nullptr);
  }
  if (cmd == "remove_store_record") {
    // The removed value is returned, or null if there was none.
    Json old = records.contains(key) ? records[key] : Json(nullptr);
    records.erase(key);
    return CommandResult::ok(std::move(old));
  }
  return CommandResult::error("Command " + cmd + " not found");
}

}  // namespace quorvin::plugins::secure_store
