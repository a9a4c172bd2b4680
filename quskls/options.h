// quskls's command line.
#pragma once

struct Options {
    bool long_form = false;
    bool names_only = false; // --names: each device's address and names, no command sent
    bool one_adapter = false;
    unsigned adapter = 0;
    bool json = false; // --json: the listing as one JSON document
};

// The options of `argv`; --help and --version print and end the run, a usage error is said
// and ends it with EXIT_USAGE.
Options parse_options(int argc, char** argv);

// An adapter number: decimal digits, at most MAX_ADAPTER_NUMBER.
constexpr unsigned MAX_ADAPTER_NUMBER = 65535;
bool parse_adapter_number(const char* text, unsigned* number);
