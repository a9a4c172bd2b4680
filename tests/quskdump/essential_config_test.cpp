// The essential configuration information dump: head, LUN states, device states.
#include "quskdump.h"

#include "capture.h"
#include "record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Lines joined with the newline each one ends in.
std::string lines(const std::vector<std::string>& ls) {
    std::string s;
    for (const std::string& l : ls) s += l + "\n";
    return s;
}

// What a record with zero counts prints with raw off, and the start of its raw output. Counts are
// shown in hex and then in decimal padded to three places.
const std::vector<std::string> zero_head = {
    "ECI - Essential Configuration Information",
    "max_lun       =00   0.",
    "nchns         =00   0.",
    "max_tgt       =00   0.",
};

// The left operand is taken by value, so appending works on a copy and the shared zero_head stays
// unchanged; it also keeps a vector added to itself well defined.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Offers two ways to the same dump: run_entry goes through dump_eci, which has to work out the
// grid from the input, while print calls print_eci in this process with a grid the test chooses.
class EciTest : public ::testing::Test {
  protected:
    // The entry on `r` as the input, in a child (it may end the program).
    static ChildResult run_entry(const Record& r, bool raw = false) {
        const DumpInput input = input_of(r.view());
        const DumpSettings settings{.raw = raw};
        return run_in_child([&] { dump_eci(input, settings); });
    }
    static std::string print(const Record& r, int channels, int targets, bool raw = false) {
        return capture([&](FILE* f) { print_eci(f, r.view(), channels, targets, raw); });
    }
};

TEST_F(EciTest, AllZeroRecordPrintsTitleAndCountsOnly) {
    Record r(ECI_SIZE);
    // With raw off, a LUN or device whose four state bytes are zero prints nothing, so only the
    // head remains.
    EXPECT_EQ(print(r, 6, 16), lines(zero_head));
}

TEST_F(EciTest, AllZeroRecordRawPrintsEveryHeadLunAndDeviceLine) {
    Record r(ECI_SIZE);
    const std::vector<std::string> out = split_lines(print(r, 6, 16, true));
    // Three counts under a title, four raw-only head lines, 8 LUNs of four lines and 6 * 16 = 96
    // devices of four lines. The iterator range and the indexes below rely on this total.
    ASSERT_EQ(out.size(), 4u + 4u + 32u + 384u);
    const std::vector<std::string> head = zero_head + std::vector<std::string>{
                                                          "ecifill0      =00",
                                                          "config_id     =00000000 NU",
                                                          "config_seq_no =0000 NU",
                                                          "ecifill1[2]   =00 00",
                                                      };
    EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + 8), head);
    int luns = 0, devices = 0;
    for (const std::string& l : out) {
        // A prefix match adds 1 and anything else adds 0.
        luns += l.rfind("lun_state[", 0) == 0;
        devices += l.rfind("pd_state[", 0) == 0;
    }
    EXPECT_EQ(luns, 32);
    EXPECT_EQ(devices, 384);
    // LUN lines start at index 8 and take four each, so the last line of LUN 7 is 8 + 7 * 4 + 3 =
    // 39 and the devices begin at 40. A zero byte reads differently by field: unknown_state for a
    // LUN's cfg, UNCONFIGD for its enh, DEAD for a device.
    EXPECT_EQ(out[8], "lun_state[0].lun_state_cfg  = 00 unknown_state  ");
    EXPECT_EQ(out[9], "lun_state[0].lun_state_enh  = 00 -CFG -DEL UNCONFIGD  ");
    EXPECT_EQ(out[39], "lun_state[7].lun_state_mod2 = 00 -INITOK -CHEKFL -INITFL ");
    EXPECT_EQ(out[40], "pd_state[0][0].pd_state_cfg  = 00 DEAD  ");
    // Targets are written as one hex digit, so target 15 is f.
    EXPECT_EQ(out.back(), "pd_state[5][f].pd_state_mod2 = 00 -FAILED -SBYFL -BGRBLDFL -RBLDFL ");
}

