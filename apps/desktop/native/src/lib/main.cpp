/*
 * Starts the desktop program by passing its command-line arguments to app::run.
 */
#include "app/run.hpp"

int main(int argc, char** argv) { quorvin::app::run(argc, argv); }
