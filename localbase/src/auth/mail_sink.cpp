/*
 * Turns each outgoing mail into one JSON file in the mail folder, written under a hidden temporary
 * name and then renamed, and optionally echoes the code on standard error.
 */
#include "auth/mail_sink.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace localbase::auth {

std::string MailSink::deliver(const Mail& mail) const {
  // Shared by every sink and every call, so two mails to one address in the same millisecond still
  // get different file names.
  static std::atomic<unsigned> sequence{0};
  namespace fs = std::filesystem;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  std::string safe;
  for (char c : mail.to) {
    safe += (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-') ? c : '_';
  }
  std::string name = std::to_string(ms) + "-" + std::to_string(sequence++) + "-" + safe + ".json";
  fs::path final_path = fs::path(folder_) / name;
  fs::path tmp = fs::path(folder_) / ("." + name + ".tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write to the mail folder " + folder_);
    out << nlohmann::json{{"to", mail.to},
                          {"subject", mail.subject},
                          {"text", mail.text},
                          {"code", mail.code},
                          {"link", mail.link}}
               .dump(2)
        << '\n';
  }
  // The stream closed at the end of the block above, so the final name only ever appears on a
  // fully written file.
  fs::rename(tmp, final_path);
  if (print_) {
    std::cerr << "localbase: sign-in code for " << mail.to << ": " << mail.code << '\n';
  }
  return final_path.string();
}

}  // namespace localbase::auth
