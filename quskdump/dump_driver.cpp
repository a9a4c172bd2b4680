// quskdump's driver: the command line and the choice of decoder. The program's main, which
// reads the input, is in quskdump.cpp.
#include "quskdump.h"

#include "kit_version.h"

#include <bit>
#include <cstdarg>
#include <cstring>

namespace {

// quskdump's own version text, at the end of its usage and under the kit's in --version.
constexpr const char* QUSKDUMP_VERSION = "Version 2.17 99/02/18";

// Ids 0 to 3 and 13 are options that the switch in parse_options handles by name. The other ids
// below 100 in option_table belong to dump types and reach the switch's default case, so a new
// option must avoid both groups.
constexpr int ID_HELP = 0;
constexpr int ID_BINARY_FILE = 1;
constexpr int ID_RAW = 2;
constexpr int ID_DUPLEX = 3;
constexpr int ID_SIZES = 13;
// Rows with this id or ID_HEADING are help text: usage lays them out differently from options, and
// parse_options does nothing for them.
constexpr int ID_CONTINUATION = 100;
constexpr int ID_HEADING = 101;

// One row of the option list. Setting args to 1 makes parse_options check that another argument
// follows, but does not consume it: the option's own case must advance the index, as
// ID_BINARY_FILE does.
struct OptionRow {
    const char* name;
    int id;
    int args;
    const char* help;
};

// Drives both parse_options and usage, in this order.
constexpr OptionRow option_table[] = {
    {"/?", ID_HELP, 0, "     : shows help - exits."},
    {"-h", ID_HELP, 0, "     : shows Help - exits."},
    {"-b", ID_BINARY_FILE, 1,
     "file : name of Binary file containing config data. stdin is default."},
    {"-r", ID_RAW, 0, "     : Raw dump, outputs more info on most dumps."},
    {"-d", ID_DUPLEX, 0, "     : modifies -pd for duplex controllers, target 6 not shown."},
    {"-i", ID_SIZES, 0, "     : prints structure size Information."},
    {"", ID_HEADING, 0, "Config Dump Types:"},
    {"", ID_CONTINUATION, 0, "* No dump option gets           opcode, opcode-name, vu-name"},
    {"", ID_CONTINUATION, 0, "  all at once.                  0x61, OP_RDCFG_FULL, rdfull"},
    {"", ID_CONTINUATION, 0, "                                0x07, OP_RDCFG,      rdcfg"},
    {"", ID_CONTINUATION, 0, "                                0x38, OP_RDBCFG,     rdbcfg"},
    {"", ID_CONTINUATION, 0, "                                0x3d, OP_RDCFG2,     rdcfg2"},
    {"-hd", 7, 0, "     : full config HeaDer    "},
    {"-sd", 4, 0, "     : System Drives         "},
    {"-pd", 5, 0, "     : Physical Drives       "},
    {"-c2", 6, 0, "     : Config2              (explicit option)"},
    {"-lb", 8, 0, "     : full config LaBel     "},
    {"", ID_HEADING, 0, "Utility Dump Types:"},
    {"-cf", 21, 0, "     : pelov save format"},
    {"-e3", 10, 0, "     : Enq3,                    0x1c, OP_E3_RD"},
    {"-eci", 14, 0, "     : Essential Ctrlr Info,    0x67, OP_EGETECI"},
    {"-err", 15, 0, "     : ERRor table,             0x63, OP_EGETERRS"},
    {"-lm", 11, 0, "     : Lun Map                  0x59, OP_READ_LUN_MAP"},
    {"-lcd", 12, 0, "     : LCD read                 0x40, OP_LCDRD"},
    {"-pds", 16, 0, "     : Phys Drive Statistics,   0x64, OP_EPDSTAT"},
    {"-sdi", 9, 0, "     : System Drive Info,       0x19, OP_ENQ2  "},
    {"-enq", 17, 0, "     : Enquire,                 0x05, OP_ENQ  "},
    {"-mss", 18, 0, "     : MS Status,               0x55, OP_MSSTATUS"},
    {"-sds", 20, 0, "     : SD Statistics,           0x3e, OP_SDSTAT   "},
    {"-inq", 19, 0, "     : SCSI Inquiry, 65(0x41) bytes  "},
    {"-env", 22, 0, "     : Environmental Status  "},
};
// Adding or removing a row stops the build until this count is changed too. The count says nothing
// about ids, so a new dump option also needs its row in dump_options; without one, parse_options
// accepts the option and requests nothing.
static_assert(std::size(option_table) == 31);

// The two flags choose the system-drive and the physical-drive half of dump_sd_pd. These wrappers
// fix the flags so that the function fits the DumpEntry signature used in the tables.
void dump_sd(const DumpInput& input, const DumpSettings& settings) {
    dump_sd_pd(input, settings, true, false);
}
void dump_pd(const DumpInput& input, const DumpSettings& settings) {
    dump_sd_pd(input, settings, false, true);
}
// Prints both halves in one call. No option leads here: it is reached through the OCFIG_SIZE row
// of size_table.
void dump_ocfig(const DumpInput& input, const DumpSettings& settings) {
    dump_sd_pd(input, settings, true, true);
}
// Passes the full section mask instead of settings.requested. run_dumps turns to the size table
// when requested is zero, and that zero would make dump_sections print nothing.
void dump_full(const DumpInput& input, const DumpSettings& settings) {
    dump_sections(input, settings, SECTION_DUMPS);
}

// The dump type that an option identifier requests, and its decoder entry.
struct DumpOption {
    // Equals the id of a row in option_table; this is the link from the option's text to its
    // decoder.
    int id;
    // Names the bit, through dump_bit, that parse_options sets in settings.requested and run_dumps
    // turns back into a type.
    DumpType type;
    DumpEntry entry;
};

// Each id and each type occurs once, so a lookup by either key has one answer and the order of the
// rows does not matter.
constexpr DumpOption dump_options[] = {
    {7, DUMP_HD, dump_hd},    {4, DUMP_SD, dump_sd},    {5, DUMP_PD, dump_pd},
    {6, DUMP_C2, dump_c2},    {8, DUMP_LB, dump_lb},    {21, DUMP_CF, dump_cf},
    {10, DUMP_E3, dump_e3},   {14, DUMP_ECI, dump_eci}, {15, DUMP_ERR, dump_err},
    {11, DUMP_LM, dump_lm},   {12, DUMP_LCD, dump_lcd}, {16, DUMP_PDS, dump_pds},
    {9, DUMP_SDI, dump_sdi},  {17, DUMP_ENQ, dump_enq}, {18, DUMP_MSS, dump_mss},
    {20, DUMP_SDS, dump_sds}, {19, DUMP_INQ, dump_inq}, {22, DUMP_ENV, dump_env},
};

// Maps an option id to its row. The result points into the constant table, so it stays valid and
// is not to be freed.
const DumpOption* find_dump_option(int id) {
    for (const DumpOption& d : dump_options)
        if (d.id == id) return &d;
    // Null means the id is no dump type; parse_options tests for it.
    return nullptr;
}

// The reverse lookup, from a requested bit's type to the decoder.
const DumpOption* find_dump_type(DumpType type) {
    for (const DumpOption& d : dump_options)
        if (d.type == type) return &d;
    // run_dumps uses the result without a null test. That holds because parse_options takes the
    // bits it sets from rows of this same table.
    return nullptr;
}

// Every size that selects a dump when no dump option is given.
struct SizeRow {
    // The size of the whole input in bytes, compared for equality, so neither a longer nor a
    // shorter input matches.
    int size;
    DumpEntry entry;
};

// Records whose size depends on the controller layout have several rows leading to one decoder.
// dump_c2, dump_cf and dump_env have no row, so they need an explicit option or, for dump_c2, a
// full config. If two size constants were equal, the earlier row would win.
constexpr SizeRow size_table[] = {
    {MSS_SIZE, dump_mss},       {LM_SIZE, dump_lm},          {SDI_SIZE, dump_sdi},
    {INQ_SIZE, dump_inq},       {LCD_SIZE, dump_lcd},        {ENQUIRE_SIZE, dump_enq},
    {E3_SIZE, dump_e3},         {ERR_5x7_SIZE, dump_err},    {ERR_5x16_SIZE, dump_err},
    {ERR_SIZE, dump_err},       {ECI_5x7_SIZE, dump_eci},    {ECI_5x16_SIZE, dump_eci},
    {ECI_SIZE, dump_eci},       {SDS_SIZE, dump_sds},        {PDS_5x7_SIZE, dump_pds},
    {PDS_5x16_SIZE, dump_pds},  {PDS_SIZE, dump_pds},        {OCFIG_SIZE, dump_ocfig},
    {FULL_SIZE_5x7, dump_full}, {FULL_SIZE_5x16, dump_full}, {FULL_SIZE, dump_full},
};

// Compares whole strings, so -sd does not match -sdi, and a file name joined to -b is not
// recognised. Returns the index into option_table, or -1.
int find_option(const char* arg) {
    for (int i = 0; i < int(std::size(option_table)); ++i)
        if (std::strcmp(arg, option_table[i].name) == 0) return i;
    return -1;
}

} // namespace

