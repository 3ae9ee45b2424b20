/*
 * Runs the windowed start-up under start_main, whose return becomes the exit status.
 */
#include "src/lib.hpp"
#include "src/thread.hpp"

int main(int /*argc*/, char** /*argv*/) { return halvorn::start_main(halvorn::run); }
