#pragma once

// The program's start: the invoke key, the command dispatcher, the plugins in their order, the
// tray's set-up hook, the application context built on its own 8 MiB thread, then the shell's
// event loop on the main thread until the program ends.

namespace quorvin::app {

// Main thread, once, from the process entry. Ends the process with the loop's exit code.
// Test runs may pass --test-start-page=<page>, --test-console, --test-commands (see
// test_commands.hpp) and --test-engine-screen-capture (the engine's own screen capture, which
// the share benchmark measures the program against); nothing else reads argv but Qt.
[[noreturn]] void run(int argc, char** argv);

}  // namespace quorvin::app
