// trvxsize's translation: the drive lines of the input converted into a table of drive size
// lines, and the table printed.
#include "translation.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int LINE_LENGTH = 37; // a drive size line ends after column 36

// The columns of an input line that the conversions read: the NEB unit character in
// column 40 is the last.
constexpr size_t KEPT_COLUMNS = 41;

// Output columns of the drive size line.
constexpr int OUT_VENDOR = 1;    // 8 characters
constexpr int OUT_MODEL = 9;     // 12 characters
constexpr int OUT_REVISION = 21; // 4 characters
constexpr int OUT_COLON = 25;
constexpr int OUT_CAPACITY = 26; // 10 characters, right-justified
constexpr int OUT_UNIT = 36;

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

void append(DriveSizeTable& table, const DriveLine& d) {
    table.lines[table.count++] = d;
}

// Reads one line without its newline (and without a carriage return before it). Only its
// first KEPT_COLUMNS characters are kept; the rest is read and dropped, so a line of any
// length takes no more room than that. A carriage return is dropped only where it ends the
// whole line: past the kept columns it is gone already. Returns false at the end of the input.
bool read_line(FILE* in, std::string& line) {
    line.clear();
    bool cut = false;
    int c;
    while ((c = std::getc(in)) != EOF && c != '\n') {
        if (line.size() < KEPT_COLUMNS)
            line.push_back(char(c));
        else
            cut = true;
    }
    if (c == EOF && line.empty()) return false;
    if (!cut && !line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// An NEB line: vendor, product and revision from their columns, the capacity converted
// to megabytes by the unit character in column 40. `line_number` counts from 1.
void add_neb_line(DriveSizeTable& table, const std::string& line, int line_number) {
    constexpr int UNIT = 40;
    if (int(line.size()) <= UNIT) {
        // The line ends before its unit character: there is none to show.
        std::printf("#%s: Illegal capacity format character, <>, line %d.\n", program_name,
                    line_number);
        end_program(1);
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
        std::printf("#%s: Illegal capacity format character, <%c>, line %d.\n", program_name, unit,
                    line_number);
        end_program(1);
    }
    append(table, d);
}

// A PELOV line: vendor and revision are wild, the model from the product string, the
// capacity already in megabytes.
void add_pelov_line(DriveSizeTable& table, const std::string& line) {
    DriveLine d = new_drive_line();
    put_text(d, OUT_VENDOR, "????????");
    copy_field(d, line, 1, OUT_MODEL, 12);
    put_text(d, OUT_REVISION, "????");
    copy_field(d, line, 18, OUT_CAPACITY + 4, 6);
    append(table, d);
}

} // namespace

void translate_input(FILE* in, DriveSizeTable& table) {
    table.count = 0;
    int line_number = 1;
    std::string line;
    while (table.count < MAX_DRIVE_LINES && read_line(in, line)) {
        const char first = line.empty() ? '\0' : line[0];
        if (first == '@')
            add_pelov_line(table, line);
        else if (first == '+' || first == '-')
            add_neb_line(table, line, line_number);
        else if (first == ':')
            return;
        ++line_number;
    }
}

void print_output(const DriveSizeTable& table) {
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

void exit_after_output(int status) {
    bool failed = std::ferror(stdout) != 0; // a write failed before
    int error = 0;
    errno = 0;
    if (std::fflush(stdout) != 0) {
        failed = true;
        error = errno;
    }
    // EBADF from the close after a clean flush: standard output was never open, and nothing
    // was written to it.
    errno = 0;
    if (std::fclose(stdout) != 0 && !failed && errno != EBADF) {
        failed = true;
        error = errno;
    }
    if (failed) {
        if (error != 0)
            std::fprintf(stderr, "%s: cannot write the output: %s\n", program_name,
                         std::strerror(error));
        else
            std::fprintf(stderr, "%s: cannot write the output\n", program_name);
        status = 1;
    }
    std::exit(status);
}

ExitHandler exit_handler = exit_after_output;

void end_program(int status) {
    exit_handler(status);
    std::abort(); // a handler that returned
}
