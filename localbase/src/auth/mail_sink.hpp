#pragma once

// The local stand-in for the hosted mailer: each mail becomes one JSON file
// {to, subject, text, code, link} in the mail folder, and the code is printed on standard error.

#include <string>

namespace localbase::auth {

struct Mail {
  std::string to, subject, text, code, link;
};

class MailSink {
 public:
  MailSink(std::string folder, bool print) : folder_(std::move(folder)), print_(print) {}
  // Any thread. Writes atomically (temporary file, then rename); returns the file's path.
  // Throws std::runtime_error when the folder cannot be written.
  std::string deliver(const Mail& mail) const;

 private:
  std::string folder_;
  bool print_;
};

}  // namespace localbase::auth
