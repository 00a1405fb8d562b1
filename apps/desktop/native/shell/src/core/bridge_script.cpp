/*
 * Fills the three placeholders of the bridge template with JSON string literals and wraps plugin
 * scripts so they run only in the top-level application page.
 */
#include "src/core/bridge_script.hpp"

#include <nlohmann/json.hpp>

#include "bridge_template.hpp"

namespace shell {

namespace {

void replace_all(std::string& text, std::string_view from, const std::string& to) {
  // The search resumes after the inserted text, so a value that contains the placeholder is
  // neither replaced again nor looped on.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Dumping a JSON string gives a quoted, escaped literal that is also a valid JavaScript string.
std::string json_literal(std::string_view value) { return nlohmann::json(value).dump(); }

}  // namespace

std::string render_bridge_script(std::string_view os_name, std::string_view data_path,
                                 std::string_view invoke_key) {
  std::string script(kBridgeTemplate);
  replace_all(script, "__QUORVIN_OS__", json_literal(os_name));
  replace_all(script, "__QUORVIN_DATA_PATH__", json_literal(data_path));
  replace_all(script, "__QUORVIN_KEY__", json_literal(invoke_key));
  return script;
}

std::string guard_page_script(std::string_view script) {
  std::string out =
      "if (window.top === window && location.protocol === \"app:\" && "
      "location.host === \"localhost\") {\n";
  out.append(script);
  out.append("\n}\n");
  return out;
}

std::string render_recovered_script(std::string_view reason) {
  // Because the property is neither writable nor configurable, the page cannot replace or delete
  // the reason.
  return guard_page_script("Object.defineProperty(window, \"__QUORVIN_RECOVERED__\", { value: " +
                           json_literal(reason) + ", writable: false, configurable: false });");
}

}  // namespace shell