// Reads the arguments from left to right into settings. Dump options add bits, so their order is
// lost and a repeated option changes nothing: -enq -enq leaves one bit set, while -enq -e3 leaves
// two. Help, version and errors end the program at the argument where they are met.
void parse_options(int argc, char** argv, DumpSettings& settings) {
    for (int i = 1; i < argc; ++i) {
        // Ends with status 0, whereas -h and /? print the same text and end with status 1.
        if (std::strcmp(argv[i], "--help") == 0) {
            usage();
            end_program(0);
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("quskdump (qusk-kit) %s\n%s\n", QUSK_KIT_VERSION, QUSKDUMP_VERSION);
            end_program(0);
        }
        // --json stands outside the table: the help lists the record options alone.
        if (std::strcmp(argv[i], "--json") == 0) {
            // Going straight to the next argument matters: find_option does not know --json and
            // would have it rejected.
            settings.json = true;
            continue;
        }
        const int row = find_option(argv[i]);
        // end_program must not return here, because the next statement would index option_table
        // with -1.
        if (row < 0) {
            std::fprintf(stderr, "Option <%s> not supported. Use -h for usage.\n", argv[i]);
            end_program(1);
        }
        const OptionRow& opt = option_table[row];
        // This must come before the switch, where -b reads the next argument. With -b as the last
        // argument, i + 1 equals argc and there is no name to read.
        if (opt.args == 1 && i + 1 >= argc) {
            std::fprintf(stderr, "Missing option argument after <%s>.\n", argv[i]);
            end_program(1);
        }
        switch (opt.id) {
        case ID_HELP:
            usage();
            end_program(1);
        case ID_BINARY_FILE: {
            // Moving i past the name keeps the loop from parsing it as an option, so even a name
            // that starts with a dash is taken as a file. The pointer refers to argv's own text,
            // and a later -b replaces it.
            settings.input_path = argv[++i];
            // Opened just to find out whether it can be read, then closed at once. What is kept
            // for later is the name, not the handle.
            FILE* f = std::fopen(settings.input_path, "rb");
            if (f == nullptr) {
                std::fprintf(stderr, "Couldn't open binary data file: %s\n", settings.input_path);
                end_program(1);
            }
            std::fclose(f);
            break;
        }
        case ID_RAW:
            settings.raw = true;
            break;
        case ID_DUPLEX:
            settings.duplex = true;
            break;
        case ID_SIZES:
            // Records the wish and goes on, so errors in later arguments are still reported.
            settings.sizes = true;
            break;
        case ID_CONTINUATION:
        case ID_HEADING:
            break;
        default:
            // The bits accumulate here; whether the combination makes sense is decided later, in
            // run_dumps.
            if (const DumpOption* d = find_dump_option(opt.id))
                settings.requested |= dump_bit(d->type);
            break;
        }
    }
}

