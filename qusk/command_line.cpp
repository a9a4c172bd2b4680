// qusk's command line: one pass over the options from left to right, each acting as it is
// met (files opened, CDB template bytes written, limits tested), filling the run settings.
// The CDBs built from a template have their rows in cdb_builders.cpp.
#include "qusk.h"

#include "hex_digit.h"
#include "output_file.h"

#include <cstdlib>
#include <cstring>

namespace {

// The largest -sizerand bound: a draw below it moves at most 246 blocks.
constexpr uint32_t SIZERAND_LIMIT = 247;
// Integer division rounds down, so this is the largest whole block count that fits, and the figure
// the error messages print.
constexpr uint32_t BLOCK_LIMIT = maxbuffersize / QUSK_BLKSIZE; // 246

// A fixed set of characters, so parsing depends neither on the locale nor on the sign of char.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The value of `c` as a digit of any base up to 16, or 16 when it is none.
unsigned digit_value(char c) {
    return hex_digit(c) < 0 ? 16 : unsigned(hex_digit(c));
}

// The second character is read only after a '0', so an empty string is never read past its end.
bool hex_prefix(const char* p) {
    return p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
}

// A 32-bit unsigned number: white space, a sign, then digits of `base` up to the first
// character that is none; base 0 chooses it from the prefix (0x hex, 0 octal, decimal).
// Too large for 32 bits gives 4294967295; a minus sign negates modulo 2^32.
uint32_t convert(const char* text, unsigned base) {
    // For example, \"010\" with base 0 gives 8, \"0x1F\" gives 31, and \"12z\" gives 12 because
    // the z just ends the number. Text without a digit gives 0, and no error is reported for it.
    const char* p = text;
    while (is_space(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (base == 0) {
        if (hex_prefix(p)) {
            base = 16;
            p += 2;
        } else if (*p == '0') {
            // The leading 0 is left in place and read as a digit, so a plain \"0\" still converts
            // to 0. In \"08\" the 8 is no octal digit and ends the number, giving 0.
            base = 8;
        } else {
            base = 10;
        }
    } else if (base == 16 && hex_prefix(p)) {
        p += 2;
    }
    uint64_t value = 0;
    bool too_large = false;
    // The same test ends the loop at a foreign character and at a digit too high for the base.
    for (unsigned d = digit_value(*p); d < base; d = digit_value(*++p)) {
        value = value * base + d;
        if (value > UINT32_MAX) {
            too_large = true;
            // From this cap the next step is at most 4294967295 * 16 + 15, which fits easily in 64
            // bits, however many digits follow.
            value = UINT32_MAX; // keeps the product from growing further
        }
    }
    // Tested before the sign, so a too-large negative number also gives 4294967295.
    if (too_large) return UINT32_MAX;
    const uint32_t v = uint32_t(value);
    // Unsigned subtraction wraps by definition: \"-1\" gives 4294967295 and \"-2\" gives
    // 4294967294.
    return negative ? 0u - v : v;
}

[[noreturn]] void not_supported(const char* arg) {
    error_exit(format_message("Option <%s> not supported.\n", arg), STATUS_USAGE);
}

// A block count against the largest data phase. The product is taken without wrapping,
// so a count of 2^23 blocks or more is refused too.
void check_blocks(uint32_t blocks, const char* format) {
    if (uint64_t(blocks) * QUSK_BLKSIZE > maxbuffersize)
        error_exit(format_message(format, int(BLOCK_LIMIT)), STATUS_TOO_BIG);
}

// Opens `name` into `file`, closing the stream an earlier option left there first. `file` is
// never left holding a closed stream, not even when the run ends here.
void open_file(FILE*& file, const std::string& name, const char* mode, const char* format,
               int status) {
    if (file != nullptr) std::fclose(file); // replaced by this option's file
    file = std::fopen(name.c_str(), mode);
    if (file == nullptr) error_exit(format_message(format, name.c_str()), status);
}

// -r and -w: READ(10) or WRITE(10) with the LBA in bytes 2..5 and the block count in 7, 8.
void build_read_write(RunSettings& settings, uint8_t opcode, const char* lba_arg,
                      const char* count_arg) {
    settings.lba = convert_number(lba_arg);
    settings.count = convert_number(count_arg);
    put_be32(settings.cdb, 2, settings.lba);
    settings.cdb[0] = opcode;
    settings.cdb[7] = uint8_t(settings.count >> 8 & 0xff);
    settings.cdb[8] = uint8_t(settings.count & 0xff);
    settings.txdatasize = settings.count * QUSK_BLKSIZE;
}

// -x: template bytes from the arguments that follow, up to twelve, up to the next option.
// The first argument after -x is always consumed. Returns the index of the last one.
int build_raw_cdb(RunSettings& settings, int index, int argc, char** argv) {
    settings.cdbset = true;
    settings.cdbcount = 0;
    if (settings.debug != 0) std::fprintf(stderr, "x= ");
    for (;;) {
        ++index;
        if (index >= argc || argv[index][0] == OPTION_CHAR) break;
        const uint8_t byte = convert_byte(argv[index]);
        settings.cdb[settings.cdbcount++] = byte;
        if (settings.debug != 0) std::fprintf(stderr, "%02x ", byte);
        if (settings.cdbcount == 12) break;
        if (index + 1 >= argc || argv[index + 1][0] == OPTION_CHAR) break;
    }
    if (settings.debug != 0) std::fprintf(stderr, " :end cdb. cdbcount=%d.\n", settings.cdbcount);
    return index;
}

// -vu: the controller CDB of a vendor-unique command. Returns the index of the last
// argument taken.
int build_vendor_unique(RunSettings& settings, int index, int argc, char** argv) {
    settings.vu = true;
    settings.cdb[0] = OP_CONTROLLER_COMMAND;
    settings.cdbcount = 10;
    settings.vulen = 0;
    settings.vudir = DataDirection::none;
    settings.vuname = argv[index + 1];
    index = build_vu_cdb(settings, index + 1, argc, argv);
    settings.cdb[7] = uint8_t(uint32_t(settings.vulen) >> 8 & 0xff);
    settings.cdb[8] = uint8_t(uint32_t(settings.vulen) & 0xff);
    if (settings.vulen != 0) settings.txdatasize = uint32_t(settings.vulen);
    if (settings.debug != 0)
        std::fprintf(stderr, "vu=<%s> vulen=%d. vudir=%d.\n", settings.vuname.c_str(),
                     settings.vulen, int(settings.vudir));
    return index;
}

// A file of the loop's statistics (-statsjson, -latlog, -latsvg), opened as sense.dat is: a
// regular file, no link followed. A later option of the same kind takes the place of the
// earlier one, whose file stays empty.
void open_statistics_file(int& fd, std::string& name, const char* path) {
    int error = 0;
    const int opened = open_output_file(path, &error);
    if (opened < 0) {
        std::fprintf(stderr, "Couldn't open statistics file: %s\n", path);
        if (error == 0)
            std::fprintf(stderr, "Not a regular file\n");
        else
            print_system_message(error);
        end_run(STATUS_STATS_FILE);
    }
    fd = opened;
    name = path;
}

// One option's effect, its arguments taken from argv[i + 1] on (there are enough of them).
// Returns the index of the last argument taken.
int take_option(RunSettings& s, const OptionRow& option, int i, int argc, char** argv) {
    switch (option.id) {
    case OPT_B:
        s.txdatafilename = argv[++i];
        open_file(s.txdatafile, s.txdatafilename, "rb", "Couldn't open binary data file: %s\n",
                  STATUS_DATA_FILE);
        // The stream replaces any earlier -f or -b, and what it holds with it.
        s.binarydata = true;
        s.hexdata = false;
        s.dataout = true;
        break;
    case OPT_C:
        s.cdbfilename = argv[++i];
        open_file(s.cdbfile, s.cdbfilename, "rt", "Couldn't open cdbfile: %s\n", STATUS_CDB_FILE);
        s.cdbfromfile = true;
        break;
    case OPT_MTAV:
        s.mtav = true;
        send_errors_to_stdout();
        reopen_stderr();
        break;
    case OPT_ECHO:
        for (int k = 0; k < argc; ++k) std::fprintf(stderr, "%s ", argv[k]);
        std::fprintf(stderr, "\n");
        break;
    case OPT_ESENSE:
        s.esense = true;
        break;
    case OPT_F:
        s.txdatafilename = argv[++i];
        open_file(s.txdatafile, s.txdatafilename, "rt", "Couldn't open txdatafile: %s\n",
                  STATUS_DATA_FILE);
        s.hexdata = true;
        s.binarydata = false;
        s.dataout = true;
        break;
    case OPT_CONTINUATION:
        break;
    case OPT_GETADD:
        s.getadd = true;
        break;
    case OPT_H:
    case OPT_H1:
    case OPT_H2:
        usage(option.id == OPT_H ? 0 : option.id == OPT_H1 ? 1 : 2);
        end_run(STATUS_HELP);
    case OPT_IN:
        s.datain = true;
        break;
    case OPT_INC:
        s.inc = convert_number(argv[++i]);
        if (s.debug != 0) std::fprintf(stderr, "inc=%d.\n", int(*s.inc));
        break;
    case OPT_LBA:
        s.lbastamp = true;
        break;
    case OPT_LBARAND:
        s.lbabase = convert_number(argv[++i]);
        s.lbarand = convert_number(argv[++i]);
        s.lbarandom = true;
        if (s.debug != 0)
            std::fprintf(stderr, "lbarand= lbabase %d. lbarand %d.\n", int(s.lbabase),
                         int(s.lbarand));
        break;
    case OPT_N:
        s.loopcount = convert_number(argv[++i]);
        if (s.debug != 0) std::fprintf(stderr, "n=%d.\n", int(s.loopcount));
        break;
    case OPT_OUT:
        s.dataout = true;
        break;
    case OPT_P:
        s.pattern = uint8_t(argv[++i][0]);
        if (s.debug != 0) std::fprintf(stderr, "p='%c'\n", *s.pattern);
        break;
    case OPT_PT:
        s.pt = true;
        s.ptchan = convert_byte(argv[++i]);
        s.pttgt = convert_byte(argv[++i]);
        if (s.debug != 0)
            std::fprintf(stderr, "pt= ptchan 0x%02x pttgt 0x%02x\n", s.ptchan, s.pttgt);
        break;
    case OPT_R:
    case OPT_W: {
        const bool read = option.id == OPT_R;
        build_read_write(s, read ? OP_READ_10 : OP_WRITE_10, argv[i + 1], argv[i + 2]);
        i += 2;
        check_blocks(s.count,
                     read ? "Read size too big. Limit=%d.\n" : "Write size too big. Limit=%d.\n");
        (read ? s.readcmd : s.writecmd) = true;
        (read ? s.datain : s.dataout) = true;
        if (s.debug != 0)
            std::fprintf(stderr, "%s= lba %d. count %d.\n", read ? "r" : "w", int(s.lba),
                         int(s.count));
        break;
    }
    case OPT_RECALC:
        s.recalc = true;
        break;
    case OPT_RESCAN:
        s.rescan = true;
        break;
    case OPT_S:
        s.txdatasize = convert_number(argv[++i]);
        s.sizegiven = true;
        check_size(s.txdatasize);
        if (s.debug != 0) std::fprintf(stderr, "size=%d.\n", int(s.txdatasize));
        break;
    case OPT_SEED:
        s.seed = convert_number(argv[++i]);
        if (s.debug != 0) std::fprintf(stderr, "seed=%d.\n", int(*s.seed));
        break;
    case OPT_SIZERAND:
        s.sizerand = convert_number(argv[++i]);
        if (*s.sizerand > SIZERAND_LIMIT)
            error_exit(format_message("Random size too big. Limit=%d.\n", int(SIZERAND_LIMIT)),
                       STATUS_TOO_BIG);
        if (s.debug != 0) std::fprintf(stderr, "sizerand=%d.\n", int(*s.sizerand));
        break;
    case OPT_SLEEP:
        s.sleep = convert_number(argv[++i]);
        if (s.debug != 0) std::fprintf(stderr, "sleep=%d.\n", int(*s.sleep));
        break;
    case OPT_SLEEPRAND:
        s.sleeprand = convert_number(argv[++i]);
        if (s.debug != 0) std::fprintf(stderr, "sleeprand=%d.\n", int(*s.sleeprand));
        break;
    case OPT_T:
        s.timeout = convert_number(argv[++i]);
        if (s.debug != 0) std::fprintf(stderr, "t=%d.\n", int(s.timeout));
        break;
    case OPT_TAPE:
        s.tape = true;
        break;
    case OPT_TIMESTAMP:
        s.timestamp = true;
        break;
    case OPT_STATS:
        s.stats = true;
        break;
    case OPT_STATSJSON:
        open_statistics_file(s.statsjsonfd, s.statsjsonname, argv[++i]);
        break;
    case OPT_LATLOG:
        open_statistics_file(s.latlogfd, s.latlogname, argv[++i]);
        break;
    case OPT_LATSVG:
        open_statistics_file(s.latsvgfd, s.latsvgname, argv[++i]);
        break;
    case OPT_TRAP:
        s.trap = convert_number(argv[++i]);
        check_blocks(*s.trap, "Trap size too big. Limit=%d.\n");
        if (s.debug != 0) std::fprintf(stderr, "trap=%d.\n", int(*s.trap));
        break;
    case OPT_U:
        s.uaretry = false;
        break;
    case OPT_UNSAFE:
        s.unsafe = true;
        break;
    case OPT_V:
        s.verbose = true;
        break;
    case OPT_VU:
        i = build_vendor_unique(s, i, argc, argv);
        break;
    case OPT_X:
        i = build_raw_cdb(s, i, argc, argv);
        break;
    case OPT_Z:
        s.debug = 1;
        break;
    case OPT_INQ:
    case OPT_READCAP:
    case OPT_TUR:
    case OPT_PTTUR:
    case OPT_PTINQ:
    case OPT_PTREADCAP:
    case OPT_PTRB:
    case OPT_PTWB:
        break; // built from their rows in cdb_builders.cpp
    }
    return i;
}

} // namespace

// Base 0 lets the text choose: \"10\" is 10, \"0x10\" is 16 and \"010\" is 8.
uint32_t convert_number(const char* text) {
    return convert(text, 0);
}

// The prefix is optional here: \"10\" and \"0x10\" both give 16.
uint32_t convert_hex(const char* text) {
    return convert(text, 16);
}

// Matches the whole name, case included, so \"-h1\" does not match a row named \"-h\". The result
// is an index into option_table, and the first matching row wins.
int find_option(const char* arg) {
    for (size_t i = 0; i < std::size(option_table); ++i)
        if (std::strcmp(option_table[i].name, arg) == 0) return int(i);
    return OPTION_NOT_FOUND;
}

void missing_argument(const char* option) {
    error_exit(format_message("Missing option argument after <%s>.\n", option), STATUS_USAGE);
}

// Reads hexadecimal with or without 0x, so \"10\" is 16. Larger values keep only their low byte:
// \"1FF\" gives 0xFF.
uint8_t convert_byte(const char* text) {
    return uint8_t(convert_hex(text) & 0xff);
}

void check_size(uint32_t bytes) {
    if (bytes > maxbuffersize)
        error_exit(format_message("Size too big. Limit=%d.\n", int(maxbuffersize)), STATUS_TOO_BIG);
}

void parse_options(RunSettings& settings, int argc, char** argv) {
    for (int i = 2; i < argc; ++i) {
        const char* arg = argv[i];
        const int row = find_option(arg);
        if (row == OPTION_NOT_FOUND) not_supported(arg);
        const OptionRow& option = option_table[row];
        if (option.args > 0 && i + option.args >= argc) missing_argument(arg);
        if (const CdbBuilder* builder = find_cdb_builder(option.id))
            i = build_cdb(settings, *builder, i, argv);
        else
            i = take_option(settings, option, i, argc, argv);
    }
}
