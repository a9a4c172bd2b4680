// The enquiry printers (ENQ and ENQ3) and their decoder entries.
#include <gtest/gtest.h>

#include "capture.h"
#include "quskdump.h"
#include "record.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Holds no state; it gives the ENQ and ENQ3 tests a common suite name and serves as the base of
// the parameterized DeadDevTest.
class EnquiryTest : public ::testing::Test {};

// For this printer the tests use raw to choose whether the dead device list stops at its first end
// mark or runs through all 21 entries.
std::string enq_dump(const Record& r, bool raw) {
    return capture([&](FILE* f) { print_enq(f, r.view(), raw); });
}

// Here raw adds whole lines, the ones marked NU, between the others.
std::string e3_dump(const Record& r, bool raw) {
    return capture([&](FILE* f) { print_e3(f, r.view(), raw); });
}

// The text from the dead device list label to the end of the dump.
std::string dead_dev_text(const std::string& dump) {
    // The list is the last thing printed, so the rest of the text is the list, continuation lines
    // included. A missing label gives an empty string, which fails the comparison instead of
    // making substr throw.
    const size_t at = dump.find("dead_dev_list:");
    return at == std::string::npos ? std::string() : dump.substr(at);
}

// The entry on `r` as the input, loaded the way the driver loads it, in a child.
ChildResult run_entry(DumpEntry entry, const Record& r) {
    // The entry prints on stdout, so it runs in a child whose output and exit status can be
    // collected. The input is captured by reference and must outlive the call, which is why it is
    // a local here.
    const DumpInput input = input_of(r.view());
    return run_in_child([&] { entry(input, DumpSettings{}); });
}

// ---------------------------------------------------------------------------------------------
// ENQ

constexpr size_t DEAD_DEV_LIST = 56;

// Sets values that show each format's edge. Sizes are turned into MB by dividing by 2048 and
// dropping the rest, so 4095 still gives 1MB; 0xffffffff gives 2097151MB, which a signed shift
// would not. A size of zero gets no MB text.
TEST_F(EnquiryTest, EnqFullDump) {
    Record r(ENQUIRE_SIZE);
    // Bytes not set here stay zero, as sdrvsiz[2] and fill0 show. Nibbles and bytes that print
    // separately get different values: stby_rbld 0x2a appears as 2:a, and fw_ver 0x0205 as 2.05.
    r.u8(0, 0x03)             // n_sysdrvs
        .u8(1, 0x81)          // sd_flags
        .u8(2, 0x17)          // eventChngCnter
        .le32(4, 2048)        // sdrvsiz[0]: 1 MB
        .le32(8, 4095)        // sdrvsiz[1]: still 1 MB
        .le32(16, 0x00400000) // sdrvsiz[3]: 2048 MB
        .le32(20, 0xffffffff) // sdrvsiz[4]: shifted as unsigned
        .le16(36, 0x1234)     // age_flash
        .u8(38, 0x01)         // wbk_error_flag
        .u8(39, 0x02)         // free_chg_count
        .le16(40, 0x0205)     // fw_ver
        .u8(42, 0x2a)         // stby_rbld
        .u8(43, 0x40)         // max_iop
        .u8(44, 0x0a)         // n_offline
        .u8(45, 0x03)         // COD_state
        .u8(46, 0x04)         // MS_state
        .u8(47, 0x05)         // fill1
        .u8(48, 0x0b)         // n_critical
        .u8(49, 0x06)         // fill2[0..2]
        .u8(50, 0x07)
        .u8(51, 0x08)
        .u8(52, 0x02)     // n_dead_devs
        .u8(53, 0x09)     // rbld_state
        .u8(54, 0x0c)     // n_trans_devs
        .u8(55, 0x80)     // misc_flags
        .le16(56, 0x0103) // dead_dev_list
        .le16(58, 0x020f)
        .le16(60, 0xffff)
        .le16(62, 0x0304); // after the end: not shown
    const std::string expected = "ENQ - Enquire\n"
                                 "n_sysdrvs       =03\n"
                                 "sd_flags        =81\n"
                                 "eventChngCnter  =17\n"
                                 "fill0           =00\n"
                                 "sdrvsiz[0]      =00000800 (1MB)\n"
                                 "sdrvsiz[1]      =00000fff (1MB)\n"
                                 "sdrvsiz[2]      =00000000\n"
                                 "sdrvsiz[3]      =00400000 (2048MB)\n"
                                 "sdrvsiz[4]      =ffffffff (2097151MB)\n"
                                 "sdrvsiz[5]      =00000000\n"
                                 "sdrvsiz[6]      =00000000\n"
                                 "sdrvsiz[7]      =00000000\n"
                                 "age_flash       =1234 \n"
                                 "wbk_error_flag  =01\n"
                                 "free_chg_count  =02\n"
                                 "fw_ver          =0205 (2.05)\n"
                                 "stby_rbld       =2:a(2a)\n"
                                 "max_iop         =40 64.\n"
                                 "n_offline       =0a 10.\n"
                                 "COD_state       =03\n"
                                 "MS_state        =04\n"
                                 "fill1           =05\n"
                                 "n_critical      =0b 11.\n"
                                 "fill2[0]        =06\n"
                                 "fill2[1]        =07\n"
                                 "fill2[2]        =08\n"
                                 "n_dead_devs     =02 2.\n"
                                 "rbld_state      =09\n"
                                 "n_trans_devs    =0c 12.\n"
                                 "misc_flags      =80\n"
                                 "dead_dev_list:  1:3 2:f end\n";
    // With raw off the list ends at the 0xffff in its third entry, so the 0x0304 stored after it
    // must not appear.
    EXPECT_EQ(enq_dump(r, false), expected);
}