// Writes to stderr, leaving stdout free of this listing, and ends the program itself instead of
// returning. C2_SIZE and CFG_SIZE are listed although size_table has no row under those names.
void print_sizes() {
    std::fprintf(stderr, "Dump Structure Sizes:\n");
    std::fprintf(stderr, " FULL_SIZE      =%d.\n", FULL_SIZE);
    std::fprintf(stderr, " FULL_SIZE_5x16 =%d.\n", FULL_SIZE_5x16);
    std::fprintf(stderr, " FULL_SIZE_5x7  =%d.\n", FULL_SIZE_5x7);
    std::fprintf(stderr, " C2_SIZE        =%d.\n", C2_SIZE);
    std::fprintf(stderr, " SDI_SIZE       =%d.\n", SDI_SIZE);
    std::fprintf(stderr, " E3_SIZE        =%d.\n", E3_SIZE);
    std::fprintf(stderr, " LM_SIZE        =%d.\n", LM_SIZE);
    std::fprintf(stderr, " OCFIG_SIZE     =%d.\n", OCFIG_SIZE);
    std::fprintf(stderr, " ECI_SIZE       =%d.\n", ECI_SIZE);
    std::fprintf(stderr, " ECI_5x16_SIZE  =%d.\n", ECI_5x16_SIZE);
    std::fprintf(stderr, " ECI_5x7_SIZE   =%d.\n", ECI_5x7_SIZE);
    std::fprintf(stderr, " ERR_SIZE       =%d.\n", ERR_SIZE);
    std::fprintf(stderr, " ERR_5x16_SIZE  =%d.\n", ERR_5x16_SIZE);
    std::fprintf(stderr, " ERR_5x7_SIZE   =%d.\n", ERR_5x7_SIZE);
    std::fprintf(stderr, " PDS_SIZE       =%d.\n", PDS_SIZE);
    std::fprintf(stderr, " PDS_5x16_SIZE  =%d.\n", PDS_5x16_SIZE);
    std::fprintf(stderr, " PDS_5x7_SIZE   =%d.\n", PDS_5x7_SIZE);
    std::fprintf(stderr, " ENQUIRE_SIZE   =%d.\n", ENQUIRE_SIZE);
    std::fprintf(stderr, " MSS_SIZE       =%d.\n", MSS_SIZE);
    std::fprintf(stderr, " INQ_SIZE       =%d.\n", INQ_SIZE);
    std::fprintf(stderr, " SDS_SIZE       =%d.\n", SDS_SIZE);
    std::fprintf(stderr, " LCD_SIZE       =%d.\n", LCD_SIZE);
    std::fprintf(stderr, " CFG_SIZE       =%d.\n", CFG_SIZE);
    std::fprintf(stderr, "Sub-Structure Sizes:\n");
    std::fprintf(stderr, " FullCfgHdr     =%d.\n", FULL_CFG_HDR_SIZE);
    std::fprintf(stderr, " SYS_DRIVES     =%d.\n", SYS_DRIVES_SIZE);
    std::fprintf(stderr, " P_D_E 6x16     =%d.\n", PDE_6x16_SIZE);
    std::fprintf(stderr, " CONFIG2        =%d.\n", CONFIG2_SIZE);
    std::fprintf(stderr, " CONFIG_LABEL   =%d.\n", CONFIG_LABEL_SIZE);
    end_program(0);
}

