// quskdump: decodes one binary record returned by the controller's vendor-unique
// read commands into labelled text.
//
// The whole input is read once into a zero-filled buffer (DumpInput) and decoded in
// place. A decoder entry (dump_*) is given that input and the settings of the command line;
// it checks the input size, picks the layout variant and calls its printer (print_*) with a
// read-only view of the record inside that buffer, and with -r where the printer shows more
// by it. Printers write to the stream they are given; the entries give them standard output.
// The program's main (quskdump.cpp) keeps the one input and the one settings record; the
// only other state is the exit handler below, which a harness may replace.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "dump_out.h"

using ByteView = std::span<const uint8_t>;

// ---------------------------------------------------------------------------------------------
// Record sizes. The -i listing prints them in this order.
constexpr int FULL_SIZE = 4660;
constexpr int FULL_SIZE_5x16 = 4468;
constexpr int FULL_SIZE_5x7 = 3928;
constexpr int C2_SIZE = 64;
constexpr int SDI_SIZE = 64;
constexpr int E3_SIZE = 128;
constexpr int LM_SIZE = 32;
constexpr int OCFIG_SIZE = 3784;
constexpr int ECI_SIZE = 428;
constexpr int ECI_5x16_SIZE = 364;
constexpr int ECI_5x7_SIZE = 184;
constexpr int ERR_SIZE = 384;
constexpr int ERR_5x16_SIZE = 320;
constexpr int ERR_5x7_SIZE = 140;
constexpr int PDS_SIZE = 3072;
constexpr int PDS_5x16_SIZE = 2560;
constexpr int PDS_5x7_SIZE = 1120;
constexpr int ENQUIRE_SIZE = 100;
constexpr int MSS_SIZE = 20;
constexpr int INQ_SIZE = 65;
constexpr int SDS_SIZE = 288;
constexpr int LCD_SIZE = 88;
constexpr int CFG_SIZE = 3856;

// Sections of the full configuration.
constexpr int FULL_CFG_HDR_SIZE = 8;  // FullCfgHdr
constexpr int SYS_DRIVES_SIZE = 3364; // SYS_DRIVES
constexpr int PDE_ENTRY_SIZE = 12;    // one P_D_E entry
constexpr int PDE_6x16_SIZE = 1152;   // P_D_E, 6x16 grid
constexpr int CONFIG2_SIZE = 64;      // CONFIG2
constexpr int CONFIG_LABEL_SIZE = 72; // CONFIG_LABEL

// The input buffer: no input byte beyond this many is ever read.
constexpr int INPUT_BUFFER_SIZE = 5684;

// ---------------------------------------------------------------------------------------------
// The loaded input. Zero before the read, so every byte past `size` reads as zero.
struct DumpInput {
    uint8_t bytes[INPUT_BUFFER_SIZE];
    int size;
};

// The whole input buffer and the record at its start.
inline ByteView input_view(const DumpInput& input) {
    return ByteView(input.bytes, INPUT_BUFFER_SIZE);
}

// An input loaded from `bytes` as the driver loads a file: its first INPUT_BUFFER_SIZE bytes,
// the rest of the buffer zero.
inline DumpInput input_of(ByteView bytes) {
    DumpInput input{};
    const size_t n = bytes.size() < sizeof input.bytes ? bytes.size() : sizeof input.bytes;
    if (n > 0) std::memcpy(input.bytes, bytes.data(), n);
    input.size = int(n);
    return input;
}

// The dump types, in the order of the option table's dump rows.
enum DumpType : unsigned {
    DUMP_HD,
    DUMP_SD,
    DUMP_PD,
    DUMP_C2,
    DUMP_LB,
    DUMP_CF,
    DUMP_E3,
    DUMP_ECI,
    DUMP_ERR,
    DUMP_LM,
    DUMP_LCD,
    DUMP_PDS,
    DUMP_SDI,
    DUMP_ENQ,
    DUMP_MSS,
    DUMP_SDS,
    DUMP_INQ,
    DUMP_ENV,
};

constexpr unsigned dump_bit(DumpType t) {
    return 1u << t;
}

