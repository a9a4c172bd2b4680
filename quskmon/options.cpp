// quskmon's command line: its help, its version and its options.
#include "options.h"

#include "kit_version.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* USAGE =
    "Usage: quskmon [-a N | --adapter N]... [--json] [-o FILE | --output FILE]\n"
    "       quskmon --watch [-a N] [-i SECONDS] [-n COUNT]\n"
    "       quskmon --help | --version\n"
    "\n"
    "Reads each RAID controller that qusk reaches (its enquiry block, configuration, error\n"
    "counts, rebuild and consistency check, and its enclosures' status) and writes their\n"
    "health in the Prometheus text exposition format, or with --json as a JSON document.\n"
    "With --watch, a view of one controller refreshed every second, full-screen on a\n"
    "terminal (q, Ctrl-C or SIGTERM ends it), else plain lines, a block per refresh.\n"
    "\n"
    "Without -a, the adapters are walked from \\\\.\\SCSI0: to the first that does not open,\n"
    "and those that answer as RAID controllers are reported (one that does not open but is\n"
    "there is reported as not answering, and ends the walk). With -a, the adapters named are\n"
    "reported, each a controller: one that does not answer gives quskmon_up 0 and a message.\n"
    "\n"
    "The backend is qusk's: QUSK_LAB=DIR the simulated lab, QUSK_ISCSI=URL... iSCSI targets,\n"
    "neither Linux.\n"
    "\n"
    "  -a, --adapter N    report adapter N (0 to 255); may be given more than once\n"
    "  -o, --output FILE  write FILE whole (a temporary file beside it, renamed over it),\n"
    "                     for the node exporter's textfile collector; else standard output\n"
    "      --json         the same facts as one JSON document\n"
    "      --watch        the live view of controller N (-a N), or of the first controller\n"
    "  -i, --interval S   the watch's refresh every S seconds (1 to 3600; 1)\n"
    "  -n, --count N      the watch ends after N refreshes\n"
    "  -h, --help         print this help\n"
    "      --version      print the version\n"
    "\n"
    "Exit status: 0 every controller read and the output written; 1 a controller or an\n"
    "enclosure that did not answer, no controller found, or the output not written; 2 a\n"
    "usage error. The watch ends with 0 (q, a signal, its count), 1 when it cannot start\n"
    "or write.\n";

// Callers count on this not returning: after a bad value they go straight on as if it had been
// good. The format attribute lets the compiler check the arguments against the text.
[[noreturn, gnu::format(printf, 1, 2)]] void usage_error(const char* fmt, ...) {
    std::fputs("quskmon: ", stderr);
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
    std::fputs("\nUse 'quskmon --help' for help.\n", stderr);
    std::exit(EXIT_USAGE);
}

// Without a version the text goes out as it stands, so it must bring its own last line end, as
// USAGE does.
[[noreturn]] void print_and_end(const char* text, const char* version = "") {
    std::fputs(text, stdout);
    if (version[0] != '\0') std::printf("%s\n", version);
    // Standard output is buffered, so a full disk may show only at the flush; checking here keeps
    // the exit status from claiming a success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "quskmon: cannot write standard output: %s\n", std::strerror(errno));
        std::exit(EXIT_FAILED);
    }
    std::exit(0);
}