TEST_F(EciTest, HeadFieldsAndRawOnlyFields) {
    Record r(ECI_5x7_SIZE);
    r.u8(0, 0x07)            // max_lun
        .u8(1, 0x05)         // nchns
        .u8(2, 0xC8)         // max_tgt
        .u8(3, 0xAB)         // ecifill0
        .le32(4, 0x12345678) // config_id
        .le16(8, 0xBEEF)     // config_seq_no
        .u8(10, 0x01)        // ecifill1[0]
        .u8(11, 0x02);       // ecifill1[1]
    const std::vector<std::string> head = {
        "ECI - Essential Configuration Information",
        "max_lun       =07   7.",
        "nchns         =05   5.",
        "max_tgt       =c8 200.",
    };
    // The raw-only fields hold non-zero values here and still stay out: the raw setting decides
    // about them, not their contents, unlike the state groups.
    EXPECT_EQ(print(r, 5, 7), lines(head));
    const std::vector<std::string> out = split_lines(print(r, 5, 7, true));
    ASSERT_GE(out.size(), 8u);
    const std::vector<std::string> raw_head = head + std::vector<std::string>{
                                                         "ecifill0      =ab",
                                                         "config_id     =12345678 NU",
                                                         "config_seq_no =beef NU",
                                                         "ecifill1[2]   =01 02",
                                                     };
    EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + 8), raw_head);
}

TEST_F(EciTest, LunStateLines) {
    Record r(ECI_5x7_SIZE);
    // LUN states start at byte 12 with four bytes each, so LUN 2 is at 20 and LUN 7 ends at 43,
    // just before the device table at 44.
    r.u8(12 + 2 * 4 + 0, 0x03)     // lun_state[2].lun_state_cfg
        .u8(12 + 2 * 4 + 1, 0xC3)  // lun_state[2].lun_state_enh: CFG, DEL, ONLINE
        .u8(12 + 2 * 4 + 2, 0x30)  // lun_state[2].lun_state_mod1: INITON, CHEKON
        .u8(12 + 2 * 4 + 3, 0x02)  // lun_state[2].lun_state_mod2: INITOK
        .u8(12 + 5 * 4 + 0, 0xFF)  // lun_state[5].lun_state_cfg
        .u8(12 + 5 * 4 + 1, 0x0F)  // lun_state[5].lun_state_enh: OFFLINE
        .u8(12 + 5 * 4 + 2, 0x10)  // lun_state[5].lun_state_mod1: CHEKON
        .u8(12 + 5 * 4 + 3, 0x30)  // lun_state[5].lun_state_mod2: CHEKFL, INITFL
        .u8(12 + 7 * 4 + 3, 0x10); // lun_state[7]: only lun_state_mod2 set
    // One non-zero byte is enough to print all four lines of a LUN, as LUN 7 shows; LUNs 0, 1, 3,
    // 4 and 6 are all zero and left out. In enh, c3 splits into 80 for CFG, 40 for DEL and the low
    // nibble 3 for ONLINE.
    EXPECT_EQ(print(r, 5, 7),
              lines(zero_head + std::vector<std::string>{
                                    "lun_state[2].lun_state_cfg  = 03 ONLINE  ",
                                    "lun_state[2].lun_state_enh  = c3 +CFG +DEL ONLINE  ",
                                    "lun_state[2].lun_state_mod1 = 30 +INITON +CHEKON ",
                                    "lun_state[2].lun_state_mod2 = 02 +INITOK -CHEKFL -INITFL ",
                                    "lun_state[5].lun_state_cfg  = ff OFFLINE  ",
                                    "lun_state[5].lun_state_enh  = 0f -CFG -DEL OFFLINE  ",
                                    "lun_state[5].lun_state_mod1 = 10 -INITON +CHEKON ",
                                    "lun_state[5].lun_state_mod2 = 30 -INITOK +CHEKFL +INITFL ",
                                    "lun_state[7].lun_state_cfg  = 00 unknown_state  ",
                                    "lun_state[7].lun_state_enh  = 00 -CFG -DEL UNCONFIGD  ",
                                    "lun_state[7].lun_state_mod1 = 00 -INITON -CHEKON ",
                                    "lun_state[7].lun_state_mod2 = 10 -INITOK +CHEKFL -INITFL ",
                                }));
}

// A state byte and the text expected for it. The text ends in its own space and the formats below
// add another, which is why expected state lines end in two; for enh the text also includes the
// flags.
struct StateCase {
    unsigned value;
    const char* name;
};

