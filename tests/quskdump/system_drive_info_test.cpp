// The system drive information dump: one line per system drive.
#include "quskdump.h"

#include "capture.h"
#include "record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks how the system drive records are turned into text, byte for byte. A test builds a record
// of eight 8-byte drive entries and then takes one of two routes. Either load copies it into the
// global dump_input and dump_sdi runs in a child process, or print hands the record's view
// straight to print_sdi and captures the stream. The raw setting is a global too, so both it and
// the input must be set before the child is started. The expected text is the title followed by
// one line per drive shown.
const char* const sdi_title = "SDI - System Drive Information (use -c2 to dump config2)";
// What follows "SDn: size=00000000" for an entry of zeros. It starts with the blank before the
// size, then the 0 padded to four places, so the run of spaces is part of the format.
const char* const empty_drive_tail = "    0MB unkn(00) R0/WT(00) vd=00 laff=none(00)";

// Lines joined with the newline each one ends in.
std::string lines(const std::vector<std::string>& ls) {
    std::string s;
    for (const std::string& l : ls) s += l + "\n";
    return s;
}

class SdiTest : public ::testing::Test {
  protected:
    // The entry on `r` as the input, in a child (it may end the program).
    static ChildResult run_entry(const Record& r, bool raw = false) {
        const DumpInput input = input_of(r.view());
        const DumpSettings settings{.raw = raw};
        return run_in_child([&] { dump_sdi(input, settings); });
    }
    static std::string print(const Record& r) {
        return capture([&](FILE* f) { print_sdi(f, r.view(), false); });
    }
};

TEST_F(SdiTest, AllOnesFirstSizeEndsTheListUnlessRaw) {
    Record r(SDI_SIZE);
    r.le32(0, 0xFFFFFFFF)    // SD0 size: the end of the list
        .le32(8, 0x00000800) // SD1 size, not shown without raw
        .u8(8 + 4, 0x03);    // SD1 state
    ChildResult res = run_entry(r);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out, lines({sdi_title}));

    res = run_entry(r, true);
    EXPECT_EQ(res.status, 0);
    const std::string empty = empty_drive_tail;
    EXPECT_EQ(res.out, lines({
                           sdi_title,
                           "SD0: size=ffffffff 2097151MB unkn(00) R0/WT(00) vd=00 laff=none(00)",
                           "SD1: size=00000800    1MB ONLI(03) R0/WT(00) vd=00 laff=none(00)",
                           "SD2: size=00000000" + empty,
                           "SD3: size=00000000" + empty,
                           "SD4: size=00000000" + empty,
                           "SD5: size=00000000" + empty,
                           "SD6: size=00000000" + empty,
                           "SD7: size=00000000" + empty,
                       }));
}

TEST_F(SdiTest, ListStopsAtTheFirstAllOnesSize) {
    // 0x00100000 is 1048576 blocks, and 1048576 / 2048 = 512 MB. SD3 and SD7 hold data so that a
    // printer which skipped the marker and went on, instead of stopping, would show extra lines.
    Record r(SDI_SIZE);
    r.le32(0 * 8, 0x00100000)    // SD0 size: 512 MB
        .le32(1 * 8, 0)          // SD1 size 0 is a drive like any other
        .le32(2 * 8, 0xFFFFFFFF) // SD2 size: the end of the list
        .le32(3 * 8, 0x00000800) // SD3 and later: not shown
        .u8(7 * 8 + 4, 0x04);
    EXPECT_EQ(print(r), lines({
                            sdi_title,
                            "SD0: size=00100000  512MB unkn(00) R0/WT(00) vd=00 laff=none(00)",
                            std::string("SD1: size=00000000") + empty_drive_tail,
                        }));
}

