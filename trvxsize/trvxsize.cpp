// trvxsize: translates a drive size file in the NEB or PELOV format (the two may be mixed
// line by line) on standard input into the fixed-column Tervix format on standard output.
//
//   NEB    +vvvvvvvvMMMMMMMMMMMMMMMMrrrr.ccccccccccu comment     u: g G ' ' m M k K
//   PELOV  @MMMMMMMMMMMMMMMM.cccccc MB comment
//   Tervix @vvvvvvvvMMMMMMMMMMMMrrrr:ccccccccccm
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const program = "trvxsize";
const char* const version = "Version 1.01 97/12/16";

constexpr int MAX_DRIVE_LINES = 1000;
constexpr int AREA_SIZE = 40;   // each drive size line is built in this many spaces
constexpr int LINE_LENGTH = 37; // and ends after column 36

// Output columns of the drive size line.
constexpr int OUT_VENDOR = 1;    // 8 characters
constexpr int OUT_MODEL = 9;     // 12 characters
constexpr int OUT_REVISION = 21; // 4 characters
constexpr int OUT_COLON = 25;
constexpr int OUT_CAPACITY = 26; // 10 characters, right-justified
constexpr int OUT_UNIT = 36;

// One drive size line: the characters written so far and where the line ends.
struct DriveLine {
    char area[AREA_SIZE + 1];
    int length;
};

struct DriveSizeTable {
    DriveLine lines[MAX_DRIVE_LINES];
    int count;
};

DriveSizeTable table;
int line_number;

DriveLine new_drive_line() {
    DriveLine d;
    std::memset(d.area, ' ', AREA_SIZE);
    d.area[AREA_SIZE] = '\0';
    d.length = LINE_LENGTH;
    d.area[0] = '@';
    d.area[OUT_COLON] = ':';
    d.area[OUT_UNIT] = 'm';
    return d;
}

// Copies input columns [from, from + count) to output columns [to, to + count). When the
// input line ends inside the field, the rest of the field stays empty and the drive size
// line ends there.
void copy_field(DriveLine& d, const std::string& line, int from, int to, int count) {
    for (int i = 0; i < count; ++i) {
        if (from + i >= int(line.size())) {
            if (to + i < d.length) d.length = to + i;
            return;
        }
        d.area[to + i] = line[size_t(from + i)];
    }
}

void put_text(DriveLine& d, int to, const char* text) {
    std::memcpy(d.area + to, text, std::strlen(text));
}

void append(const DriveLine& d) {
    table.lines[table.count++] = d;
}

// Reads one line without its newline (and without a carriage return before it).
// Returns false at the end of the input.
bool read_line(FILE* in, std::string& line) {
    line.clear();
    int c;
    while ((c = std::getc(in)) != EOF && c != '\n') line.push_back(char(c));
    if (c == EOF && line.empty()) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

} // namespace

void usage() {
    std::printf("%s :: NEB to Tervix Drive Size File translation utility\n", program);
    std::printf("Usage:  %s [-h] < input > output\n", program);
    std::printf("  Options:\n");
    std::printf("   -h      : Shows help - exits.\n");
    std::printf("  Input Formats:\n");
    std::printf("    NEB FORMAT (NEB 2.10 and above) \n");
    std::printf("         0..0    + or - :                                   \n");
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
    std::printf("    GB converts to MB. E.g.: 2g = 2000m\n");
    std::printf("    KB converts to MB with LOSS OF CAPACITY. E.g.: 2150k = 2m\n");
    std::printf("    Duplicate output lines are not removed and output is not sorted.\n");
    std::printf("    Errors appear on stdout behind #s.\n");
    std::printf("\n");
    std::printf("  %s\n", version);
}

// An NEB line: vendor, product and revision from their columns, the capacity converted
// to megabytes by the unit character in column 40.
void add_neb_line(const std::string& line) {
    constexpr int UNIT = 40;
    if (int(line.size()) <= UNIT) {
        // The line ends before its unit character: there is none to show.
        std::printf("#%s: Illegal capacity format character, <>, line %d.\n", program, line_number);
        std::exit(1);
    }
    DriveLine d = new_drive_line();
    copy_field(d, line, 1, OUT_VENDOR, 8);
    copy_field(d, line, 9, OUT_MODEL, 12);
    copy_field(d, line, 25, OUT_REVISION, 4);
    const char unit = line[UNIT];
    switch (unit) {
    case 'm':
    case 'M':
        copy_field(d, line, 30, OUT_CAPACITY, 10);
        break;
    case 'g':
    case 'G':
    case ' ':
        // Times 1000: the three leftmost characters give way to three zeros.
        copy_field(d, line, 33, OUT_CAPACITY, 7);
        put_text(d, OUT_CAPACITY + 7, "000");
        break;
    case 'k':
    case 'K':
        // Divided by 1000, rounded down: the last three digits are dropped.
        copy_field(d, line, 30, OUT_CAPACITY + 3, 7);
        break;
    default:
        std::printf("#%s: Illegal capacity format character, <%c>, line %d.\n", program, unit,
                    line_number);
        std::exit(1);
    }
    append(d);
}

// A PELOV line: vendor and revision are wild, the model from the product string, the
// capacity already in megabytes.
void add_pelov_line(const std::string& line) {
    DriveLine d = new_drive_line();
    put_text(d, OUT_VENDOR, "????????");
    copy_field(d, line, 1, OUT_MODEL, 12);
    put_text(d, OUT_REVISION, "????");
    copy_field(d, line, 18, OUT_CAPACITY + 4, 6);
    append(d);
}

void translate_input(FILE* in) {
    line_number = 1;
    table.count = 0;
    std::string line;
    while (table.count < MAX_DRIVE_LINES && read_line(in, line)) {
        const char first = line.empty() ? '\0' : line[0];
        if (first == '@')
            add_pelov_line(line);
        else if (first == '+' || first == '-')
            add_neb_line(line);
        else if (first == ':')
            return;
        ++line_number;
    }
}

void print_output() {
    std::printf("# Drive Size File Format:\n");
    std::printf("#  @ = @, required, all other lines are ignored\n");
    std::printf("#  v = vendor,   8 chars, left-justified\n");
    std::printf("#  M = model,   12 chars, left-justified\n");
    std::printf("#  r = revision, 4 chars, left-justified\n");
    std::printf("#  : = colon, required, separator\n");
    std::printf("#  c = capacity, in MegaBytes, right-justified\n");
    std::printf("#  m = m, required, means MegaBytes\n");
    std::printf("#  x = ignored\n");
    std::printf("#  ? = in v, M, or r fields = don't care\n");
    std::printf("#vvvvvvvvMMMMMMMMMMMMrrrr:ccccccccccmxxxxxxxxxxxxx...\n");
    for (int i = 0; i < table.count; ++i)
        std::printf("%.*s\n", table.lines[i].length, table.lines[i].area);
}

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "-h") != 0) {
        std::fprintf(stderr, "%s: Option %s not supported. Use '-h' for list of options.\n",
                     program, argv[1]);
        return 0;
    }
    if (argc >= 2) {
        usage();
        return 1;
    }
    translate_input(stdin);
    print_output();
    return 0;
}