TEST_F(EciTest, LunStateNames) {
    // The cfg byte is matched as a whole: 0xFF is OFFLINE but 0x0F has no name, although a low
    // nibble of f does mean OFFLINE in enh.
    const StateCase cfg_cases[] = {{0x03, "ONLINE "},
                                   {0x04, "CRITICAL "},
                                   {0xFF, "OFFLINE "},
                                   {0x01, "unknown_state "},
                                   {0x0F, "unknown_state "}};
    for (const StateCase& c : cfg_cases) {
        Record r(ECI_5x7_SIZE);
        r.u8(12, c.value); // lun_state[0].lun_state_cfg
        const std::vector<std::string> out = split_lines(print(r, 5, 7));
        // Four head lines plus the four of LUN 0, the only non-zero group; its cfg line is at
        // index 4 and its enh line at 5.
        ASSERT_EQ(out.size(), 8u) << c.value;
        char want[96];
        std::snprintf(want, sizeof want, "lun_state[0].lun_state_cfg  = %02x %s ", c.value, c.name);
        EXPECT_EQ(out[4], want);
    }
    // The low nibble names the state whatever the two flag bits hold.
    const StateCase enh_cases[] = {
        {0x40, "-CFG +DEL UNCONFIGD "},     {0x83, "+CFG -DEL ONLINE "},
        {0x04, "-CFG -DEL CRITICAL "},      {0xCF, "+CFG +DEL OFFLINE "},
        {0x01, "-CFG -DEL unknown_state "}, {0x3A, "-CFG -DEL unknown_state "}};
    for (const StateCase& c : enh_cases) {
        Record r(ECI_5x7_SIZE);
        r.u8(13, c.value); // lun_state[0].lun_state_enh
        const std::vector<std::string> out = split_lines(print(r, 5, 7));
        ASSERT_EQ(out.size(), 8u) << c.value;
        char want[96];
        std::snprintf(want, sizeof want, "lun_state[0].lun_state_enh  = %02x %s ", c.value, c.name);
        EXPECT_EQ(out[5], want);
    }
}

TEST_F(EciTest, DeviceStateNamesOnCfgAndEnhLines) {
    // The enh line shows its own byte in hex but takes its name from cfg. With cfg 0x00 and enh
    // 0x03 it reads 03 DEAD, not 03 ONLINE.
    const StateCase cases[] = {{0x00, "DEAD "},         {0x01, "OFFLINE_int "}, {0x02, "REBUILD "},
                               {0x03, "ONLINE "},       {0x10, "STANDBY "},     {0xFF, "OFFLINE "},
                               {0x04, "unknown_state "}};
    for (const StateCase& c : cases) {
        Record r(ECI_5x7_SIZE);
        r.u8(44 + 0, c.value)  // pd_state[0][0].pd_state_cfg
            .u8(44 + 1, 0x03); // pd_state[0][0].pd_state_enh: not a name of its own
        // The non-zero enh byte keeps the device in the output even in the case where cfg is 0.
        const std::vector<std::string> out = split_lines(print(r, 5, 7));
        ASSERT_EQ(out.size(), 8u) << c.value;
        char cfg[96], enh[96];
        std::snprintf(cfg, sizeof cfg, "pd_state[0][0].pd_state_cfg  = %02x %s ", c.value, c.name);
        std::snprintf(enh, sizeof enh, "pd_state[0][0].pd_state_enh  = 03 %s ", c.name);
        EXPECT_EQ(out[4], cfg);
        EXPECT_EQ(out[5], enh);
    }
}

