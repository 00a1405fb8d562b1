// A plain X11 window for the capture tests: a solid colour that changes on request.
//
// Usage: capture_test_window TITLE WIDTH HEIGHT RRGGBB
// Prints "ready <window id>" once the window is shown and painted. Then reads commands from
// standard input, one a line: "color RRGGBB" repaints (and answers "painted"), "unmap" hides
// the window, "quit" (or end of input) ends the program.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/select.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Parses RRGGBB in base 16. Text with no hex digits gives 0, which paints black.
unsigned long parse_colour(const char* text) { return std::strtoul(text, nullptr, 16); }

// Fills the whole window, then syncs so the pixels are on the server before the caller prints
// ready or painted. The colour is used directly as the pixel value.
void paint(Display* display, Window window, GC gc, unsigned long colour, int width, int height) {
  XSetForeground(display, gc, colour);
  XFillRectangle(display, window, gc, 0, 0, static_cast<unsigned>(width),
                 static_cast<unsigned>(height));
  XSync(display, False);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    (void)std::fprintf(stderr, "usage: %s TITLE WIDTH HEIGHT RRGGBB\n", argv[0]);
    return 2;
  }
  const std::string title = argv[1];
  const int width = std::atoi(argv[2]);
  const int height = std::atoi(argv[3]);
  unsigned long colour = parse_colour(argv[4]);

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    (void)std::fprintf(stderr, "cannot open display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  const Window window = XCreateSimpleWindow(
      display, RootWindow(display, screen), 10, 10, static_cast<unsigned>(width),
      static_cast<unsigned>(height), 0, BlackPixel(display, screen), colour);
  XStoreName(display, window, title.c_str());
  // Sets the UTF-8 title as _NET_WM_NAME next to the WM_NAME set by XStoreName, so both title
  // properties carry it.
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                  XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  // Expose events drive painting and the ready line. Without ExposureMask the window would never
  // be painted or announced.
  XSelectInput(display, window, ExposureMask | StructureNotifyMask);
  XMapWindow(display, window);
  GC gc = XCreateGC(display, window, 0, nullptr);

  // ready is printed once, after the first Expose has painted, so the parent learns the id only
  // when the window is mapped and coloured. Later exposes repaint silently.
  bool announced = false;
  std::string pending;
  while (true) {
    // Drains Xlib's queue before blocking, because events already read into the queue do not make
    // the connection descriptor readable for select.
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == Expose) {
        paint(display, window, gc, colour, width, height);
        if (!announced) {
          std::printf("ready %lu\n", window);
          (void)std::fflush(stdout);
          announced = true;
        }
      }
    }
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(0, &fds);
    FD_SET(ConnectionNumber(display), &fds);
    // The 100 ms timeout bounds how long a queued X event can wait while stdin is quiet.
    timeval timeout{0, 100000};
    if (select(ConnectionNumber(display) + 1, &fds, nullptr, nullptr, &timeout) < 0) {
      break;
    }
    // Only stdin is acted on below. X traffic is handled at the top of the next round.
    if (!FD_ISSET(0, &fds)) {
      continue;
    }
    char buffer[256];
    const ssize_t n = read(0, buffer, sizeof buffer);
    // End of input or a read error ends the program just as quit does, so closing the pipe or the
    // parent dying ends the child.
    if (n <= 0) {
      break;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t end = 0;
    bool quit = false;
    // Handles every complete line received so far. A trailing partial line waits in pending for
    // the next read.
    while ((end = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      // Each recognised command except quit answers with exactly one line, which
      // TestWindow::command compares with its expected answer. Unknown lines get no answer, so a
      // caller waiting for one times out.
      if (line.rfind("color ", 0) == 0) {
        colour = parse_colour(line.c_str() + 6);
        paint(display, window, gc, colour, width, height);
        std::printf("painted\n");
        (void)std::fflush(stdout);
      } else if (line == "unmap") {
        // XSync makes the unmap reach the server before unmapped is printed.
        XUnmapWindow(display, window);
        XSync(display, False);
        std::printf("unmapped\n");
        (void)std::fflush(stdout);
      } else if (line == "quit") {
        // The remaining lines of this chunk are still handled before the loop ends.
        quit = true;
      }
    }
    if (quit) {
      break;
    }
  }
  XFreeGC(display, gc);
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return 0;
}