// One drive's fields, each case a whole line of SD0.
TEST_F(SdiTest, DriveLineFields) {
    struct Case {
        uint32_t blocks;
        unsigned state, raid, vd, laff;
        const char* line;
    };
    // The byte in parentheses is shown as stored, even where some bits have no part in the decoded
    // text. 0x0D is 0000 1101: the low three bits give R5, bit 7 is clear so WT, and bit 3 appears
    // just in the hex. For laff, bits 3 to 0 are c0p0, c0p1, c1p0 and c1p1; 0x96 has bits 2 and 1
    // set, so the first and last names are empty, and 0xF0 has none of the four.
    const Case cases[] = {
        // Size in megabytes, rounded down, at least four wide.
        {0x000007FF, 0x03, 0x00, 0x00, 0x00,
         "SD0: size=000007ff    0MB ONLI(03) R0/WT(00) vd=00 laff=none(00)"},
        {0x00500000, 0x03, 0x00, 0x00, 0x00,
         "SD0: size=00500000 2560MB ONLI(03) R0/WT(00) vd=00 laff=none(00)"},
        {0x7FFFFFFF, 0x03, 0x00, 0x00, 0x00,
         "SD0: size=7fffffff 1048575MB ONLI(03) R0/WT(00) vd=00 laff=none(00)"},
        // States.
        {0x800, 0xFF, 0x00, 0x00, 0x00,
         "SD0: size=00000800    1MB OFFL(ff) R0/WT(00) vd=00 laff=none(00)"},
        {0x800, 0x04, 0x00, 0x00, 0x00,
         "SD0: size=00000800    1MB CRIT(04) R0/WT(00) vd=00 laff=none(00)"},
        {0x800, 0x05, 0x00, 0x00, 0x00,
         "SD0: size=00000800    1MB unkn(05) R0/WT(00) vd=00 laff=none(00)"},
        // RAID level in bits 0 to 2, write mode in bit 7.
        {0x800, 0x03, 0x85, 0x00, 0x00,
         "SD0: size=00000800    1MB ONLI(03) R5/WB(85) vd=00 laff=none(00)"},
        {0x800, 0x03, 0x05, 0x00, 0x00,
         "SD0: size=00000800    1MB ONLI(03) R5/WT(05) vd=00 laff=none(00)"},
        {0x800, 0x03, 0x0D, 0x00, 0x00,
         "SD0: size=00000800    1MB ONLI(03) R5/WT(0d) vd=00 laff=none(00)"},
        {0x800, 0x03, 0xF1, 0x00, 0x00,
         "SD0: size=00000800    1MB ONLI(03) R1/WB(f1) vd=00 laff=none(00)"},
        // vd.
        {0x800, 0x03, 0x00, 0x2A, 0x00,
         "SD0: size=00000800    1MB ONLI(03) R0/WT(00) vd=2a laff=none(00)"},
        // Affinity: empty names keep their separating spaces.
        {0x800, 0x03, 0x00, 0x00, 0x08,
         "SD0: size=00000800    1MB ONLI(03) R0/WT(00) vd=00 laff=c0p0   (08)"},
        {0x800, 0x03, 0x00, 0x00, 0x0F,
         "SD0: size=00000800    1MB ONLI(03) R0/WT(00) vd=00 laff=c0p0 c0p1 c1p0 c1p1(0f)"},
        {0x800, 0x03, 0x00, 0x00, 0xF0,
         "SD0: size=00000800    1MB ONLI(03) R0/WT(00) vd=00 laff=none(f0)"},
        {0x800, 0x03, 0x00, 0x00, 0x01,
         "SD0: size=00000800    1MB ONLI(03) R0/WT(00) vd=00 laff=   c1p1(01)"},
        {0x800, 0x03, 0x00, 0x00, 0x96,
         "SD0: size=00000800    1MB ONLI(03) R0/WT(00) vd=00 laff= c0p1 c1p0 (96)"},
    };
    for (const Case& c : cases) {
        // A new record for each case, ended at SD1. Without that marker seven lines for zeroed
        // drives would follow the one under test.
        Record r(SDI_SIZE);
        r.le32(0, c.blocks)       // SD0 size
            .u8(4, c.state)       // SD0 state
            .u8(5, c.raid)        // SD0 RAID level and write mode
            .u8(6, c.vd)          // SD0 vd
            .u8(7, c.laff)        // SD0 laff
            .le32(8, 0xFFFFFFFF); // SD1 ends the list
        EXPECT_EQ(print(r), lines({sdi_title, c.line}));
    }
}

TEST_F(SdiTest, EntryPrintsEveryDriveInOrder) {
    Record r(SDI_SIZE);
    for (unsigned i = 0; i < 8; ++i) {
        r.le32(i * 8 + 0, (i + 1) * 0x800) // size: i + 1 MB
            .u8(i * 8 + 4, 0x03)           // state
            .u8(i * 8 + 5, i)              // RAID level i, write-through
            .u8(i * 8 + 6, 0x10 + i);      // vd
    }
    r.u8(7 * 8 + 7, 0x04); // SD7 laff: c0p1
    const ChildResult res = run_entry(r);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out, lines({
                           sdi_title,
                           "SD0: size=00000800    1MB ONLI(03) R0/WT(00) vd=10 laff=none(00)",
                           "SD1: size=00001000    2MB ONLI(03) R1/WT(01) vd=11 laff=none(00)",
                           "SD2: size=00001800    3MB ONLI(03) R2/WT(02) vd=12 laff=none(00)",
                           "SD3: size=00002000    4MB ONLI(03) R3/WT(03) vd=13 laff=none(00)",
                           "SD4: size=00002800    5MB ONLI(03) R4/WT(04) vd=14 laff=none(00)",
                           "SD5: size=00003000    6MB ONLI(03) R5/WT(05) vd=15 laff=none(00)",
                           "SD6: size=00003800    7MB ONLI(03) R6/WT(06) vd=16 laff=none(00)",
                           "SD7: size=00004000    8MB ONLI(03) R7/WT(07) vd=17 laff= c0p1  (04)",
                       }));
}

} // namespace