TEST_F(EnquiryTest, EnqFirmwareVersion) {
    Record r(ENQUIRE_SIZE);
    // The high byte 0x0a must print as decimal 10, and the zero low byte as two digits. The
    // version 2.05 in the full dump would look the same with a hexadecimal high byte.
    r.le16(40, 0x0a00); // fw_ver 10.00
    const std::string out = enq_dump(r, false);
    EXPECT_NE(out.find("fw_ver          =0a00 (10.00)\n"), std::string::npos);
}

// One dead device list and the text expected for it. The name becomes part of the test's name, so
// it must be unique and made of letters, digits or underscores.
struct DeadDevCase {
    const char* name;
    // At most 21 values, as the list holds no more; further ones would be written over whatever
    // follows it in the record.
    std::vector<unsigned> entries; // from entry 0; the rest stay zero
    bool raw;
    std::string expected;
};

// A count of zero gives an empty string.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Builds entries for targets 0 to n - 1 with the channel in the high byte: devices(1, 21) runs
// from 0x0100 to 0x0114, printed as 1:0 to 1:14 because both halves are shown in hexadecimal.
std::vector<unsigned> devices(unsigned channel, int n) {
    std::vector<unsigned> v;
    for (int i = 0; i < n; ++i) v.push_back(channel << 8 | unsigned(i));
    return v;
}

// Works on its own copy of the list and returns it with the end mark 0xffff at the given index,
// which must lie inside the list.
std::vector<unsigned> with_end_at(std::vector<unsigned> v, size_t at) {
    v[at] = 0xffff;
    return v;
}

// Starts a continuation line, with as many blanks as "dead_dev_list:  " has characters, so the
// rows line up. It must stay above dead_dev_cases: both are built at start-up in the order they
// are defined, and the cases use it.
const std::string INDENT = "\n                ";

// A row holds eight entries, and the break follows entries 7 and 15. An end mark in such a place
// causes no break, so NoBreakAfterEndRawOn prints sixteen entries on its first line and
// AllEndRawOn prints 21 on one. Each device, and each end mark with raw on, is followed by a
// blank; with raw off "end" is followed directly by the newline. An entry is an end mark when the
// whole word is 0xffff: 0xff0f is still a device, ff:f, and zero entries print as 0:0.
const DeadDevCase dead_dev_cases[] = {
    {"FirstEndRawOff", {0xffff, 0x0102}, false, "dead_dev_list:  end\n"},
    {"AllEndRawOn", std::vector<unsigned>(21, 0xffff), true,
     "dead_dev_list:  " + repeat("end ", 21) + "\n"},
    {"FullListRawOff", devices(1, 21), false,
     "dead_dev_list:  1:0 1:1 1:2 1:3 1:4 1:5 1:6 1:7 " + INDENT +
         "1:8 1:9 1:a 1:b 1:c 1:d 1:e 1:f " + INDENT + "1:10 1:11 1:12 1:13 1:14 \n"},
    {"FullListRawOn", devices(1, 21), true,
     "dead_dev_list:  1:0 1:1 1:2 1:3 1:4 1:5 1:6 1:7 " + INDENT +
         "1:8 1:9 1:a 1:b 1:c 1:d 1:e 1:f " + INDENT + "1:10 1:11 1:12 1:13 1:14 \n"},
    {"EndOnSecondLine", with_end_at(devices(1, 21), 10), false,
     "dead_dev_list:  1:0 1:1 1:2 1:3 1:4 1:5 1:6 1:7 " + INDENT + "1:8 1:9 end\n"},
    {"NoBreakAfterEndRawOn", with_end_at(devices(2, 21), 7), true,
     "dead_dev_list:  2:0 2:1 2:2 2:3 2:4 2:5 2:6 end 2:8 2:9 2:a 2:b 2:c 2:d 2:e 2:f " + INDENT +
         "2:10 2:11 2:12 2:13 2:14 \n"},
    {"RawOnGoesOnPastEnd",
     {0x0103, 0xffff},
     true,
     "dead_dev_list:  1:3 end 0:0 0:0 0:0 0:0 0:0 0:0 " + INDENT +
         "0:0 0:0 0:0 0:0 0:0 0:0 0:0 0:0 " + INDENT + "0:0 0:0 0:0 0:0 0:0 \n"},
    {"HighChannelAndTarget", {0xff0f, 0x0a7f, 0xffff}, false, "dead_dev_list:  ff:f a:7f end\n"},
};