// The five section dumps cut out of the full configuration.
constexpr unsigned SECTION_DUMPS = dump_bit(DUMP_HD) | dump_bit(DUMP_SD) | dump_bit(DUMP_PD) |
                                   dump_bit(DUMP_C2) | dump_bit(DUMP_LB);

struct DumpSettings {
    bool raw = false;                 // -r: also print the NU and reserved fields
    bool duplex = false;              // -d: recorded only; no dump reads it
    bool sizes = false;               // -i: print the size listing and end
    bool json = false;                // --json: the fields as one JSON document
    const char* input_path = nullptr; // -b: read this file instead of standard input
    unsigned requested = 0;           // set of dump_bit(DumpType)
};

// A decoder entry: the input and the settings it decodes them by.
using DumpEntry = void (*)(const DumpInput& input, const DumpSettings& settings);

// ---------------------------------------------------------------------------------------------
// Field readers. A read outside the view gives zero bytes, like the unread part of the
// input buffer, so no decoder can look past the record it was given.
inline unsigned get_u8(ByteView v, size_t off) {
    return off < v.size() ? v[off] : 0u;
}
inline unsigned get_le16(ByteView v, size_t off) {
    return get_u8(v, off) | get_u8(v, off + 1) << 8;
}
inline uint32_t get_le32(ByteView v, size_t off) {
    return uint32_t(get_le16(v, off)) | uint32_t(get_le16(v, off + 2)) << 16;
}
inline unsigned get_be16(ByteView v, size_t off) {
    return get_u8(v, off) << 8 | get_u8(v, off + 1);
}
// The sub-view of `len` bytes at `off`, cut to what `v` holds.
inline ByteView sub_view(ByteView v, size_t off, size_t len) {
    if (off >= v.size()) return {};
    return v.subspan(off, len < v.size() - off ? len : v.size() - off);
}
// A short rendered field, returned by value so that no field costs an allocation.
struct FieldText {
    char text[48];
    const char* c_str() const { return text; }
};

// "+" for a set bit, "-" for a clear one.
inline char flag_char(unsigned value, unsigned bit) {
    return (value >> bit & 1u) ? '+' : '-';
}

// ---------------------------------------------------------------------------------------------
// The end of the program. Every way out (main's end, a command-line error, the size listing,
// a size message, an illegal environmental page) calls end_program with its exit status,
// which hands it to exit_handler. The handler must not return. The default one,
// exit_after_output, ends the process; a harness that runs the decoders inside its own
// process may put in its own, one that throws for instance.
using ExitHandler = void (*)(int status);

// Ends the process with `status` once standard output is written whole; when it cannot be
// (a write failed before, or the last flush or the close fails), with status 1 and a message
// on standard error.
[[noreturn]] inline void exit_after_output(int status) {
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
            std::fprintf(stderr, "quskdump: cannot write the output: %s\n", std::strerror(error));
        else
            std::fprintf(stderr, "quskdump: cannot write the output\n");
        status = 1;
    }
    std::exit(status);
}

inline ExitHandler exit_handler = exit_after_output;

// With --json, the document the run's dumps write into (main makes it); else none, and the
// dumps print their text on standard output.
inline DumpJson* json_output = nullptr;

inline DumpOut standard_out() {
    return json_output != nullptr ? DumpOut(json_output) : DumpOut(stdout);
}

// The exit handler of a run with --json: writes json_output's document whole on standard
// output (the records decoded so far, and the message that ended them, if one did), then
// ends as exit_after_output does.
[[noreturn]] inline void exit_after_json(int status) {
    if (json_output != nullptr) json_document_write(json_output, stdout); // a failure shows below
    exit_after_output(status);
}

// A message that ends the dumps: its line on standard output, or, with --json, the
// document's "error".
void dump_message(const char* format, ...) DUMP_PRINTF(1, 2);

[[noreturn]] inline void end_program(int status) {
    exit_handler(status);
    std::abort(); // a handler that returned
}

// ---------------------------------------------------------------------------------------------
// The two size messages of a decoder entry, for an input of `size` bytes. Each ends the
// program with status 0; what was printed before stays printed.
[[noreturn]] inline void wrong_size_expected(int size, int expected) {
    dump_message("error: binary input file has wrong size (%d.) s/b (%d.)\n", size, expected);
    end_program(0);
}
[[noreturn]] inline void wrong_size(int size) {
    dump_message("error: binary input is wrong size (%d.)\n", size);
    end_program(0);
}