// Writes to stdout and returns, leaving the exit status to the caller. Options are padded to four
// columns, so -h and -eci line up.
void usage() {
    std::printf("quskdump :: qusk support utility\n");
    std::printf("Usage:  quskdump options [< input] > output\n");
    std::printf("  Options:\n");
    for (const OptionRow& opt : option_table) {
        if (opt.id == ID_HEADING)
            std::printf("  %s\n", opt.help);
        else if (opt.id == ID_CONTINUATION)
            std::printf("         %s\n", opt.help);
        else
            std::printf("    %-4s %s\n", opt.name, opt.help);
    }
    std::printf("  Examples:\n");
    std::printf("    >quskdump -sd -b xxx.cfg\n");
    std::printf("    >cat xxx.cff | quskdump\n");
    std::printf("  Notes:\n");
    std::printf("    The order of the options is not important.\n");
    std::printf("    The size of the input is used to determine the dump type when possible.\n");
    std::printf("    The Full Config data has 5 dump types. Use explicit dump types to dump\n");
    std::printf(
        "    selected sections of it.                                                   \n");
    std::printf("quskdump :: %s\n", QUSKDUMP_VERSION);
}

void dump_message(const char* format, ...) {
    // vsnprintf cuts a longer message to 159 characters and still terminates it.
    char message[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    // The finished text goes to out_error, which prints it or stores it as the document's error.
    // The formats should end in a newline: the text needs it, and the JSON side strips it.
    out_error(standard_out(), message);
}

// The sections come out in this fixed order whatever the command line said: -pd -sd still prints
// system drives first. Bits of other dump types are ignored.
void dump_sections(const DumpInput& input, const DumpSettings& settings, unsigned requested) {
    if (requested & dump_bit(DUMP_HD)) dump_hd(input, settings);
    if (requested & dump_bit(DUMP_SD)) dump_sd(input, settings);
    if (requested & dump_bit(DUMP_PD)) dump_pd(input, settings);
    if (requested & dump_bit(DUMP_C2)) dump_c2(input, settings);
    if (requested & dump_bit(DUMP_LB)) dump_lb(input, settings);
}

void dump_by_size(const DumpInput& input, const DumpSettings& settings) {
    for (const SizeRow& row : size_table) {
        if (row.size == input.size) {
            row.entry(input, settings);
            return;
        }
    }
    // Nothing matched. The message is the whole output of this dump, and control returns normally
    // to run_dumps.
    dump_message("error: binary input size (%d.) does not fit a dump type\n", input.size);
}

void run_dumps(const DumpInput& input, const DumpSettings& settings) {
    const unsigned requested = settings.requested;
    // Tested first because sections are the one kind of dump that may be combined. If other dump
    // bits are set beside a section, dump_sections passes over them.
    if (requested & SECTION_DUMPS) {
        dump_sections(input, settings, requested);
    } else if (requested != 0 && std::has_single_bit(requested)) {
        // With a single bit set, the number of zeros below it is the DumpType: a mask of 0x20
        // gives 5. This relies on dump_bit shifting 1 by the type's value.
        find_dump_type(DumpType(std::countr_zero(requested)))->entry(input, settings);
    } else if (requested != 0) {
        // Two or more bits, none of them a section, as after -enq -e3.
        std::fprintf(stderr, "quskdump: Illegal dump-type options.\n");
        end_program(0);
    } else {
        dump_by_size(input, settings);
    }
}
