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
    "Usage: quskmon [-a N | --adapter N]... [-o FILE | --output FILE]\n"
    "       quskmon --help | --version\n"
    "\n"
    "Reads each RAID controller that qusk reaches (its enquiry block, configuration, error\n"
    "counts, rebuild and consistency check, and its enclosures' status) and writes their\n"
    "health in the Prometheus text exposition format.\n"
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
    "  -h, --help         print this help\n"
    "      --version      print the version\n"
    "\n"
    "Exit status: 0 every controller read and the output written; 1 a controller or an\n"
    "enclosure that did not answer, no controller found, or the output not written; 2 a\n"
    "usage error.\n";

[[noreturn, gnu::format(printf, 1, 2)]] void usage_error(const char* fmt, ...) {
    std::fputs("quskmon: ", stderr);
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
    std::fputs("\nUse 'quskmon --help' for help.\n", stderr);
    std::exit(EXIT_USAGE);
}

[[noreturn]] void print_and_end(const char* text, const char* version = "") {
    std::fputs(text, stdout);
    if (version[0] != '\0') std::printf("%s\n", version);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "quskmon: cannot write standard output: %s\n", std::strerror(errno));
        std::exit(EXIT_FAILED);
    }
    std::exit(0);
}

bool adapter_number(const char* text, unsigned* number) {
    if (text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long n = std::strtoul(text, &end, 10);
    if (*end != '\0' || errno != 0 || n > MAX_ADAPTER_NUMBER) return false;
    *number = unsigned(n);
    return true;
}

} // namespace

Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* number = nullptr;
        if (arg == "--help" || arg == "-h") {
            print_and_end(USAGE);
        } else if (arg == "--version") {
            print_and_end("quskmon (qusk-kit) ", QUSK_KIT_VERSION);
        } else if (arg == "-a" || arg == "--adapter") {
            if (i + 1 >= argc) usage_error("%s needs a value", arg.c_str());
            number = argv[++i];
        } else if (arg.compare(0, 10, "--adapter=") == 0) {
            number = argv[i] + 10;
        } else if (arg == "-o" || arg == "--output") {
            if (i + 1 >= argc) usage_error("%s needs a value", arg.c_str());
            o.output = argv[++i];
            if (o.output.empty()) usage_error("%s needs a file name", arg.c_str());
        } else if (arg.compare(0, 9, "--output=") == 0) {
            o.output = arg.substr(9);
            if (o.output.empty()) usage_error("--output needs a file name");
        } else if (arg.size() > 1 && arg[0] == '-') {
            usage_error("unknown option '%s'", arg.c_str());
        } else {
            usage_error("unexpected argument '%s'", arg.c_str());
        }
        if (number != nullptr) {
            unsigned adapter = 0;
            if (!adapter_number(number, &adapter))
                usage_error("adapter '%s' is not a number from 0 to %u", number,
                            MAX_ADAPTER_NUMBER);
            o.adapters.push_back(adapter);
        }
    }
    return o;
}
