// The size refusals of every decoder entry: an input of a size the entry does not decode
// prints one of the two size messages and ends the program with status 0; the entry does
// not return. The entries of one size (and the header, which wants at least its 8 bytes)
// name that size in the message; the others give the input's size alone.
#include "quskdump.h"

#include "capture.h"
#include "record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int NONE_NAMED = 0; // the message names no size: no "s/b" part

struct RefusalCase {
    const char* entry;
    DumpEntry run;
    int expected; // the size the message names, or NONE_NAMED
    std::vector<int> sizes;
};

const RefusalCase cases[] = {
    {"enq", dump_enq, 100, {99, 101, 128}},
    {"e3", dump_e3, 128, {127, 129, 100}},
    {"lcd", dump_lcd, 88, {80 /* the 80-byte LCD read */, 89}},
    {"lm", dump_lm, 32, {31, 33}},
    {"mss", dump_mss, 20, {19, 64}},
    {"sdi", dump_sdi, 64, {1, 20, 63, 65, 100, 428}},
    {"hd", dump_hd, 8, {1, 5, 7}},
    // 288 is an SDS record, 1120 a PDS one: neither is an error table.
    {"err", dump_err, NONE_NAMED, {1, 139, 141, 288, 319, 321, 383, 385, 1120}},
    {"pds", dump_pds, NONE_NAMED, {1, 140, 1119, 1121, 2559, 2561, 3071, 3073}},
    {"sds", dump_sds, NONE_NAMED, {1, 140, 287, 289, 384}},
    {"eci", dump_eci, NONE_NAMED, {1, 64, 183, 185, 363, 365, 427, 429, 3072}},
    {"sd",
     [](const DumpInput& in, const DumpSettings& s) { dump_sd_pd(in, s, true, false); },
     NONE_NAMED,
     {1, 64, 3783, 3785, 3855, 3857, 4659, 5684}},
    {"pd",
     [](const DumpInput& in, const DumpSettings& s) { dump_sd_pd(in, s, false, true); },
     NONE_NAMED,
     {64, 100, 3927, 4467, 4661}},
    {"c2", dump_c2, NONE_NAMED, {63, 65, 3784, 3855, 4661}},
    {"lb", dump_lb, NONE_NAMED, {64, 3784, 3856, 3929, 4469}},
    {"cf", dump_cf, NONE_NAMED, {64, 100, 4000}},
};

// The message, from the format strings of the two size messages.
std::string refusal(int size, int expected) {
    char text[100];
    if (expected == NONE_NAMED)
        std::snprintf(text, sizeof text, "error: binary input is wrong size (%d.)\n", size);
    else
        std::snprintf(text, sizeof text,
                      "error: binary input file has wrong size (%d.) s/b (%d.)\n", size, expected);
    return text;
}

TEST(WrongSize, EveryEntryRefusesTheSizesItDoesNotDecode) {
    for (const RefusalCase& c : cases) {
        for (const int size : c.sizes) {
            SCOPED_TRACE(std::string(c.entry) + " " + std::to_string(size));
            // Not zeros, so an entry that went on would print fields of its own.
            Record input{size_t(size)};
            input.fill(0, input.size(), 0x41);
            const DumpInput loaded = input_of(input.view());
            const ChildResult res = run_in_child([&] {
                c.run(loaded, DumpSettings{});
                std::printf("returned\n");
            });
            EXPECT_EQ(res.status, 0);
            EXPECT_EQ(res.out, refusal(size, c.expected));
        }
    }
}

} // namespace