// ---------------------------------------------------------------------------------------------
// Driver (dump_driver.cpp). parse_options reads the command line into `settings`;
// print_sizes and usage print the size listing and the help.
void parse_options(int argc, char** argv, DumpSettings& settings);
[[noreturn]] void print_sizes();
void usage();
// The dumps the settings request of the input (by its size when they request none); an
// illegal choice of dump options says so and ends the program.
void run_dumps(const DumpInput& input, const DumpSettings& settings);
void dump_sections(const DumpInput& input, const DumpSettings& settings, unsigned requested);
void dump_by_size(const DumpInput& input, const DumpSettings& settings);

// Full configuration: header, label, section dumps (full_config.cpp)
void dump_hd(const DumpInput& input, const DumpSettings& settings);
void dump_lb(const DumpInput& input, const DumpSettings& settings);
void dump_sd_pd(const DumpInput& input, const DumpSettings& settings, bool system_drives,
                bool physical_drives);
void dump_c2(const DumpInput& input, const DumpSettings& settings);
void dump_cf(const DumpInput& input, const DumpSettings& settings);

// System drive table (system_drive_table.cpp)
void print_sd(DumpOut out, ByteView sd, bool raw);
FieldText sd_state_name(unsigned state);
FieldText affinity_text(unsigned affinity);
FieldText sd_size_text(ByteView entry, unsigned level);
int32_t sd_size_mb(ByteView entry, unsigned level);

// Physical drive table and death codes (physical_drive_table.cpp)
void print_pd(DumpOut out, ByteView grid, int channels, int targets, bool raw);
void print_pd_row(DumpOut out, int channel, int target, ByteView entry);
bool hide_target(int target);
FieldText pd_state_name(unsigned stat);
FieldText death_name(unsigned death);

// Controller parameters (controller_params.cpp)
void print_c2(DumpOut out, ByteView c2, bool raw);

// Enquiry (enquiry.cpp)
void dump_enq(const DumpInput& input, const DumpSettings& settings);
void dump_e3(const DumpInput& input, const DumpSettings& settings);
void print_enq(DumpOut out, ByteView enq, bool raw);
void print_e3(DumpOut out, ByteView e3, bool raw);

// Essential configuration information (essential_config.cpp)
void dump_eci(const DumpInput& input, const DumpSettings& settings);
void print_eci(DumpOut out, ByteView eci, int channels, int targets, bool raw);

// Error table and statistics (error_stats.cpp)
void dump_err(const DumpInput& input, const DumpSettings& settings);
void dump_pds(const DumpInput& input, const DumpSettings& settings);
void dump_sds(const DumpInput& input, const DumpSettings& settings);
void print_err(DumpOut out, ByteView err, int channels, int targets);
void print_pds(DumpOut out, ByteView pds, int channels, int targets);
void print_sds(DumpOut out, ByteView sds);

// System drive information (system_drive_info.cpp)
void dump_sdi(const DumpInput& input, const DumpSettings& settings);
void print_sdi(DumpOut out, ByteView sdi, bool raw);

// Inquiry, LCD, LUN map, MS status (small_dumps.cpp)
void dump_inq(const DumpInput& input, const DumpSettings& settings);
void dump_lcd(const DumpInput& input, const DumpSettings& settings);
void dump_lm(const DumpInput& input, const DumpSettings& settings);
void dump_mss(const DumpInput& input, const DumpSettings& settings);
void print_inq(DumpOut out, ByteView inq);
void print_lcd(DumpOut out, ByteView lcd);
void print_lm(DumpOut out, ByteView lm);
void print_mss(DumpOut out, ByteView mss);
void print_inq_text(DumpOut out, ByteView inq, int first, int end);

// Environmental status (env_status.cpp). print_env ends the program with status 1 on an
// illegal page code.
void dump_env(const DumpInput& input, const DumpSettings& settings);
void print_env(DumpOut out, ByteView env, bool raw);
const char* env_page_name(unsigned code);
const char* env_status_name(unsigned status);
const char* env_speed_name(unsigned speed);
