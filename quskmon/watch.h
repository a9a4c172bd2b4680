// quskmon --watch: one controller read again every interval and its view (view.h) drawn
// full-screen on a terminal, or printed as plain lines, a block per refresh, when standard
// output is no terminal.
#pragma once

#include "options.h"

// Runs the watch of `options` over the installed device layer until q (on a terminal),
// SIGINT or SIGTERM, or its count of refreshes; the terminal is given back as it was. The
// exit status: 0, or EXIT_FAILED when no controller answers the walk (without -a) or standard
// output cannot be written.
int run_watch(const Options& options);