// The 5x7 record through its entry: channel 1 starts at 72, channel 4 target 6 ends it.
TEST_F(EciTest, EntryDecodes5x7Grid) {
    Record r(ECI_5x7_SIZE);
    // Offsets are 44 + entry * 4: 1:0 is entry 7, giving 72, and 4:6 is entry 34, giving 180.
    r.u8(72 + 0, 0x03)      // pd_state[1][0].pd_state_cfg
        .u8(72 + 2, 0x40)   // pd_state[1][0].pd_state_mod1: CONN
        .u8(180 + 0, 0x10)  // pd_state[4][6].pd_state_cfg: STANDBY
        .u8(180 + 1, 0x55)  // pd_state[4][6].pd_state_enh
        .u8(180 + 2, 0xC7)  // pd_state[4][6].pd_state_mod1: all flags
        .u8(180 + 3, 0x0F); // pd_state[4][6].pd_state_mod2: all flags
    const ChildResult res = run_entry(r);
    EXPECT_EQ(res.status, 0);
    // The head bytes are left zero, so nchns reads 0 and yet channels 1 and 4 are decoded: the
    // grid comes from the input size, not from the counts in the record.
    EXPECT_EQ(res.out,
              lines(zero_head +
                    std::vector<std::string>{
                        "pd_state[1][0].pd_state_cfg  = 03 ONLINE  ",
                        "pd_state[1][0].pd_state_enh  = 00 ONLINE  ",
                        "pd_state[1][0].pd_state_mod1 = 40 -ERROR +CONN -SBYON -BGRBLDON -RBLDON ",
                        "pd_state[1][0].pd_state_mod2 = 00 -FAILED -SBYFL -BGRBLDFL -RBLDFL ",
                        "pd_state[4][6].pd_state_cfg  = 10 STANDBY  ",
                        "pd_state[4][6].pd_state_enh  = 55 STANDBY  ",
                        "pd_state[4][6].pd_state_mod1 = c7 +ERROR +CONN +SBYON +BGRBLDON +RBLDON ",
                        "pd_state[4][6].pd_state_mod2 = 0f +FAILED +SBYFL +BGRBLDFL +RBLDFL ",
                    }));
}

// Each size picks its grid: the entry at `off` is the position `label`.
TEST_F(EciTest, EntryPicksGridFromSize) {
    struct Case {
        int size;
        size_t off;
        const char* label;
    };
    // The first entry of channel 1 shows how many targets a channel has: 44 + 16 * 4 = 108 against
    // 44 + 7 * 4 = 72. The last entry shows the number of channels: entry 95 at 424 for 6x16,
    // entry 79 at 360 for 5x16.
    const Case cases[] = {
        {ECI_SIZE, 44 + 16 * 4, "[1][0]"},      // 6x16: channel 1 after 16 targets
        {ECI_SIZE, 424, "[5][f]"},              // 6x16: the last entry
        {ECI_5x16_SIZE, 44 + 16 * 4, "[1][0]"}, // 5x16
        {ECI_5x16_SIZE, 360, "[4][f]"},         // 5x16: the last entry
        {ECI_5x7_SIZE, 44 + 7 * 4, "[1][0]"},   // 5x7
    };
    for (const Case& c : cases) {
        Record r{size_t(c.size)};
        // Sets a single bit in the entry's fourth byte, so the device prints only if that byte is
        // included in the test for zero. For the last entries it is also the last byte of the
        // record.
        r.u8(c.off + 3, 0x08); // pd_state_mod2: FAILED
        const ChildResult res = run_entry(r);
        EXPECT_EQ(res.status, 0);
        const std::string p = std::string("pd_state") + c.label;
        // Comparing the whole output also proves that no second device was printed, as would
        // happen if the entry were read at a shifted position.
        EXPECT_EQ(res.out,
                  lines(zero_head +
                        std::vector<std::string>{
                            p + ".pd_state_cfg  = 00 DEAD  ",
                            p + ".pd_state_enh  = 00 DEAD  ",
                            p + ".pd_state_mod1 = 00 -ERROR -CONN -SBYON -BGRBLDON -RBLDON ",
                            p + ".pd_state_mod2 = 08 +FAILED -SBYFL -BGRBLDFL -RBLDFL ",
                        }))
            << c.size << " at " << c.off;
    }
}

TEST_F(EciTest, EntryRawPrintsEveryEntryOfTheVariant) {
    // The temporary Record lives until the end of this full expression, which covers the whole run
    // of the child.
    const ChildResult res = run_entry(Record(ECI_5x16_SIZE), true);
    EXPECT_EQ(res.status, 0);
    const std::vector<std::string> out = split_lines(res.out);
    // Eight head lines, 8 LUNs of four lines and 80 devices of four lines: 360 in total, against
    // 424 for the 6x16 form.
    ASSERT_EQ(out.size(), 8u + 32u + 5u * 16u * 4u);
    EXPECT_EQ(out.back(), "pd_state[4][f].pd_state_mod2 = 00 -FAILED -SBYFL -BGRBLDFL -RBLDFL ");
}

} // namespace
