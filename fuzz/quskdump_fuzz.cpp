// quskdump's decoders on any record: the first byte chooses the decoder entry (by size, as
// quskdump does without an option, or one dump option's entry) and -r; the rest is the
// input, loaded into the zero-filled input buffer as the driver loads it. Dumps go to
// /dev/null; an entry that ends the program (a size message, an illegal page) ends only the
// input here. Each input is decoded twice: to text, and to a JSON document as --json does.
// Its seeds are in quskdump_seeds.cpp.
#include "fuzz_harness.h"
#include "quskdump.h"

#include <cstdio>

namespace {

struct Ended {};

[[noreturn]] void end_input(int) {
    throw Ended{};
}

void dump_sd_only(const DumpInput& input, const DumpSettings& settings) {
    dump_sd_pd(input, settings, true, false);
}
void dump_pd_only(const DumpInput& input, const DumpSettings& settings) {
    dump_sd_pd(input, settings, false, true);
}
void dump_every_section(const DumpInput& input, const DumpSettings& settings) {
    dump_sections(input, settings, ~0u);
}

constexpr DumpEntry ENTRIES[] = {
    dump_by_size, dump_hd,  dump_sd_only, dump_pd_only, dump_c2,  dump_lb,           dump_cf,
    dump_e3,      dump_eci, dump_err,     dump_lm,      dump_lcd, dump_pds,          dump_sdi,
    dump_enq,     dump_mss, dump_sds,     dump_inq,     dump_env, dump_every_section};

} // namespace

// The first byte's bit 7 is -r; its other bits choose the entry.
constexpr unsigned RAW = 0x80;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    if (size == 0) return 0;
    exit_handler = end_input;
    const DumpSettings settings{.raw = (data[0] & RAW) != 0};
    const DumpInput input = input_of(ByteView(data + 1, size - 1));
    const DumpEntry entry = ENTRIES[(data[0] & ~RAW) % std::size(ENTRIES)];
    try {
        entry(input, settings);
    } catch (const Ended&) {
    }
    // And again as --json runs it: the fields into a document, written whole.
    json_output = json_document_new();
    try {
        entry(input, settings);
    } catch (const Ended&) {
    }
    json_document_write(json_output, stdout);
    json_document_free(json_output);
    json_output = nullptr;
    std::fflush(stdout);
    return 0;
}
