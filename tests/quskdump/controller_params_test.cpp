// The controller parameters printer: the full dump of one record, with and without the
// raw fields, then the flag formats and value tables field by field.
#include <gtest/gtest.h>

#include "capture.h"
#include "quskdump.h"
#include "record.h"

#include <string>
#include <vector>

namespace {

class C2Test : public ::testing::Test {
  protected:
    static std::string dump(const Record& r, bool raw) {
        return capture([&](FILE* f) { print_c2(f, r.view(), raw); });
    }
};

// The one line of `text` that begins with `prefix`; empty if none or several.
std::string line_of(const std::string& text, const std::string& prefix) {
    std::string found;
    int hits = 0;
    for (const std::string& line : split_lines(text)) {
        if (line.rfind(prefix, 0) == 0) {
            found = line;
            ++hits;
        }
    }
    return hits == 1 ? found : std::string();
}

// Every field set to a value of its own; the NU and reserved bytes too, so that the raw
// lines show they read the right byte.
Record full_fixture() {
    Record r(C2_SIZE);
    r.u8(0, 0x11)     // hdw.hctl
        .u8(1, 0x62)  // hdw.vendor_flags: V_HP, V_ARM, V_OFM
        .u8(2, 0x22)  // hdw.OEM_code
        .u8(3, 0x33)  // hdw.rsvd
        .u8(4, 0x02)  // phy.phy_sector
        .u8(5, 0x01)  // phy.log_sector
        .u8(6, 0x08)  // phy.blk_factor
        .u8(7, 0xa5)  // phy.fw_ctl: RDA, SRAMS, TRUVRFY, R5ALLS
        .u8(8, 0x32)  // phy.rc_rate
        .u8(9, 0x01)  // phy.cod_ctl
        .u8(10, 0x0a) // phy.b_p_c
        .u8(11, 0x0b) // phy.b_p_s
        .u8(12, 0x90) // sxf.schn_pm[0]
        .u8(13, 0x07) // sxf.schn_pm[1]
        .u8(14, 0x00) // sxf.schn_pm[2]
        .u8(15, 0x88) // sxf.schn_pm[3]
        .u8(16, 0x01) // sxf.schn_pm[4]
        .u8(17, 0x02) // sxf.schn_pm[5]
        .u8(18, 0x40) // sxf.tag_limit
        .u8(19, 0x02) // sxf.dev_Q_flag: ELO_ENABLE
        .u8(20, 0x01) // spn.start_mode: POWER
        .u8(21, 0x02) // spn.ndevs
        .u8(22, 0x06) // spn.dly1
        .u8(23, 0x0c) // spn.dly2
        .u8(24, 0xa1) // spn.rsvd[4]
        .u8(25, 0xa2)
        .u8(26, 0xa3)
        .u8(27, 0xa4)
        .u8(28, 0x08) // stg.flag0: HWIDDIS
        .u8(29, 0x50) // stg.flag1: DCCFIL, DISQFULL
        .u8(30, 0x12) // stg.scdcmd
        .u8(31, 0x34) // stg.scdcdb
        .u8(32, 0xb1) // stg.rsvd[4]
        .u8(33, 0xb2)
        .u8(34, 0xb3)
        .u8(35, 0xb4)
        .u8(36, 0x44)      // hcf.flag0: FAILOVER_NODE_NAME, topology 4
        .u8(37, 0x02)      // hcf.hcfgCtrl1: RST_PROPAGATE
        .u8(38, 0x7f)      // hcf.maxIOP
        .u8(39, 0x5a)      // hcf.hcfgCtrl2
        .u8(40, 0x03)      // slp[0].type
        .u8(41, 0x06)      // slp[0].speed
        .u8(42, 0x13)      // slp[0].ctl: BITS7, STOP1, NOPAR
        .u8(43, 0x01)      // slp[0].protocol
        .u8(44, 0x02)      // slp[0].flag
        .u8(45, 0x03)      // slp[0].rsvd
        .u8(46, 0x01)      // slp[1].type
        .u8(47, 0x09)      // slp[1].speed
        .u8(48, 0x24)      // slp[1].ctl: BITS8, STOP1.5, ODDPAR
        .u8(49, 0x04)      // slp[1].protocol
        .u8(50, 0x05)      // slp[1].flag
        .u8(51, 0x06)      // slp[1].rsvd
        .u8(52, 0x21)      // bios_ctl
        .u8(53, 0x0f)      // MSCfg.PingTime
        .u8(54, 0x01)      // MSCfg.MSPCtl: AUTOREST
        .u8(55, 0x3d)      // MSCfg.aaConfig
        .u8(56, 0x80)      // MSCfg.msFlags: RSTCOM
        .u8(57, 0x25)      // FibreConfig.fibreControl
        .u8(58, 0x85)      // FibreConfig.hardLoopId[0][0]
        .u8(59, 0x05)      // FibreConfig.hardLoopId[0][1]
        .u8(60, 0xff)      // FibreConfig.hardLoopId[1][0]
        .u8(61, 0x00)      // FibreConfig.hardLoopId[1][1]
        .le16(62, 0x8001); // chksum
    return r;
}

struct ExpectedLine {
    const char* text;
    bool raw_only;
};

// The dump of full_fixture(), worked out from the line formats.
const ExpectedLine full_dump[] = {
    {"C2 - Controller Parameters", false},
    {" hdw.hctl:         0x11 NU", true},
    {" hdw.vendor_flags: 0x62 +V_HP +V_ARM +V_OFM ", false},
    {" hdw.OEM_code:     0x22 NU", true},
    {" hdw.rsvd:         0x33 NU", true},
    {" phy.phy_sector:   0x02 NU", true},
    {" phy.log_sector:   0x01 NU", true},
    {" phy.blk_factor:   0x08 or 65536KB", false},
    {" phy.fw_ctl:       0xa5 +RDA +SRAMS -SRA -REASS1S +TRUVRFY -DWTVRFY +R5ALLS ", false},
    {" phy.rc_rate:      0x32 or 50.", false},
    {" phy.cod_ctl:      0x01", false},
    {" phy.b_p_c:        0x0a NU", true},
    {" phy.b_p_s:        0x0b NU", true},
    {" sxf.schn_pm[0]:   0x90 +SCTAG -SC8B Mega-xfers=40", false},
    {" sxf.schn_pm[1]:   0x07 -SCTAG +SC8B Mega-xfers=10", false},
    {" sxf.schn_pm[2]:   0x00 -SCTAG -SC8B Mega-xfers=ASYNC", false},
    {" sxf.schn_pm[3]:   0x88 +SCTAG -SC8B Mega-xfers=20", false},
    {" sxf.schn_pm[4]:   0x01 -SCTAG -SC8B Mega-xfers=8", false},
    {" sxf.schn_pm[5]:   0x02 -SCTAG -SC8B Mega-xfers=5", false},
    {" sxf.tag_limit:    0x40 or 64.", false},
    {" sxf.dev_Q_flag:   0x02 +ELO_ENABLE -COMB_ENABLE ", false},
    {" spn.start_mode:   0x01 POWER", false},
    {" spn.ndevs:        0x02", false},
    {" spn.dly1:         0x06", false},
    {" spn.dly2:         0x0c", false},
    {" spn.rsvd[4]:      0xa1 0xa2 0xa3 0xa4 NU", true},
    {" stg.flag0:        0x08 +HWIDDIS ", false},
    {" stg.flag1:        0x50 -VUTURSNS +DCCFIL -NOPAUSE +DISQFULL ", false},
    {" stg.scdcmd:       0x12", false},
    {" stg.scdcdb:       0x34", false},
    {" stg.rsvd[4]:      0xb1 0xb2 0xb3 0xb4 NU", true},
    {" hcf.flag0:        0x44 +FAILOVER_NODE_NAME -DISABLEUPS topo=MASTER_SLAVE ", false},
    {" hcf.hcfgCtrl1:    0x02 +RST_PROPAGATE ", false},
    {" hcf.maxIOP:       0x7f or 127.", false},
    {" hcf.hcfgCtrl2:    0x5a NU", true},
    {" slp[0].type:      0x03 SLP/VT100 ", false},
    {" slp[0].speed:     0x06 B19200", false},
    {" slp[0].ctl:       0x13 BITS7 STOP1 NOPAR NU", true},
    {" slp[0].protocol:  0x01 NU", true},
    {" slp[0].flag:      0x02 NU", true},
    {" slp[0].rsvd:      0x03 NU", true},
    {" slp[1].type:      0x01 DEBUG  NU", true},
    {" slp[1].speed:     0x09 Bunk  NU", true},
    {" slp[1].ctl:       0x24 BITS8 STOP1.5 ODDPAR NU", true},
    {" slp[1].protocol:  0x04 NU", true},
    {" slp[1].flag:      0x05 NU", true},
    {" slp[1].rsvd:      0x06 NU", true},
    {" bios_ctl:         0x21", false},
    {" MSCfg.PingTime:   0x0f NU", true},
    {" MSCfg.MSPCtl:     0x01 +AUTOREST ", false},
    {" MSCfg.aaConfig:   0x3d +FSIM -CCACH +FLT_SIGS flts=B RESET_DELAY=3. ", false},
    {" MSCfg.msFlags:    0x80 +RSTCOM ", false},
    {" FibreConfig.fibreControl: 0x25 PCI_LAT:long FRAME_CTL:small HOST_ALG:as_avail ", false},
    {" FibreConfig.hardLoopId[0][0]: 0x85 +LoopID=0x05", false},
    {" FibreConfig.hardLoopId[0][1]: 0x05 -LoopID=0x05", false},
    {" FibreConfig.hardLoopId[1][0]: 0xff +LoopID=0x7f", false},
    {" FibreConfig.hardLoopId[1][1]: 0x00 -LoopID=0x00", false},
    {" chksum:           0xffff8001", true},
};

std::string expected_text(bool raw) {
    std::string s;
    for (const ExpectedLine& line : full_dump)
        if (raw || !line.raw_only) s += std::string(line.text) + "\n";
    return s;
}

TEST_F(C2Test, FullDumpWithoutRaw) {
    EXPECT_EQ(dump(full_fixture(), false), expected_text(false));
}

TEST_F(C2Test, FullDumpWithRaw) {
    EXPECT_EQ(dump(full_fixture(), true), expected_text(true));
}

TEST_F(C2Test, LineCounts) {
    const Record zero(C2_SIZE);
    EXPECT_EQ(split_lines(dump(zero, false)).size(), 36u);
    EXPECT_EQ(split_lines(dump(zero, true)).size(), 58u);
}

// A view shorter than the record reads the missing bytes as zero and no further.
TEST_F(C2Test, ShortViewReadsZeros) {
    Record full = full_fixture();
    Record cut(C2_SIZE);
    for (size_t i = 0; i < 20; ++i) cut.u8(i, full.bytes[i]);
    const std::string from_short =
        capture([&](FILE* f) { print_c2(f, ByteView(full.bytes.data(), 20), true); });
    EXPECT_EQ(from_short, dump(cut, true));
}

struct FieldCase {
    size_t offset;
    unsigned value;
    bool word; // a 16-bit little-endian field
    bool raw;
    const char* expected; // the whole line; its label finds it
};

class C2FieldTest : public C2Test, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(C2FieldTest, Line) {
    const FieldCase& c = GetParam();
    Record r(C2_SIZE);
    if (c.word)
        r.le16(c.offset, c.value);
    else
        r.u8(c.offset, c.value);
    const std::string expected = c.expected;
    const std::string label = expected.substr(0, expected.find(':') + 1);
    EXPECT_EQ(line_of(dump(r, c.raw), label), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, C2FieldTest,
    ::testing::Values(
        // transfer rate: bit 2 is not part of the code; the codes the table leaves out
        FieldCase{12, 0x0c, false, false, " sxf.schn_pm[0]:   0x0c -SCTAG +SC8B Mega-xfers=20"},
        FieldCase{14, 0x14, false, false, " sxf.schn_pm[2]:   0x14 -SCTAG +SC8B Mega-xfers=40"},
        FieldCase{17, 0x09, false, false, " sxf.schn_pm[5]:   0x09 -SCTAG -SC8B Mega-xfers=unk"},
        FieldCase{13, 0x0a, false, false, " sxf.schn_pm[1]:   0x0a -SCTAG -SC8B Mega-xfers=unk"},
        FieldCase{13, 0x13, false, false, " sxf.schn_pm[1]:   0x13 -SCTAG -SC8B Mega-xfers=unk"},
        FieldCase{15, 0x18, false, false, " sxf.schn_pm[3]:   0x18 -SCTAG -SC8B Mega-xfers=unk"},
        FieldCase{16, 0xff, false, false, " sxf.schn_pm[4]:   0xff +SCTAG +SC8B Mega-xfers=unk"},
        // topology
        FieldCase{36, 0x70, false, false,
                  " hcf.flag0:        0x70 -FAILOVER_NODE_NAME -DISABLEUPS topo=unknown"},
        FieldCase{36, 0x80, false, false,
                  " hcf.flag0:        0x80 -FAILOVER_NODE_NAME +DISABLEUPS topo=INACTIVE_PORT "},
        FieldCase{36, 0x10, false, false,
                  " hcf.flag0:        0x10 -FAILOVER_NODE_NAME -DISABLEUPS topo=MULTIPORT "},
        FieldCase{36, 0x20, false, false,
                  " hcf.flag0:        0x20 -FAILOVER_NODE_NAME -DISABLEUPS topo=CLUSTERING "},
        FieldCase{36, 0xb4, false, false,
                  " hcf.flag0:        0xb4 +FAILOVER_NODE_NAME +DISABLEUPS topo=MULTI_TID "},
        FieldCase{36, 0x50, false, false,
                  " hcf.flag0:        0x50 -FAILOVER_NODE_NAME -DISABLEUPS topo=unknown"},
        // start mode
        FieldCase{20, 0x00, false, false, " spn.start_mode:   0x00 AUTO"},
        FieldCase{20, 0x02, false, false, " spn.start_mode:   0x02 CMMD"},
        FieldCase{20, 0x03, false, false, " spn.start_mode:   0x03 unk"},
        // blocking factor in KB
        FieldCase{6, 0x00, false, false, " phy.blk_factor:   0x00 or 0KB"},
        FieldCase{6, 0xff, false, false, " phy.blk_factor:   0xff or 2088960KB"},
        // serial port 0 type and speed texts, with and without their trailing blank
        FieldCase{40, 0x00, false, false, " slp[0].type:      0x00 SLunknown "},
        FieldCase{40, 0x01, false, false, " slp[0].type:      0x01 DEBUG "},
        FieldCase{40, 0x02, false, false, " slp[0].type:      0x02 SLunknown "},
        FieldCase{41, 0x00, false, false, " slp[0].speed:     0x00 B300 "},
        FieldCase{41, 0x05, false, false, " slp[0].speed:     0x05 B9600 "},
        FieldCase{41, 0x07, false, false, " slp[0].speed:     0x07 B38400"},
        FieldCase{41, 0x08, false, false, " slp[0].speed:     0x08 Bunk "},
        // serial line control: stop bits and parity by bit precedence
        FieldCase{42, 0x00, false, true, " slp[0].ctl:       0x00 BITS8 STOP2 EVENPAR NU"},
        FieldCase{42, 0x06, false, true, " slp[0].ctl:       0x06 BITS8 STOP1 EVENPAR NU"},
        FieldCase{48, 0x31, false, true, " slp[1].ctl:       0x31 BITS7 STOP2 NOPAR NU"},
        FieldCase{47, 0x06, false, true, " slp[1].speed:     0x06 B19200 NU"},
        // MS settings
        FieldCase{55, 0xf2, false, false,
                  " MSCfg.aaConfig:   0xf2 -FSIM +CCACH -FLT_SIGS flts=A RESET_DELAY=15. "},
        FieldCase{55, 0x00, false, false,
                  " MSCfg.aaConfig:   0x00 -FSIM -CCACH -FLT_SIGS flts=A RESET_DELAY=0. "},
        // fibre control: the values the tables leave out
        FieldCase{57, 0x00, false, false,
                  " FibreConfig.fibreControl: 0x00 PCI_LAT:short FRAME_CTL:long "
                  "HOST_ALG:coalesce "},
        FieldCase{57, 0x1a, false, false,
                  " FibreConfig.fibreControl: 0x1a PCI_LAT:medium FRAME_CTL:medium "
                  "HOST_ALG:unk "},
        FieldCase{57, 0x3f, false, false,
                  " FibreConfig.fibreControl: 0x3f PCI_LAT:unk FRAME_CTL:unk HOST_ALG:unk "},
        // hard loop identifiers
        FieldCase{61, 0x80, false, false, " FibreConfig.hardLoopId[1][1]: 0x80 +LoopID=0x00"},
        FieldCase{60, 0x7f, false, false, " FibreConfig.hardLoopId[1][0]: 0x7f -LoopID=0x7f"},
        // checksum word, signed and widened
        FieldCase{62, 0x0012, true, true, " chksum:           0x0012"},
        FieldCase{62, 0x7fff, true, true, " chksum:           0x7fff"},
        FieldCase{62, 0x8000, true, true, " chksum:           0xffff8000"},
        FieldCase{62, 0xffff, true, true, " chksum:           0xffffffff"}));

} // namespace