// A decimal number from `low` to `high`.
bool number_in(const char* text, unsigned low, unsigned high, unsigned* number) {
    // strtoul would skip leading spaces and take a sign, turning "-1" into a huge number; asking
    // for a digit first refuses those, and the empty text too.
    if (text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long n = std::strtoul(text, &end, 10);
    // Refuses trailing characters ("12x"), a number too large for strtoul (errno, cleared above
    // because success leaves it alone) and one out of range. The range is checked before the
    // narrowing to unsigned, and *number stays untouched on failure.
    if (*end != '\0' || errno != 0 || n < low || n > high) return false;
    *number = unsigned(n);
    return true;
}

// The value of option `arg` (`name` its long form): the next argument, or what follows
// "NAME=" in `arg` itself; null when `arg` is not that option.
const char* value_of(const std::string& arg, const char* short_name, const char* name, int argc,
                     char** argv, int* i) {
    const std::string long_name = name;
    // The short form matches only as an argument of its own: "-a3" is not taken here and ends as
    // an unknown option.
    if (arg == short_name || arg == long_name) {
        if (*i + 1 >= argc) usage_error("%s needs a value", arg.c_str());
        // Moves the caller's loop index past the value. The value is taken whatever it looks like,
        // so "-o --json" names a file "--json".
        return argv[++*i];
    }
    // The comparison takes in the "=", so "--output=x" matches on its first 9 characters and a
    // longer option name does not. The result points into argv, which outlives the caller's copy
    // in arg.
    if (arg.compare(0, long_name.size() + 1, long_name + "=") == 0)
        return argv[*i] + long_name.size() + 1;
    return nullptr;
}

} // namespace

// Arguments are taken from left to right: -a collects its values in order, duplicates included,
// while a repeated -o, -i or -n keeps the last one.
Options parse_options(int argc, char** argv) {
    Options o;
    bool interval_given = false, count_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* number = nullptr;
        const char* value = nullptr;
        // Acts as soon as it is met, so a usage error further left is reported first and anything
        // further right is never looked at.
        if (arg == "--help" || arg == "-h") {
            print_and_end(USAGE);
        } else if (arg == "--version") {
            print_and_end("quskmon (qusk-kit) ", QUSK_KIT_VERSION);
        } else if ((value = value_of(arg, "-a", "--adapter", argc, argv, &i)) != nullptr) {
            number = value;
        } else if ((value = value_of(arg, "-o", "--output", argc, argv, &i)) != nullptr) {
            o.output = value;
            // An empty name is refused because an empty output stands for standard output. The
            // message names the option as typed, but "--output=" without its "=".
            if (o.output.empty())
                usage_error("%s needs a file name",
                            arg.compare(0, 9, "--output=") == 0 ? "--output" : arg.c_str());
        } else if (arg == "--json") {
            o.json = true;
        } else if (arg == "--watch") {
            o.watch = true;
        } else if ((value = value_of(arg, "-i", "--interval", argc, argv, &i)) != nullptr) {
            if (!number_in(value, 1, MAX_INTERVAL_SECONDS, &o.interval))
                usage_error("interval '%s' is not a number of seconds from 1 to %u", value,
                            MAX_INTERVAL_SECONDS);
            // Remembered apart from the value: "-i 1" equals the default, yet it still has to be
            // refused without --watch.
            interval_given = true;
        } else if ((value = value_of(arg, "-n", "--count", argc, argv, &i)) != nullptr) {
            // The lowest count is 1, since 0 in Options means a watch without an end.
            if (!number_in(value, 1, MAX_REFRESHES, &o.count))
                usage_error("count '%s' is not a number from 1 to %u", value, MAX_REFRESHES);
            count_given = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            usage_error("unknown option '%s'", arg.c_str());
        } else {
            usage_error("unexpected argument '%s'", arg.c_str());
        }
        // Set only by -a in this round of the loop, so the other options pass by.
        if (number != nullptr) {
            unsigned adapter = 0;
            if (!number_in(number, 0, MAX_ADAPTER_NUMBER, &adapter))
                usage_error("adapter '%s' is not a number from 0 to %u", number,
                            MAX_ADAPTER_NUMBER);
            o.adapters.push_back(adapter);
        }
    }
    // The combinations are checked after the loop, so the order of the options does not matter.
    // The test counts values, not different adapters: "-a 1 -a 1" is refused too.
    if (o.watch && o.adapters.size() > 1) usage_error("--watch shows one controller: give -a once");
    if (o.watch && !o.output.empty()) usage_error("--watch and -o do not go together");
    if (o.watch && o.json) usage_error("--watch and --json do not go together");
    if (!o.watch && (interval_given || count_given))
        usage_error("%s goes with --watch only", interval_given ? "-i" : "-n");
    return o;
}