// Runs the same check once for each row of dead_dev_cases.
class DeadDevTest : public EnquiryTest, public ::testing::WithParamInterface<DeadDevCase> {};

TEST_P(DeadDevTest, List) {
    const DeadDevCase& c = GetParam();
    Record r(ENQUIRE_SIZE);
    // Entries are 16-bit little-endian words, hence the step of two bytes. The ones not given stay
    // zero, which is a device 0:0 and not the end of the list.
    for (size_t i = 0; i < c.entries.size(); ++i) r.le16(DEAD_DEV_LIST + 2 * i, c.entries[i]);
    EXPECT_EQ(dead_dev_text(enq_dump(r, c.raw)), c.expected);
}

// Without this function the cases would be listed by number; with it a failure reads like
// Enq/DeadDevTest.List/EndOnSecondLine.
std::string dead_dev_case_name(const ::testing::TestParamInfo<DeadDevCase>& p) {
    return p.param.name;
}

INSTANTIATE_TEST_SUITE_P(Enq, DeadDevTest, ::testing::ValuesIn(dead_dev_cases), dead_dev_case_name);

// ---------------------------------------------------------------------------------------------
// ENQ3

struct ExpectedLine {
    // The line without its newline, which e3_expected adds. Trailing blanks count, as in the
    // mac_addr line.
    const char* text;
    // True for the lines that print with raw on and are left out otherwise.
    bool raw_only;
};

