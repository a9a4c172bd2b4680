// quskmon's command line.
#pragma once

#include <string>
#include <vector>

// Exit statuses: 0 every controller read and the exposition written; 1 a controller or an
// enclosure that did not answer, no controller found, or the output not written; 2 a usage
// error.
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// The highest adapter number -a takes, and how far the walk goes without -a.
constexpr unsigned MAX_ADAPTER_NUMBER = 255;
// --watch's interval (seconds) and count of refreshes at most.
constexpr unsigned MAX_INTERVAL_SECONDS = 3600;
constexpr unsigned MAX_REFRESHES = 1000000;

struct Options {
    std::vector<unsigned> adapters; // -a, in order; empty: walk them
    std::string output;             // -o; empty: standard output
    bool json = false;              // --json: the JSON document instead of the exposition
    bool watch = false;             // --watch: the live view of one controller
    unsigned interval = 1;          // -i: seconds between the watch's refreshes
    unsigned count = 0;             // -n: the watch ends after this many refreshes; 0 never
};

// Parses the command line; --help and --version print and end the program, a usage error
// says so on standard error and ends it with EXIT_USAGE.
Options parse_options(int argc, char** argv);
