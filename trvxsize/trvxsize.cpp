// trvxsize: translates a drive size file in the NEB or PELOV format on standard input into
// the fixed-column Tervix format on standard output (translation.h). This is its command line.
#include "translation.h"

#include "kit_version.h"

#include <cstdio>
#include <cstring>

namespace {

// Picks between help, version, an option error and the translation by the argument count and the
// first argument. Without arguments it reads standard input into a table and then prints that
// table. Each path finishes in end_program, which does not return, so a later test in main can
// rely on the earlier ones having failed.
const char* const version = "Version 1.01 97/12/16";

void usage() {
    std::printf("%s :: NEB to Tervix Drive Size File translation utility\n", program_name);
    std::printf("Usage:  %s [-h] < input > output\n", program_name);
    std::printf("  Options:\n");
    std::printf("   -h      : Shows help - exits.\n");
    std::printf("  Input Formats:\n");
    std::printf("    NEB FORMAT (NEB 2.10 and above) \n");
    std::printf("         0..0    + or - :                                   \n");
    // The product ID is 16 columns wide here, but the translation keeps only its first 12, the
    // width of the Tervix model field.
    std::printf("         1..28   vendor ID, product ID, Revision. ? is wild.\n");
    std::printf("        29..29   any character as a separator.              \n");
    std::printf("        30..39   capacity in decimal.                       \n");
    std::printf("        40..40   capacity format. g,G,' ' = GB; m,M = MB; k,K = KB\n");
    std::printf("        41..nn   comment                                    \n");
    std::printf("    PELOV FORMAT     \n");
    std::printf("         0..0      @                             \n");
    std::printf("         1..16     SCSI product string           \n");
    std::printf("        17..17     any character for separator   \n");
    std::printf("        18..23     capacity in MB                \n");
    std::printf("        24..24     blank for readability         \n");
    std::printf("        25..26     MB for readability            \n");
    std::printf("        27..nn     comment                       \n");
    std::printf("  Output Format:\n");
    std::printf("    Tervix Format:                            \n");
    std::printf("        @ = @, required, all other lines are ignored   \n");
    std::printf("        v = vendor,   8 chars, left-justified          \n");
    std::printf("        M = model,   12 chars, left-justified          \n");
    std::printf("        r = revision, 4 chars, left-justified          \n");
    std::printf("        : = colon, required, separator                 \n");
    std::printf("        c = capacity, in MegaBytes, right-justified    \n");
    std::printf("        m = m, required, means MegaBytes               \n");
    std::printf("        x = ignored                                    \n");
    std::printf("        ? = in v, M, or r fields = wild card character \n");
    std::printf("        0123456787901234567879012345678790123\n");
    std::printf("        vvvvvvvvMMMMMMMMMMMMrrrr:ccccccccccmxxxxxxxxxxxxx...\n");
    std::printf("  Notes:\n");
    std::printf("    Input stops at the first line beginning with a colon (:).\n");
    std::printf("    Pelov format's vendor and revision convert to wild.\n");
    // Done on the characters, not by arithmetic: the field moves three columns left and "000"
    // fills the gap. For KB it moves three columns right and the last three digits fall away, so
    // 2150 leaves 2.
    std::printf("    GB converts to MB. E.g.: 2g = 2000m\n");
    std::printf("    KB converts to MB with LOSS OF CAPACITY. E.g.: 2150k = 2m\n");
    std::printf("    Duplicate output lines are not removed and output is not sorted.\n");
    std::printf("    Errors appear on stdout behind #s.\n");
    std::printf("\n");
    std::printf("  %s\n", version);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        usage();
        end_program(0);
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s (qusk-kit) %s\n%s\n", program_name, QUSK_KIT_VERSION, version);
        end_program(0);
    }
    // Must come after the two long options, which it would otherwise reject. The message goes to
    // standard error, and the status is 0.
    if (argc == 2 && std::strcmp(argv[1], "-h") != 0) {
        std::fprintf(stderr, "%s: Option %s not supported. Use '-h' for list of options.\n",
                     program_name, argv[1]);
        end_program(0);
    }
    // Reached by a lone -h, or by two or more arguments whatever they are; both print the help and
    // end with status 1.
    if (argc >= 2) {
        usage();
        end_program(1);
    }
    // The run's one table (some 48 KB, on the stack).
    DriveSizeTable table;
    // Sets the table's count itself, so the table needs no initial value. An illegal unit
    // character ends the program in here, before any header or drive line is printed.
    translate_input(stdin, table);
    print_output(table);
    // The default handler flushes and closes standard output, and turns this 0 into 1 if the
    // output could not be written.
    end_program(0);
}