// Gives neighbouring array bytes different values, so that a wrong offset or order shows in the
// dump. Some values also test signs: dram_size 0xfffffc00 must print as -1024, while the 16-bit
// max_comb 0x8000 must print as 32768 and the byte fw_type 0xff as 255. nvr_size at offset 36 is
// not set, so its line shows a zero field.
Record e3_fixture() {
    Record r(E3_SIZE);
    r.le32(0, 0x12345678) // brd_hid
        .u8(4, 0x05)      // fw_maj
        .u8(5, 0x30)      // fw_min
        .u8(6, 0x07)      // fw_turn
        .u8(7, 0xff)      // fw_type
        .text(8, "ABCD")  // id[4]
        .u8(12, 0x03)     // cfg_chns
        .u8(13, 0x02)     // act_chns
        .u8(14, 0x10)     // max_tgts
        .u8(15, 0x40)     // max_tag
        .u8(16, 0x20)     // max_sdrv
        .u8(17, 0x08)     // max_vdrv
        .u8(18, 0x04)     // max_span
        .u8(19, 0x01)     // span_algo
        .u8(20, 0x0a)     // cf[4]
        .u8(21, 0x0b)
        .u8(22, 0x0c)
        .u8(23, 0x0d)
        .le32(24, 0xfffffc00) // dram_size: top bit set
        .le32(28, 0x01000000) // cache_size
        .le32(32, 0x00002000) // eep_size
        .le16(40, 0x0386)     // cpu_type
        .le16(42, 0x0021)     // clk_sp
        .le16(44, 0x0064)     // mem_sp
        .le16(46, 0xffff)     // hdw_sp
        .le16(48, 0x1111)     // hd[4]
        .le16(50, 0x2222)
        .le16(52, 0xa0b0)
        .le16(54, 0x0001)
        .u8(56, 0x05) // ar5limit
        .u8(57, 0x06) // r5algo
        .u8(58, 0x0e) // al[2]
        .u8(59, 0x0f)
        .le16(60, 0x0200)                             // max_iop
        .le16(62, 0x0011)                             // max_sg
        .le16(64, 0x0040)                             // max_dp
        .le16(66, 0x0100)                             // max_iod
        .le16(68, 0x8000)                             // max_comb
        .u8(70, 0x0a)                                 // latency
        .u8(71, 0x3c)                                 // wtmo
        .u8(72, 0x80)                                 // scsi_tmo
        .u8(73, 0x12)                                 // sked_thresh
        .le16(74, 0x0003)                             // min_freelines
        .text(76, "\x21\x22\x23\x24\x25\x26\x27\x28") // pm0[8]
        .u8(84, 0x14)                                 // rate_const
        .u8(85, 0x01)                                 // unit_size
        .u8(86, 0x31)                                 // on_unit
        .u8(87, 0x32)                                 // off_unit
        .text(88, "\x51\x52\x53\x54\x55\x56\x57\x58") // pm1[8]
        .le16(96, 0x0200)                             // phy_sec
        .le16(98, 0x0200)                             // log_sec
        .le16(100, 0x0080)                            // max_rw_secs
        .le16(102, 0x0010)                            // blk_factor
        .le16(104, 0x0040)                            // trk_size
        .text(106, "\x61\x62\x63\x64\x65\x66")        // ci[6]
        .le32(112, 0x00001234)                        // build_number
        .u8(116, 0x00)                                // mac_addr[6]
        .u8(117, 0xa0)
        .u8(118, 0xc9)
        .u8(119, 0x12)
        .u8(120, 0x34)
        .u8(121, 0x56)
        .text(122, "\x71\x72\x73\x74\x75\x76"); // ms[6]
    return r;
}

// The dump of e3_fixture(), worked out from the line formats.
const ExpectedLine e3_full_dump[] = {
    {"ENQ3 - Enquiry 3", false},
    {"brd_hid       =12345678", false},
    {"fw_maj        =05   5.", false},
    {"fw_min        =30  48.", false},
    {"fw_turn       =07 NU", true},
    {"fw_type       =ff 255.", false},
    {"id[4]         =41 42 43 44 NU", true},
    {"cfg_chns      =03   3.", false},
    {"act_chns      =02   2.", false},
    {"max_tgts      =10  16.", false},
    {"max_tag       =40 NU", true},
    {"max_sdrv      =20  32.", false},
    {"max_vdrv      =08   8.", false},
    {"max_span      =04   4.", false},
    {"span_algo     =01 NU", true},
    {"cf[4]         =0a 0b 0c 0d NU", true},
    {"dram_size     =fffffc00      -1024.", false},
    {"cache_size    =01000000   16777216.", false},
    {"eep_size      =00002000       8192.", false},
    {"nvr_size      =00000000          0.", false},
    {"cpu_type      =0386 NU", true},
    {"clk_sp        =0021    33.", false},
    {"mem_sp        =0064   100.", false},
    {"hdw_sp        =ffff 65535.", false},
    {"hd[4]         =1111 2222 a0b0 0001 NU", true},
    {"ar5limit      =05 NU", true},
    {"r5algo        =06 NU", true},
    {"al[2]         =0e 0f NU", true},
    {"max_iop       =0200   512.", false},
    {"max_sg        =0011 NU", true},
    {"max_dp        =0040    64.", false},
    {"max_iod       =0100   256.", false},
    {"max_comb      =8000 32768.", false},
    {"latency       =0a  10.", false},
    {"wtmo          =3c  60.", false},
    {"scsi_tmo      =80 128.", false},
    {"sked_thresh   =12 NU", true},
    {"min_freelines =0003     3.", false},
    {"pm0[8]        =21 22 23 24 25 26 27 28 NU", true},
    {"rate_const    =14  20.", false},
    {"unit_size     =01   1.", false},
    {"on_unit       =31 NU", true},
    {"off_unit      =32 NU", true},
    {"pm1[8]        =51 52 53 54 55 56 57 58 NU", true},
    {"phy_sec       =0200   512.", false},
    {"log_sec       =0200   512.", false},
    {"max_rw_secs   =0080   128.", false},
    {"blk_factor    =0010    16.", false},
    {"trk_size      =0040    64.", false},
    {"ci[6]         =61 62 63 64 65 66 NU", true},
    {"build_number  =00001234 4660.", false},
    {"mac_addr[6]   =00 a0 c9 12 34 56 ", false},
    {"ms[6]         =71 72 73 74 75 76 NU", true},
};

