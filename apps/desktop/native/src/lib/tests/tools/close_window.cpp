// Test tool: asks the top-level X11 window with the given title to close, the way a window
// manager's close button does (WM_DELETE_WINDOW), so the program takes its ordinary close path.
//   quorvin_close_window <title>     exit 0 when a window was asked, 1 when none has that title

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  const auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(c, cookie, nullptr), &std::free);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::string title_of(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type) {
  const auto cookie = xcb_get_property(c, 0, w, property, type, 0, 1024);
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
      xcb_get_property_reply(c, cookie, nullptr), &std::free);
  if (!reply) return {};
  const auto length = xcb_get_property_value_length(reply.get());
  return {static_cast<const char*>(xcb_get_property_value(reply.get())),
          static_cast<std::size_t>(length)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)std::fprintf(stderr, "usage: quorvin_close_window <title>\n");
    return 2;
  }
  const std::string wanted = argv[1];
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c) != 0) {
    (void)std::fprintf(stderr, "quorvin_close_window: no X display\n");
    return 2;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS");
  const xcb_atom_t delete_window = atom(c, "WM_DELETE_WINDOW");
  const xcb_atom_t net_name = atom(c, "_NET_WM_NAME");
  const xcb_atom_t utf8 = atom(c, "UTF8_STRING");

  std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
      xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr), &std::free);
  int asked = 0;
  if (tree) {
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    for (int i = 0; i < count; ++i) {
      const xcb_window_t w = children[i];
      if (title_of(c, w, net_name, utf8) != wanted &&
          title_of(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING) != wanted) {
        continue;
      }
      xcb_client_message_event_t event{};
      event.response_type = XCB_CLIENT_MESSAGE;
      event.format = 32;
      event.window = w;
      event.type = protocols;
      event.data.data32[0] = delete_window;
      event.data.data32[1] = XCB_CURRENT_TIME;
      xcb_send_event(c, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
      ++asked;
    }
  }
  xcb_flush(c);
  xcb_disconnect(c);
  return asked > 0 ? 0 : 1;
}
