#pragma once

// The page bridge script with its three values filled in. Toolkit-free; any thread.

#include <string>
#include <string_view>

namespace shell {

// Path under the application origin from which the page fetches large replies and channel
// messages by id (the shell's channel-data command).
inline constexpr std::string_view kChannelDataPath = "/__quorvin_ipc/";

std::string render_bridge_script(std::string_view os_name, std::string_view data_path,
                                 std::string_view invoke_key);

// A plugin's page script, run only in application pages.
std::string guard_page_script(std::string_view script);

// The script of the first load after the page's process ended: it leaves the reason (a short
// English phrase) in window.__QUORVIN_RECOVERED__ for the page to tell the user.
std::string render_recovered_script(std::string_view reason);

}  // namespace shell