// Builds both expected dumps from one table, which also checks that switching raw on changes
// neither the order nor the text of the other lines.
std::string e3_expected(bool raw) {
    std::string s;
    for (const ExpectedLine& line : e3_full_dump)
        if (raw || !line.raw_only) s += std::string(line.text) + "\n";
    return s;
}

// Fails if a line marked raw_only leaks into the normal dump.
TEST_F(EnquiryTest, E3FullDumpWithoutRaw) {
    EXPECT_EQ(e3_dump(e3_fixture(), false), e3_expected(false));
}

// Expects the raw_only lines in their places among the others, not gathered at the end.
TEST_F(EnquiryTest, E3FullDumpWithRaw) {
    EXPECT_EQ(e3_dump(e3_fixture(), true), e3_expected(true));
}

// An all-zero record must print as many lines as a filled one, since no field is dropped for being
// zero. The 1 is the title; the 18 lines between 34 and 52 are the raw_only ones.
TEST_F(EnquiryTest, E3LineCounts) {
    const Record zero(E3_SIZE);
    EXPECT_EQ(split_lines(e3_dump(zero, false)).size(), 1u + 34u);
    EXPECT_EQ(split_lines(e3_dump(zero, true)).size(), 1u + 52u);
}

// Takes the 32-bit fields to the ends of the signed range: 0x80000000 is -2147483648, 0x7fffffff
// is 2147483647 and 0xffffffff is -1. The lowest value needs eleven characters, one more than the
// padded column has, and must be printed in full all the same.
TEST_F(EnquiryTest, E3SignedDecimals) {
    Record r(E3_SIZE);
    r.le32(24, 0x80000000).le32(112, 0xffffffff).le32(36, 0x7fffffff);
    const std::vector<std::string> lines = split_lines(e3_dump(r, false));
    const std::vector<std::string> wanted = {
        "dram_size     =80000000 -2147483648.",
        "nvr_size      =7fffffff 2147483647.",
        "build_number  =ffffffff -1.",
    };
    // Looks for whole lines, so padding and the final dot must match too; the message names the
    // line that was not found.
    for (const std::string& w : wanted)
        EXPECT_NE(std::find(lines.begin(), lines.end(), w), lines.end()) << w;
}

// ---------------------------------------------------------------------------------------------
// Decoder entries

TEST_F(EnquiryTest, EnqEntryPrintsRecordOnStdout) {
    // The end mark in the first entry keeps the list on one line. Left at zero, the 21 entries
    // would print as devices on three lines and the count below would be 34.
    const ChildResult res =
        run_entry(dump_enq, Record(ENQUIRE_SIZE).u8(0, 0x05).le16(DEAD_DEV_LIST, 0xffff));
    EXPECT_EQ(res.status, 0);
    const std::vector<std::string> lines = split_lines(res.out);
    // Stops the test on a wrong count, because the checks below index the lines up to 31.
    ASSERT_EQ(lines.size(), 32u);
    EXPECT_EQ(lines[0], "ENQ - Enquire");
    EXPECT_EQ(lines[1], "n_sysdrvs       =05");
    // The text ends right after "end", which is the form for raw off, so it also shows that
    // default settings leave raw off.
    EXPECT_EQ(lines[31], "dead_dev_list:  end");
}

TEST_F(EnquiryTest, E3EntryPrintsRecordOnStdout) {
    // The text call fills the six address bytes at offset 116, so the first and last lines of the
    // normal dump can both be checked.
    const ChildResult res = run_entry(
        dump_e3, Record(E3_SIZE).le32(0, 0xcafe0001).text(116, "\x01\x02\x03\x04\x05\x06"));
    EXPECT_EQ(res.status, 0);
    const std::vector<std::string> lines = split_lines(res.out);
    // The title and 34 fields, the count for raw off; it also guards the indexing below.
    ASSERT_EQ(lines.size(), 35u);
    EXPECT_EQ(lines[0], "ENQ3 - Enquiry 3");
    EXPECT_EQ(lines[1], "brd_hid       =cafe0001");
    // mac_addr comes last here because the ms[6] line that follows it in the record needs raw. Its
    // trailing blank is part of the format.
    EXPECT_EQ(lines[34], "mac_addr[6]   =01 02 03 04 05 06 ");
}

} // namespace
