// qusk's help pages: the option list, the port-name forms with examples and outputs, and
// the vendor-unique commands, each between the banner and the version line; and the same
// tables as the bash completion reads them.
#include "kit_version.h"
#include "qusk.h"

namespace {

void print_options() {
    std::printf("Usage:  qusk <port-name> [options] \n");
    std::printf("  Options:  NOTE: <port-name> and at least one option are required.\n");
    for (const OptionRow& row : option_table) {
        // Continuation rows have no name, so their text is indented by 15 columns: the 4 spaces,
        // 10-character name field and separating space of an ordinary row. An option name longer
        // than 10 characters would push its help text out of line.
        if (row.id == OPT_CONTINUATION)
            std::printf("               %s\n", row.help);
        else
            std::printf("    %-10s %s\n", row.name, row.help);
    }
}

// Each entry carries its own newline, because the lines are written with fputs, which adds none.
// They are not format strings either, so a percent sign would need no doubling.
constexpr const char* addressing_page[] = {
    "port-name:  There are 4 different addressing forms.\n",
    "  drive letter:    'e:',   'j:'. Claimed drives only, see -rescan output.\n",
    "  physical drive:  'phy9', 'PHY16'. Claimed drives only, see -rescan output.\n",
    "  hba number:      'hba3', 'HBA6'. For the rescan option.\n",
    "  HBT[t]L:         '0000', '143e5'. Unclaimed drives only, see -rescan output.\n",
    "  ^--------HBA# |Refers to the HBA in NT order.\n",
    "   ^-------BUS# |Bus within the HBA.\n",
    "    ^-^----TID# |TID may be 1 or 2 hex digits (no leading zeroes).\n",
    "        ^--LUN# |LUN 0 - 7.\n",
    "Examples:\n",
    "  qusk g: -mtav -x 12 0 0 0 24 0 -s 36 -t 3 -in \n",
    "  qusk hba3  -rescan \n",
    "  qusk g: -t 1 -c tur.cdb\n",
    "  qusk g: -r 0 5\n",
    "  qusk g: -vu failover\n",
    "  qusk g: -vu getdevst 1 0\n",
    "  qusk g: -x 12 0 0 0 24 0 -in -s 36\n",
    "  qusk g: -t 3600 -c format.cdb\n",
    "  qusk 1000 -w 1000 16 -p X -n 160 -inc 16\n",
    "  qusk g: -t 10 -c modesense.cdb -s 192\n",
    "  qusk 1054 -c modeselect.cdb -f [@]modepages.dat\n",
    "Outputs:\n",
    "If there is any sense data, it goes in SENSE.DAT, otherwise\n",
    "SENSE.DAT has size 0 bytes.  The data output is sent to STDOUT so \n",
    "typically you want to redirect it or pipe it.  Error messages and \n",
    "other info are sent to STDERR which can be redirected with 2> ...\n",
    "If the -v option is specified, you get verbose output, otherwise, there \n",
    "is typically output to stderr only if the command had a check condition.\n",
    "In the case of a check condition, the sense data is output to the screen \n",
    "(in hex) and to the file SENSE.DAT (in binary).\n",
};

void print_addressing() {
    for (const char* line : addressing_page) std::fputs(line, stdout);
}

// The commands without arguments five to a line, then those with arguments one to a line
// with the names of their arguments.
void print_vendor_unique() {
    // The catalogue must list the commands without arguments first. The first loop stops at the
    // first row with VU_HAS_ARGS and the second prints everything from there on, so a row without
    // arguments placed later would appear under the wrong heading.
    const std::span<const VuCommand> rows = vu_commands();
    std::printf("Vendor unique commands (no args): \n");
    size_t i = 0;
    int column = 0;
    for (; i < rows.size() && (rows[i].flags & VU_HAS_ARGS) == 0; ++i) {
        if (column == 0) std::printf("    ");
        std::printf("%-12s ", rows[i].name);
        // The fifth name ends its line and resets the column. With 12 names, two full lines are
        // followed by one of two names, which the check after the loop ends; with 10, the column
        // is already 0 and no blank line appears.
        if (++column == 5) {
            std::printf("\n");
            column = 0;
        }
    }
    if (column != 0) std::printf("\n");
    std::printf("Vendor unique commands (args): \n");
    for (; i < rows.size(); ++i) std::printf("    %-12s %s\n", rows[i].name, rows[i].arg_help);
}

} // namespace

// Page 0 lists the options, 1 the port names and 2 the vendor-unique commands; any other number
// prints just the banner and version. It returns to its caller, so ending the run is left to that
// caller.
void usage(int page) {
    std::printf("QK SCSI Command Utility\n");
    if (page == 0) print_options();
    if (page == 1) print_addressing();
    if (page == 2) print_vendor_unique();
    std::printf("Version %s ", QUSK_VERSION);
}

void print_version() {
    std::printf("qusk (qusk-kit) %s\n%s\n", QUSK_KIT_VERSION, QUSK_VERSION);
}

void print_completion_tables() {
    for (const OptionRow& row : option_table)
        if (row.id != OPT_CONTINUATION) std::printf("option %s %d\n", row.name, row.args);
    for (const VuCommand& command : vu_commands()) {
        std::printf("vu %s %d\n", command.name, vu_argument_count(command));
    }
}
