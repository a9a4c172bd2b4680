// quskls's command line: its help, its version and its options.
#include "options.h"

#include "kit_version.h"
#include "report.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Turns the argument vector into an Options in one pass from left to right. Help, version and
// usage errors end the process on the spot, so the caller gets control back only with a usable
// result. An adapter number goes through the same range check whether it came as a separate
// argument or after an equals sign. Help and version exit with what finish_output returns, so a
// failed write shows in the exit status.
constexpr const char* USAGE =
    "Usage: quskls [-a N | --adapter N] [-l | --long] [-n | --names]\n"
    "       quskls --help | --version\n"
    "\n"
    "Lists the SCSI devices that qusk reaches, one a line, in the manner of lsscsi:\n"
    "\n"
    "  [A:B:T:L]  TYPE  VENDOR  PRODUCT  REVISION  SIZE  NAMES\n"
    "\n"
    "A:B:T:L is the adapter (\\\\.\\SCSIA:), bus, target and LUN; TYPE lsscsi's short name of\n"
    "the peripheral device type (disk, tape, process, enclosu, cd/dvd, ...); VENDOR, PRODUCT\n"
    "and REVISION the standard INQUIRY data's; SIZE, for a direct-access device, its capacity\n"
    "from READ CAPACITY in decimal units to three digits (6.44GB), else '-'; NAMES every name\n"
    "qusk knows it by: its port name (HBT[t]L, such as 1000), phyN (\\\\.\\PHYSICALDRIVEN),\n"
    "its drive letter (e:), TapeN (\\\\.\\TapeN, which qusk opens as hbaN -tape), and on Linux\n"
    "its /dev/sdX and /dev/sgN.\n"
    "\n"
    "The adapters are walked from \\\\.\\SCSI0: to the first that does not open (on Linux,\n"
    "the hosts that sysfs lists), PHYSICALDRIVEn and Tapen from 0 to the first that does not\n"
    "open; drive letters c: to z: are each tried. On Windows each walk ends at the first path\n"
    "that does not exist, past one that fails otherwise (reported, if an adapter), and the\n"
    "drive letters are a: to z:. A direct-access device gets a READ CAPACITY, sent again after\n"
    "one unit attention.\n"
    "\n"
    "The backend is qusk's: QUSK_LAB=DIR the simulated lab, QUSK_ISCSI=URL... iSCSI targets,\n"
    "neither Linux; on Windows the system's SCSI ports, and neither may be set.\n"
    "\n"
    "  -a, --adapter N  list adapter N only\n"
    "  -l, --long       a second line for each device: whether a class driver claims it, and\n"
    "                   the first 8 bytes of its INQUIRY data\n"
    "  -n, --names      each device's address and names only ([A:B:T:L] NAMES), without\n"
    "                   its type, strings and size: no command is sent to any device\n"
    "      --json       the listing as one JSON document (docs/json.md), printed whole at\n"
    "                   the end\n"
    "  -h, --help       print this help\n"
    "      --version    print the version\n";

// The attribute counts arguments from 1: the format is the first and its values start at the
// second, so the compiler can check each call. Being noreturn, it lets parse_options carry on
// after a call without a return of its own.
[[noreturn, gnu::format(printf, 1, 2)]] void usage_error(const char* fmt, ...) {
    std::fputs("quskls: ", stderr);
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
    std::fputs("\nUse 'quskls --help' for help.\n", stderr);
    std::exit(EXIT_USAGE);
}

} // namespace

// Writes `*number` only on success; on false the caller's value is untouched.
bool parse_adapter_number(const char* text, unsigned* number) {
    // strtoul would itself skip leading blanks and take a sign, turning "-1" into a huge number.
    // Asking for a digit first refuses those, and the empty string too.
    if (text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long n = std::strtoul(text, &end, 10);
    // "12x" stops `end` at the x, and an overflow sets errno, which is why it is cleared before
    // the call. 65535 passes, 65536 does not.
    if (*end != '\0' || errno != 0 || n > MAX_ADAPTER_NUMBER) return false;
    *number = unsigned(n);
    return true;
}

Options parse_options(int argc, char** argv) {
    Options o;
    // The first argument that ends the run wins: "--help --bogus" prints the help, "--bogus
    // --help" is a usage error.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* number = nullptr;
        if (arg == "--help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            std::exit(finish_output());
        } else if (arg == "--version") {
            std::printf("quskls (qusk-kit) %s\n", QUSK_KIT_VERSION);
            std::exit(finish_output());
        } else if (arg == "-l" || arg == "--long") {
            o.long_form = true;
        } else if (arg == "--json") {
            o.json = true;
        } else if (arg == "-n" || arg == "--names") {
            o.names_only = true;
        } else if (arg == "-a" || arg == "--adapter") {
            if (i + 1 >= argc) usage_error("%s needs a value", arg.c_str());
            number = argv[++i];
        } else if (arg.compare(0, 10, "--adapter=") == 0) {
            // The prefix is 10 characters long, so "--adapter=3" leaves "3"; a bare "--adapter="
            // leaves an empty string, which parse_adapter_number refuses.
            number = argv[i] + 10;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // Joined short options such as "-ln" end here, while a lone "-" falls through to the
            // next branch.
            usage_error("unknown option '%s'", arg.c_str());
        } else {
            usage_error("unexpected argument '%s'", arg.c_str());
        }
        // Checked inside the loop, so a bad number is refused even if a later one is good; of
        // several good ones the last holds.
        if (number != nullptr) {
            if (!parse_adapter_number(number, &o.adapter))
                usage_error("adapter '%s' is not a number from 0 to %u", number,
                            MAX_ADAPTER_NUMBER);
            o.one_adapter = true;
        }
    }
    return o;
}
