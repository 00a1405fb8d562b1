// Test-only driver: reads one request {"cmd": name, "args": {...}} per line on standard input and
// prints one reply per line, {"ok": value} or {"error": text}, so another runtime can check our
// outputs against its own libsodium. Argument keys are those the page sends.

#include <iostream>
#include <string>

#include "crypto/crypto_commands.hpp"

namespace {

using shell::CommandResult;
using shell::Json;

// Throws Json::exception if the key is missing or is not a string, and main turns that into a "bad
// request" reply.
std::string str(const Json& args, const char* key) { return args.at(key).get<std::string>(); }

CommandResult run(const std::string& cmd, const Json& a) {
  if (cmd == "crypto_pwhash") {
    auto parsed = crypto::pwhash_args_from_json(a.at("args"));
    // The reader returns either the arguments or a message, and a message becomes the error reply.
    if (auto* fault = std::get_if<std::string>(&parsed)) return CommandResult::error(*fault);
    return crypto::pwhash(std::get<crypto::PwhashArgs>(parsed));
  }
  // len must be a JSON unsigned integer; random_bytes itself refuses 0 and lengths over its limit.
  if (cmd == "crypto_random_bytes") return crypto::random_bytes({a.at("len").get<std::uint64_t>()});
  if (cmd == "crypto_box_keypair") return crypto::box_keypair();
  if (cmd == "crypto_box_encrypt") {
    return crypto::box_encrypt({str(a, "plaintextB64"), str(a, "nonceB64"),
                                str(a, "recipientPkB64"), str(a, "senderSkB64")});
  }
  if (cmd == "crypto_box_decrypt") {
    return crypto::box_decrypt({str(a, "ciphertextB64"), str(a, "nonceB64"), str(a, "senderPkB64"),
                                str(a, "recipientSkB64")});
  }
  if (cmd == "crypto_box_seal") {
    return crypto::box_seal({str(a, "plaintextB64"), str(a, "recipientPkB64")});
  }
  if (cmd == "crypto_box_seal_open") {
    return crypto::box_seal_open(
        {str(a, "ciphertextB64"), str(a, "recipientPkB64"), str(a, "recipientSkB64")});
  }
  if (cmd == "crypto_secretbox_encrypt") {
    return crypto::secretbox_encrypt(
        {str(a, "plaintextB64"), str(a, "nonceB64"), str(a, "keyB64")});
  }
  if (cmd == "crypto_secretbox_decrypt") {
    return crypto::secretbox_decrypt(
        {str(a, "ciphertextB64"), str(a, "nonceB64"), str(a, "keyB64")});
  }
  // An unknown name gives an error reply rather than an exception.
  return CommandResult::error("Command " + cmd + " not found");
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    Json reply;
    try {
      // Invalid JSON or a missing "cmd" throws, and the catch below answers that line without
      // ending the loop; an absent "args" becomes an empty object.
      const Json request = Json::parse(line);
      const CommandResult result =
          run(request.at("cmd").get<std::string>(), request.value("args", Json::object()));
      if (result.is_error()) {
        reply = {{"error", result.error_text()}};
      } else {
        reply = {{"ok", result.json()}};
      }
    } catch (const Json::exception& e) {
      reply = {{"error", std::string("bad request: ") + e.what()}};
    }
    // Flushing after each reply lets the other process read it before it sends the next request.
    std::cout << reply.dump() << '\n' << std::flush;
  }
  return 0;
}
