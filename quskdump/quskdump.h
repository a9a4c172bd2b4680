// quskdump: decodes one binary record returned by the controller's vendor-unique
// read commands into labelled text.
//
// The whole input is read once into a zero-filled buffer (DumpInput) and decoded in
// place. A decoder entry (dump_*) checks the input size, picks the layout variant and
// calls its printer (print_*) with a read-only view of the record inside that buffer.
// Printers write to the stream they are given; the entries give them standard output.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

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
    const char* input_path = nullptr; // -b: read this file instead of standard input
    unsigned requested = 0;           // set of dump_bit(DumpType)
};

inline DumpInput dump_input{};
inline DumpSettings dump_settings{};

// The whole input buffer and the record at its start.
inline ByteView input_view() {
    return ByteView(dump_input.bytes, INPUT_BUFFER_SIZE);
}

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

[[noreturn]] inline void end_program(int status) {
    exit_handler(status);
    std::abort(); // a handler that returned
}

// ---------------------------------------------------------------------------------------------
// The two size messages of a decoder entry. Each ends the program with status 0; what was
// printed before stays printed.
[[noreturn]] inline void wrong_size_expected(int expected) {
    std::printf("error: binary input file has wrong size (%d.) s/b (%d.)\n", dump_input.size,
                expected);
    end_program(0);
}
[[noreturn]] inline void wrong_size() {
    std::printf("error: binary input is wrong size (%d.)\n", dump_input.size);
    end_program(0);
}

// ---------------------------------------------------------------------------------------------
// Driver (dump_driver.cpp)
void parse_options(int argc, char** argv);
[[noreturn]] void print_sizes();
void dump_sections(unsigned requested);
void dump_by_size();
void usage();
int run_quskdump(int argc, char** argv);

// Full configuration: header, label, section dumps (full_config.cpp)
void dump_hd();
void dump_lb();
void dump_sd_pd(bool system_drives, bool physical_drives);
void dump_c2();
void dump_cf();

// System drive table (system_drive_table.cpp)
void print_sd(FILE* out, ByteView sd);
FieldText sd_state_name(unsigned state);
FieldText affinity_text(unsigned affinity);
FieldText sd_size_text(ByteView entry, unsigned level);

// Physical drive table and death codes (physical_drive_table.cpp)
void print_pd(FILE* out, ByteView grid, int channels, int targets);
void print_pd_row(FILE* out, int channel, int target, ByteView entry);
bool hide_target(int target);
FieldText pd_state_name(unsigned stat);
FieldText death_name(unsigned death);

// Controller parameters (controller_params.cpp)
void print_c2(FILE* out, ByteView c2);

// Enquiry (enquiry.cpp)
void dump_enq();
void dump_e3();
void print_enq(FILE* out, ByteView enq);
void print_e3(FILE* out, ByteView e3);

// Essential configuration information (essential_config.cpp)
void dump_eci();
void print_eci(FILE* out, ByteView eci, int channels, int targets);

// Error table and statistics (error_stats.cpp)
void dump_err();
void dump_pds();
void dump_sds();
void print_err(FILE* out, ByteView err, int channels, int targets);
void print_pds(FILE* out, ByteView pds, int channels, int targets);
void print_sds(FILE* out, ByteView sds);

// System drive information (system_drive_info.cpp)
void dump_sdi();
void print_sdi(FILE* out, ByteView sdi);

// Inquiry, LCD, LUN map, MS status (small_dumps.cpp)
void dump_inq();
void dump_lcd();
void dump_lm();
void dump_mss();
void print_inq(FILE* out, ByteView inq);
void print_lcd(FILE* out, ByteView lcd);
void print_lm(FILE* out, ByteView lm);
void print_mss(FILE* out, ByteView mss);
void print_inq_text(FILE* out, ByteView inq, int first, int end);

// Environmental status (env_status.cpp). print_env ends the program with status 1 on an
// illegal page code.
void dump_env();
void print_env(FILE* out, ByteView env);
const char* env_page_name(unsigned code);
const char* env_status_name(unsigned status);
const char* env_speed_name(unsigned speed);
