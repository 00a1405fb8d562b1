#pragma once

// Start with the system on Linux: an XDG autostart entry "<name>.desktop" in the user's
// autostart folder. Any thread; touches only that one file.

#include <filesystem>
#include <shell/command.hpp>
#include <string>
#include <vector>

namespace quorvin::plugins::autostart {

// $XDG_CONFIG_HOME/autostart, or ~/.config/autostart.
std::filesystem::path default_autostart_folder();

class Autostart {
 public:
  Autostart(std::filesystem::path folder, std::string app_name, std::filesystem::path executable,
            std::vector<std::string> args = {});

  // true when the entry exists and is not switched off (Hidden=true or
  // X-GNOME-Autostart-enabled=false).
  [[nodiscard]] shell::CommandResult is_enabled() const;
  [[nodiscard]] shell::CommandResult enable() const;
  // Removing an absent entry is fine.
  [[nodiscard]] shell::CommandResult disable() const;

  [[nodiscard]] std::filesystem::path entry_path() const;
  // The Exec line's value: the program and its arguments, quoted as desktop entries require.
  [[nodiscard]] std::string exec_line() const;

 private:
  std::filesystem::path folder_;
  std::string name_;
  std::filesystem::path executable_;
  std::vector<std::string> args_;
};

}  // namespace quorvin::plugins::autostart
