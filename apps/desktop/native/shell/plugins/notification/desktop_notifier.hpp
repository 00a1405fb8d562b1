#pragma once

// Desktop notifications over org.freedesktop.Notifications on the session bus (QtDBus). With
// no notification service on the bus every call fails with a clear text; nothing crashes.
// Any thread (each call makes its own blocking D-Bus round trip, at most a few seconds).

#include <cstdint>
#include <string>

namespace quorvin::plugins::notification {

struct NotifyResult {
  std::uint32_t id = 0;
  std::string error;
  [[nodiscard]] bool ok() const { return error.empty(); }
};

class DesktopNotifier {
 public:
  explicit DesktopNotifier(std::string app_name) : app_name_(std::move(app_name)) {}

  // True when a notification service owns its bus name (or can be started by the bus).
  [[nodiscard]] bool available() const;
  // True when the service reads markup in a notification's body ("body-markup").
  [[nodiscard]] bool reads_markup() const;
  // The body is sent as plain text: escaped when the service reads markup. The icon goes as it
  // is (the caller has checked it).
  [[nodiscard]] NotifyResult notify(const std::string& title, const std::string& body,
                                    const std::string& icon) const;
  void close(std::uint32_t id) const;

 private:
  std::string app_name_;
};

}  // namespace quorvin::plugins::notification
