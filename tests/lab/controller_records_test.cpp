// The controller's model and records: the bytes each record carries for a model, the
// write records it accepts and refuses, its store and its text.
#include "capture.h"
#include "child_process.h"
#include "controller/model.h"
#include "controller/model_text.h"
#include "controller/raid.h"
#include "controller/records.h"
#include "controller/store.h"
#include "lab_directory.h"
#include "record.h"
#include "text.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// A record as `build` fills it, from a buffer of 0xAA bytes, so a byte the build forgets
// to clear shows.
std::vector<uint8_t> built(size_t size, const std::function<void(MutableBytes)>& build) {
    // The caller's size fixes the record length, and the builder gets a view of exactly that many
    // bytes. The fill value is nonzero because many expected fields are zero: a reserved byte that
    // was skipped reads aah here, where a zeroed buffer would let it pass.
    std::vector<uint8_t> bytes(size, 0xaa);
    build(bytes);
    return bytes;
}

// One expectation about a built record. The name serves only the failure message; the check itself
// uses the offset, width and value, so an offset is counted from the start of the whole record and
// not from the entry the name mentions.
struct Field {
    const char* what;
    size_t off;
    unsigned width; // 1, 2 or 4 bytes, little-endian
    uint32_t value;
};

// Checks a record field by field instead of against a full byte image, so a failure names the
// field and its offset. Bytes that no row covers are not checked by this helper.
void expect_fields(const std::vector<uint8_t>& record, std::initializer_list<Field> fields) {
    const Bytes b = record;
    for (const Field& f : fields) {
        // The bound is tested before the read, so a record shorter than the table expects stops
        // here rather than being read past its end. The fatal assertion leaves only this helper;
        // the calling test goes on with its next statement.
        ASSERT_LE(f.off + f.width, record.size()) << f.what;
        // Widths 1 and 2 are picked out and anything else is read as four bytes. A row with a
        // mistyped width, such as 3, would therefore be compared as a 32-bit value.
        const uint32_t got = f.width == 1   ? get_u8(b, f.off)
                             : f.width == 2 ? get_le16(b, f.off)
                                            : get_le32(b, f.off);
        EXPECT_EQ(got, f.value) << f.what << " at offset " << f.off;
    }
}

// Takes exactly len bytes, embedded zeros and padding included, so a caller can compare a
// terminator or trailing blanks. The range is not checked: off + len must lie within the record.
std::string text_at(const std::vector<uint8_t>& record, size_t off, size_t len) {
    return std::string(record.begin() + long(off), record.begin() + long(off + len));
}

// The shared baseline of 6 channels by 16 targets. It is const, so a test that needs another model
// copies it first, and a comparison with it after a refused operation shows that nothing was
// changed.
const ControllerModel DEFAULT = default_controller_model(6, 16);
// Blocks on one default disk. At 512 bytes a block this is 2048 MB, and the same number is the
// first block past a disk's end: the last valid block is 4194303.
constexpr uint32_t DISK = 4194304;

// The default model changed: 0:2 and 1:0 dead (death codes 41h and 84h), system drive 0
// critical, system drive 1 offline and write-back, counters on 1:0 and on both drives.
ControllerModel changed_model() {
    ControllerModel m = DEFAULT;
    // One death is on a disk of drive 0 and the other on a disk of drive 1, on different channels.
    // Their list words, 0002h and 0100h, would expose swapped channel and target bytes.
    m.devices[0][2].state = PD_DEAD;
    m.devices[0][2].death = 0x41;
    m.devices[1][0].state = PD_DEAD;
    m.devices[1][0].death = 0x84;
    // The counters get unequal values so that two swapped fields cannot cancel out. The four
    // 32-bit ones repeat one digit per field, and the small ones run from 1 to 5, each in a single
    // byte of the record.
    m.devices[1][0].errcnt = 5;
    m.devices[1][0].pari = 1;
    m.devices[1][0].soft = 2;
    m.devices[1][0].hard = 3;
    m.devices[1][0].misc = 4;
    m.devices[1][0].rds = 0x11111111;
    m.devices[1][0].rdsecs = 0x22222222;
    m.devices[1][0].wts = 0x33333333;
    m.devices[1][0].wtsecs = 0x44444444;
    m.drives[0].state = SD_CRITICAL;
    m.drives[0].affinity = 0x09;
    m.drives[1].state = SD_OFFLINE;
    // Write-back has no byte of its own in the configuration: it is bit 7 of the level byte, so
    // this RAID 1 drive is written as 81h, where the default drive gives 01h.
    m.drives[1].write_back = true;
    m.drives[0].reads = 10;
    m.drives[0].read_secs = 20;
    m.drives[0].writes = 30;
    m.drives[0].write_secs = 40;
    m.drives[0].read_hits = 50;
    m.drives[1].reads = 0x0a0b0c0d;
    m.sds_etime = 0x1234;
    m.sds_perrs = 7;
    // Channel in the high digit and target in the low one: 13h is printed as 1:3 by the text test
    // below.
    m.stby_rbld = 0x13;
    m.rbld_state = 2;
    m.event_change = 9;
    return m;
}

// ---- Derived values

TEST(UsableBlocks, ByRaidLevel) {
    struct Case {
        unsigned level, members;
        std::vector<uint32_t> spans;
        uint32_t expected;
    };
    const Case cases[] = {
        {0, 3, {100}, 300},     {7, 2, {100}, 200},
        {1, 2, {DISK}, DISK},   {1, 3, {2049}, 3073}, // 6147 / 2, truncated
        {6, 4, {100}, 200},     {5, 4, {DISK}, 3 * DISK},
        {3, 3, {100, 50}, 300}, // two spans: 200 + 100
        {2, 4, {100}, 0},       {4, 4, {100}, 0},
        {8, 4, {100}, 0},       {0, 8, {0xffffffff}, 0xfffffffe}, // held below the SDI end mark
    };
    // The other members keep their default spans, so the capacity must come from member 0's span
    // list and the member count. For RAID 3 with three members and spans of 100 and 50 blocks,
    // that is (3 - 1) x (100 + 50) = 300.
    for (const Case& c : cases) {
        SystemDrive d;
        d.raid_level = uint8_t(c.level);
        d.members = c.members;
        d.member[0].spans = unsigned(c.spans.size());
        for (size_t s = 0; s < c.spans.size(); ++s) d.member[0].span[s].blocks = c.spans[s];
        // The level 0 case with eight members of ffffffffh blocks sums to 7fffffff8h, which does
        // not fit in 32 bits. The result has to be limited to fffffffeh, since a wrapped sum would
        // look like an ordinary size. Levels 2, 4 and 8 give 0 rather than an error.
        EXPECT_EQ(usable_blocks(d), c.expected) << "RAID " << c.level << " x" << c.members;
    }
}

TEST(DefaultModel, GridAndDrives) {
    EXPECT_EQ(DEFAULT.channels, 6u);
    EXPECT_EQ(DEFAULT.targets, 16u);
    EXPECT_EQ(DEFAULT.drive_count, 2u);
    // Drive 0 is RAID 5 over four disks, so three of them hold data: 3 x 4194304 = 12582912. Drive
    // 1 mirrors two disks and has the size of one.
    EXPECT_EQ(usable_blocks(DEFAULT.drives[0]), 12582912u);
    EXPECT_EQ(usable_blocks(DEFAULT.drives[1]), 4194304u);
    const PhysicalDevice& enclosure = DEFAULT.devices[0][6];
    EXPECT_TRUE(enclosure.present);
    EXPECT_EQ(enclosure.type, PERIPHERAL_PROCESSOR);
    EXPECT_EQ(enclosure.cfgstat, 0u);
    EXPECT_FALSE(DEFAULT.devices[0][4].present);
    // The model holds its own checksum word at byte 62 already correct. The configuration parsers
    // refuse a mismatched word, so a default model without it could not be written back.
    EXPECT_EQ(get_le16(DEFAULT.config2, 62), controller_config2_sum(DEFAULT.config2));

    // a smaller grid keeps what fits in it
    const ControllerModel small = default_controller_model(1, 4);
    // Drive 0 needs 0:0 to 0:3 and fits in one channel of four targets. Drive 1 sits on channel 1,
    // so it is left out altogether instead of being kept with missing members.
    EXPECT_EQ(small.drive_count, 1u);
    EXPECT_EQ(small.drives[0].raid_level, 5u);
    EXPECT_FALSE(small.devices[0][6].present);
    EXPECT_FALSE(small.devices[1][0].present);
    // Target 4 is the first one outside a grid of four targets, and the lookup answers null there.
    // The device array itself is larger than the grid, as the direct reads above show, so only the
    // lookup applies the model's own limits.
    EXPECT_EQ(model_device(small, 0, 4), nullptr);
    // Too large a request is cut to the maximum in both directions instead of failing.
    const ControllerModel large = default_controller_model(9, 40);
    EXPECT_EQ(large.channels, CTL_MAX_CHANNELS);
    EXPECT_EQ(large.targets, CTL_MAX_TARGETS);
}

// ---- Records of the default model

// The checksum sums every word before it, the last (bytes 60 and 61) too, and wraps at 16
// bits; the checksum word itself is not summed.
TEST(Config2Checksum, SumsTheThirtyOneWordsBeforeIt) {
    struct Case {
        const char* what;
        std::function<void(Record&)> fill;
        uint16_t sum;
    };
    const Case cases[] = {
        {"zeros", [](Record&) {}, 0x0000},
        {"the first word", [](Record& r) { r.le16(0, 0x0102); }, 0x0102},
        {"the last word", [](Record& r) { r.le16(60, 0x1234); }, 0x1234},
        {"first and last, wrapping", [](Record& r) { r.le16(0, 0x0102).le16(60, 0xff00); }, 0x0002},
        {"every word 1",
         [](Record& r) {
             // The loop ends before offset 62, so it sets the words at 0 to 60: 31 words of 1,
             // hence the expected 31. Including the checksum word would make it 32.
             for (size_t off = 0; off < 62; off += 2) r.le16(off, 1);
         },
         31},
        {"the checksum word left out", [](Record& r) { r.le16(60, 0x0005).le16(62, 0x7777); },
         0x0005},
    };
    for (const Case& c : cases) {
        // A new record starts as zeros, which the first case relies on for its sum of 0. In the
        // wrapping case 0102h + ff00h = 10002h, and only the low 16 bits, 0002h, remain.
        Record r(CONFIG2_BYTES);
        c.fill(r);
        EXPECT_EQ(controller_config2_sum(r.view()), c.sum) << c.what;
    }
}

TEST(DefaultRecords, FullConfiguration6x16) {
    // The 6x16 form is a 12-byte header, eight system drive entries of 420 bytes, 96 device
    // entries of 12 bytes, 64 bytes of CONFIG2 and a 72-byte label: 12 + 3360 + 1152 + 64 + 72 =
    // 4660.
    const auto r = built(FULL_CONFIG_6x16_BYTES,
                         [](MutableBytes b) { build_full_config(DEFAULT, GRID_6x16, b); });
    // A drive entry has 4 leading bytes and then eight members of 52 bytes, each with its span
    // count and four 12-byte spans. Drive 0's member 3 therefore starts at 12 + 4 + 3 x 52 = 172,
    // and its first span's target is at 172 + 4 + 1 = 177. Devices are numbered channel x 16 +
    // target, so 1:1 is entry 17, at 3372 + 17 x 12 = 3576.
    expect_fields(r, {
                         {"version", 0, 4, 1},
                         {"config_size", 4, 4, 4660},
                         {"n_sysdrvs", 8, 1, 2},
                         {"flags", 11, 1, 0},
                         {"sd0 state", 12, 1, 0x03},
                         {"sd0 level", 13, 1, 0x05},
                         {"sd0 n_vdrvs", 14, 1, 4},
                         {"sd0 affinity", 15, 1, 0},
                         {"sd0 m0 ns", 16, 1, 1},
                         {"sd0 m0 s0 channel", 20, 1, 0},
                         {"sd0 m0 s0 target", 21, 1, 0},
                         {"sd0 m0 s0 st", 24, 4, 0},
                         {"sd0 m0 s0 blks", 28, 4, DISK},
                         {"sd0 m0 s1 blks", 40, 4, 0},
                         {"sd0 m3 ns", 172, 1, 1},
                         {"sd0 m3 s0 target", 177, 1, 3},
                         {"sd0 m3 s0 blks", 184, 4, DISK},
                         {"sd0 m4 ns", 224, 1, 0},
                         {"sd1 state", 432, 1, 0x03},
                         {"sd1 level", 433, 1, 0x01},
                         {"sd1 n_vdrvs", 434, 1, 2},
                         {"sd1 m1 s0 channel", 492, 1, 1},
                         {"sd1 m1 s0 target", 493, 1, 1},
                         {"sd1 m1 s0 blks", 500, 4, DISK},
                         {"sd2 state", 852, 1, 0},
                         {"0:0 pres", 3372, 1, 1},
                         {"0:0 type", 3373, 1, 0},
                         {"0:0 cfgstat", 3374, 1, 1},
                         {"0:0 stat", 3375, 1, 0x03},
                         {"0:0 size", 3380, 4, DISK},
                         {"0:4 pres", 3420, 1, 0},
                         {"0:6 pres", 3444, 1, 1},
                         {"0:6 type", 3445, 1, 3},
                         {"0:6 cfgstat", 3446, 1, 0},
                         {"0:6 size", 3452, 4, 0},
                         {"1:1 pres", 3576, 1, 1},
                         {"1:1 size", 3584, 4, DISK},
                         {"5:f pres", 4512, 1, 0},
                         {"c2 blk_factor", 4530, 1, 0x08},
                         {"c2 maxIOP", 4562, 1, 0x40},
                         {"label config_id", 4652, 4, 0x51ab0001},
                         {"label seq_num", 4656, 2, 1},
                         {"label rest", 4658, 2, 0},
                     });
    unsigned sum = 0;
    // The sum is redone here from the record's bytes rather than through the controller's
    // function, so a fault in that function cannot hide itself. The 31 words run from 4524 to
    // 4584, and the word at 4586 holds their sum modulo 65536.
    for (size_t off = 4524; off < 4586; off += 2) sum += get_le16(r, off);
    EXPECT_EQ(get_le16(r, 4586), sum & 0xffff);
    // The name has 26 characters, and the 27th byte read is its terminator. In a buffer prefilled
    // with aah this shows that the byte after the text was written.
    EXPECT_EQ(text_at(r, 4588, 27), std::string("QLAB DEFAULT CONFIGURATION") + '\0');
}

TEST(DefaultRecords, SmallerGridForms) {
    // The grid comes from the record's form and not from the model: the same 6-channel model is
    // written here with five. The 16 entries of channel 5 drop out, which is 192 bytes, so CONFIG2
    // moves from 4524 to 4332 and the total from 4660 to 4468.
    const auto full = built(FULL_CONFIG_5x16_BYTES,
                            [](MutableBytes b) { build_full_config(DEFAULT, GRID_5x16, b); });
    expect_fields(full, {
                            {"config_size", 4, 4, 4468},
                            {"1:0 pres", 3372 + 12 * 16, 1, 1},
                            {"4:f pres", 4320, 1, 0},
                            {"c2 blk_factor", 4338, 1, 0x08},
                            {"label config_id", 4460, 4, 0x51ab0001},
                        });
    // This form has a header of 4 bytes instead of 12, so the drives start at 4 and the devices at
    // 3364. With seven targets a channel the devices are renumbered: 1:0 is entry 7, at 3364 + 84,
    // where a 16-target form has it as entry 16. It ends with the devices, at 3364 + 35 x 12 =
    // 3784.
    const auto cfg = built(CONFIG_5x7_BYTES, [](MutableBytes b) { build_config_5x7(DEFAULT, b); });
    expect_fields(cfg, {
                           {"n_sysdrvs", 0, 1, 2},
                           {"sd1 state", 424, 1, 0x03},
                           {"sd1 level", 425, 1, 0x01},
                           {"0:3 stat", 3364 + 36 + 3, 1, 0x03},
                           {"0:6 type", 3364 + 72 + 1, 1, 3},
                           {"1:0 pres", 3364 + 84, 1, 1},
                           {"1:1 size", 3364 + 96 + 8, 4, DISK},
                           {"4:6 pres", 3772, 1, 0},
                       });
    const auto sde = built(SYSTEM_DRIVE_ENTRY_BYTES,
                           [](MutableBytes b) { build_system_drive_entry(DEFAULT, 1, b); });
    expect_fields(sde, {{"state", 0, 1, 3},
                        {"level", 1, 1, 1},
                        {"n_vdrvs", 2, 1, 2},
                        {"m1 ns", 56, 1, 1},
                        {"m1 channel", 60, 1, 1},
                        {"m1 target", 61, 1, 1},
                        {"m1 blks", 68, 4, DISK}});
    // The default has drives 0 and 1, so 2 is the first number without one. The builder must still
    // write the whole entry, as zeros, because the prefilled buffer would otherwise show through.
    const auto none = built(SYSTEM_DRIVE_ENTRY_BYTES,
                            [](MutableBytes b) { build_system_drive_entry(DEFAULT, 2, b); });
    EXPECT_EQ(none, std::vector<uint8_t>(SYSTEM_DRIVE_ENTRY_BYTES, 0));
    const auto pde =
        built(DEVICE_ENTRY_BYTES, [](MutableBytes b) { build_device_entry(DEFAULT, 0, 6, b); });
    expect_fields(pde,
                  {{"pres", 0, 1, 1}, {"type", 1, 1, 3}, {"stat", 3, 1, 3}, {"size", 8, 4, 0}});
    // Channel 6 is just past the grid's last channel, 5. The position is answered with an empty
    // entry, the same as for a place without a device, and is not used to read past the grid.
    const auto outside =
        built(DEVICE_ENTRY_BYTES, [](MutableBytes b) { build_device_entry(DEFAULT, 6, 0, b); });
    EXPECT_EQ(outside, std::vector<uint8_t>(DEVICE_ENTRY_BYTES, 0));
}

TEST(DefaultRecords, Enquiries) {
    // Missing drives have size 0 in this record, unlike the SDI record, where ffffffffh marks the
    // end. The dead list has 21 two-byte slots from 56 to 97, and ffffh fills the unused ones,
    // since 0 would mean the device at 0:0.
    const auto enq = built(ENQ_BYTES, [](MutableBytes b) { build_enq(DEFAULT, b); });
    expect_fields(enq, {
                           {"n_sysdrvs", 0, 1, 2},
                           {"sdrvsiz[0]", 4, 4, 12582912},
                           {"sdrvsiz[1]", 8, 4, 4194304},
                           {"sdrvsiz[2]", 12, 4, 0},
                           {"sdrvsiz[7]", 32, 4, 0},
                           {"fw_ver", 40, 2, 0x0508},
                           {"max_iop", 43, 1, 64},
                           {"n_offline", 44, 1, 0},
                           {"n_critical", 48, 1, 0},
                           {"n_dead_devs", 52, 1, 0},
                           {"dead_dev_list[0]", 56, 2, 0xffff},
                           {"dead_dev_list[20]", 96, 2, 0xffff},
                           {"after the list", 98, 2, 0},
                       });
    // The firmware version is two separate bytes here, major 5 and minor 8, while the ENQ record
    // holds the same version as one little-endian word, 0508h. Both must change together when the
    // model's version changes.
    const auto e3 = built(ENQ3_BYTES, [](MutableBytes b) { build_enq3(DEFAULT, b); });
    expect_fields(e3, {
                          {"fw_maj", 4, 1, 5},
                          {"fw_min", 5, 1, 8},
                          {"cfg_chns", 12, 1, 6},
                          {"act_chns", 13, 1, 6},
                          {"max_tgts", 14, 1, 16},
                          {"max_tag", 15, 1, 32},
                          {"max_sdrv", 16, 1, 8},
                          {"max_vdrv", 17, 1, 8},
                          {"max_span", 18, 1, 4},
                          {"dram_size", 24, 4, 0x02000000},
                          {"max_iop", 60, 2, 64},
                          {"phy_sec", 96, 2, 512},
                          {"blk_factor", 102, 2, 8},
                          {"build_number", 112, 4, 1},
                          {"mac_addr[0]", 116, 1, 0x02},
                          {"mac_addr[5]", 121, 1, 0x42},
                      });
    // a 5x7 controller reports its own grid
    const ControllerModel small = default_controller_model(5, 7);
    // Channel and target counts are taken from the model in this record. The builder has no grid
    // argument, unlike those for the configuration, ECI and counter records.
    const auto e3_small = built(ENQ3_BYTES, [&](MutableBytes b) { build_enq3(small, b); });
    expect_fields(e3_small, {{"cfg_chns", 12, 1, 5}, {"max_tgts", 14, 1, 7}});
}

TEST(DefaultRecords, EciSdiAndSmallRecords) {
    // The header takes 12 bytes, the eight logical units 4 bytes each, and the devices 4 bytes
    // each from 44. For 6x16 the last position, 5:f, is entry 95, at 44 + 380 = 424.
    const auto eci =
        built(ECI_6x16_BYTES, [](MutableBytes b) { build_eci(DEFAULT, GRID_6x16, b); });
    expect_fields(eci, {
                           {"max_lun", 0, 1, 8},
                           {"nchns", 1, 1, 6},
                           {"max_tgt", 2, 1, 16},
                           {"config_id", 4, 4, 0x51ab0001},
                           {"config_seq_no", 8, 2, 1},
                           {"lun 0 cfg", 12, 1, 0x03},
                           {"lun 0 enh", 13, 1, 0x83},
                           {"lun 1 cfg", 16, 1, 0x03},
                           {"lun 2", 20, 4, 0},
                           {"0:0 cfg", 44, 1, 0x03},
                           {"0:0 enh", 45, 1, 0x03},
                           {"0:0 mod1", 46, 1, 0x40},
                           {"0:0 mod2", 47, 1, 0},
                           {"0:6 cfg", 44 + 24, 1, 0x03},
                           {"1:1 cfg", 44 + 68, 1, 0x03},
                           {"5:f", 424, 4, 0},
                       });
    // The device part is laid out for seven targets: 1:0 is at 44 + 7 x 4 = 72 and the last
    // position, 4:6, at 44 + 34 x 4 = 180. The model still has 16 targets a channel, and positions
    // beyond the seventh are left out.
    const auto eci7 = built(ECI_5x7_BYTES, [](MutableBytes b) { build_eci(DEFAULT, GRID_5x7, b); });
    expect_fields(eci7, {{"nchns", 1, 1, 5},
                         {"max_tgt", 2, 1, 7},
                         {"1:0 cfg", 72, 1, 0x03},
                         {"1:1 cfg", 76, 1, 0x03},
                         {"4:6", 180, 4, 0}});

    // Each drive takes 8 bytes. A size of ffffffffh means that no drive is there, which is why a
    // real capacity is held to fffffffeh at most. The other four bytes of drive 2's empty entry
    // are zero.
    const auto sdi = built(SDI_BYTES, [](MutableBytes b) { build_sdi(DEFAULT, b); });
    expect_fields(sdi, {{"sd0 size", 0, 4, 12582912},
                        {"sd0 state", 4, 1, 0x03},
                        {"sd0 level", 5, 1, 0x05},
                        {"sd0 vd", 6, 1, 4},
                        {"sd0 laff", 7, 1, 0},
                        {"sd1 size", 8, 4, 4194304},
                        {"sd1 level", 13, 1, 0x01},
                        {"sd1 vd", 14, 1, 2},
                        {"sd2 size", 16, 4, 0xffffffff},
                        {"sd2 rest", 20, 4, 0},
                        {"sd7 size", 56, 4, 0xffffffff}});

    const auto mss = built(MSS_BYTES, [](MutableBytes b) { build_mss(DEFAULT, b); });
    expect_fields(mss,
                  {{"Format", 0, 1, 1}, {"Length", 3, 1, 20}, {"ControllerInfo", 16, 4, 0x1700}});
    // Four bytes make a row, so row 1 starts at 4 and the eight rows fill 32 bytes.
    const auto lm = built(LUN_MAP_BYTES, [](MutableBytes b) { build_lun_map(DEFAULT, b); });
    expect_fields(lm, {{"row 0 c0p0", 0, 1, 0x80}, {"row 1 c0p0", 4, 1, 0x40}, {"row 2", 8, 4, 0}});
    // The display is four lines of 20 characters without terminators, at 0, 20, 40 and 60. Short
    // lines are padded with blanks, which the expected strings spell out.
    const auto lcd = built(LCD_READ_BYTES, [](MutableBytes b) { build_lcd(DEFAULT, b); });
    EXPECT_EQ(text_at(lcd, 0, 20), "QLAB RAID CONTROLLER");
    EXPECT_EQ(text_at(lcd, 20, 20), "FIRMWARE 5.08       ");
    EXPECT_EQ(text_at(lcd, 60, 20), "READY               ");
    const auto c2 = built(CONFIG2_BYTES, [](MutableBytes b) { build_config2(DEFAULT, b); });
    EXPECT_EQ(c2, std::vector<uint8_t>(DEFAULT.config2.begin(), DEFAULT.config2.end()));
}

// ---- Records of a changed model

TEST(ChangedRecords, ConfigurationEnquiryAndStates) {
    const ControllerModel m = changed_model();
    const auto full =
        built(FULL_CONFIG_6x16_BYTES, [&](MutableBytes b) { build_full_config(m, GRID_6x16, b); });
    // The dead disk 0:2 keeps its size and gets state 00h with its death code in the next byte. A
    // death changes the state of a device, not its presence, so the drives that name it still have
    // all their spans. Its entry is at 3372 + 2 x 12, and that of 1:0 at 3372 + 16 x 12.
    expect_fields(full, {
                            {"sd0 state", 12, 1, 0x04},
                            {"sd0 affinity", 15, 1, 0x09},
                            {"sd1 state", 432, 1, 0xff},
                            {"sd1 level", 433, 1, 0x81},
                            {"0:2 stat", 3372 + 24 + 3, 1, 0x00},
                            {"0:2 death", 3372 + 24 + 4, 1, 0x41},
                            {"0:2 size", 3372 + 24 + 8, 4, DISK},
                            {"1:0 stat", 3372 + 192 + 3, 1, 0x00},
                            {"1:0 death", 3372 + 192 + 4, 1, 0x84},
                            {"1:0 errcnt", 3372 + 192 + 7, 1, 5},
                        });
    // The three counts come from states: one offline drive, one critical drive and two dead
    // devices. Drive sizes do not change when a drive is critical or offline. In a list word the
    // channel is the high byte and the target the low one, and the entries follow grid order, so
    // 0:2 comes before 1:0.
    const auto enq = built(ENQ_BYTES, [&](MutableBytes b) { build_enq(m, b); });
    expect_fields(enq, {
                           {"eventChngCnter", 2, 1, 9},
                           {"sdrvsiz[0]", 4, 4, 12582912},
                           {"sdrvsiz[1]", 8, 4, 4194304},
                           {"stby_rbld", 42, 1, 0x13},
                           {"n_offline", 44, 1, 1},
                           {"n_critical", 48, 1, 1},
                           {"n_dead_devs", 52, 1, 2},
                           {"rbld_state", 53, 1, 2},
                           {"dead_dev_list[0]", 56, 2, 0x0002},
                           {"dead_dev_list[1]", 58, 2, 0x0100},
                           {"dead_dev_list[2]", 60, 2, 0xffff},
                       });
    // The second byte of a logical unit holds the low four bits of the state with bit 7 set: 04h
    // becomes 84h, and the offline state ffh becomes 8fh. Copying the full state would give ffh
    // there.
    const auto eci = built(ECI_5x16_BYTES, [&](MutableBytes b) { build_eci(m, GRID_5x16, b); });
    expect_fields(eci, {
                           {"lun 0 cfg", 12, 1, 0x04},
                           {"lun 0 enh", 13, 1, 0x84},
                           {"lun 1 cfg", 16, 1, 0xff},
                           {"lun 1 enh", 17, 1, 0x8f},
                           {"0:2 cfg", 52, 1, 0x00},
                           {"0:2 mod1", 54, 1, 0xc0},
                           {"0:2 mod2", 55, 1, 0x08},
                           {"1:0 cfg", 44 + 64, 1, 0x00},
                           {"1:0 mod2", 44 + 67, 1, 0x08},
                           {"1:1 cfg", 44 + 68, 1, 0x03},
                       });
    // The state and level bytes have the same values as in the configuration record, so the
    // write-back bit appears here too, as 81h.
    const auto sdi = built(SDI_BYTES, [&](MutableBytes b) { build_sdi(m, b); });
    expect_fields(sdi, {{"sd0 state", 4, 1, 0x04},
                        {"sd0 laff", 7, 1, 0x09},
                        {"sd1 state", 12, 1, 0xff},
                        {"sd1 level", 13, 1, 0x81}});
}

TEST(ChangedRecords, CountersInEveryGrid) {
    const ControllerModel m = changed_model();
    struct Case {
        Grid grid;
        size_t err_size, pds_size;
        size_t entry; // 1:0's entry number
    };
    const Case cases[] = {
        {GRID_6x16, 384, 3072, 16}, {GRID_5x16, 320, 2560, 16}, {GRID_5x7, 140, 1120, 7}};
    // Both records have one entry per grid position, 4 bytes for errors and 32 for statistics: 5 x
    // 7 positions give 35 x 4 = 140 and 35 x 32 = 1120. The sizes are checked before the builds,
    // which get buffers of the literal sizes.
    for (const Case& c : cases) {
        EXPECT_EQ(err_size(c.grid), c.err_size);
        EXPECT_EQ(pds_size(c.grid), c.pds_size);
        const auto err = built(c.err_size, [&](MutableBytes b) { build_err(m, c.grid, b); });
        // The device with counters is 1:0, so its entry number equals the targets per channel: 16,
        // or 7 in the smallest grid. A builder that used the model's 16 targets for the 5x7 form
        // would put it in the wrong place. The neighbour 1:1 must read as zero.
        const size_t e = 4 * c.entry;
        expect_fields(err, {{"pari", e, 1, 1},
                            {"soft", e + 1, 1, 2},
                            {"hard", e + 2, 1, 3},
                            {"misc", e + 3, 1, 4},
                            {"0:0", 0, 4, 0},
                            {"1:1", e + 4, 4, 0}});
        const auto pds = built(c.pds_size, [&](MutableBytes b) { build_pds(m, c.grid, b); });
        const size_t p = 32 * c.entry;
        expect_fields(pds, {{"rds", p, 4, 0x11111111},
                            {"rdsecs", p + 4, 4, 0x22222222},
                            {"wts", p + 8, 4, 0x33333333},
                            {"wtsecs", p + 12, 4, 0x44444444},
                            {"rsvd", p + 16, 4, 0}});
    }
    EXPECT_EQ(eci_size(GRID_6x16), ECI_6x16_BYTES);
    EXPECT_EQ(eci_size(GRID_5x16), ECI_5x16_BYTES);
    EXPECT_EQ(eci_size(GRID_5x7), ECI_5x7_BYTES);
    EXPECT_EQ(full_config_size(GRID_6x16), FULL_CONFIG_6x16_BYTES);
    EXPECT_EQ(full_config_size(GRID_5x16), FULL_CONFIG_5x16_BYTES);

    // A 32-byte header holds the elapsed time and the error count, and then each of the eight
    // drives has 32 bytes: drive 1 is at 64 and drive 7 at 32 + 7 x 32 = 256. A drive that is not
    // configured still has its entry, filled with zeros.
    const auto sds = built(SDS_BYTES, [&](MutableBytes b) { build_sds(m, b); });
    expect_fields(sds, {{"etime", 0, 2, 0x1234},
                        {"perrs", 2, 1, 7},
                        {"ms rsvd", 3, 1, 0},
                        {"sd0 reads", 32, 4, 10},
                        {"sd0 read_secs", 36, 4, 20},
                        {"sd0 writes", 40, 4, 30},
                        {"sd0 write_secs", 44, 4, 40},
                        {"sd0 read_hits", 48, 4, 50},
                        {"sd0 rsvd", 52, 4, 0},
                        {"sd1 reads", 64, 4, 0x0a0b0c0d},
                        {"sd7 reads", 256, 4, 0}});
}

TEST(ChangedRecords, FullDeadList) {
    // 22 dead disks: the list holds the first 21 and no end mark; the count holds them all
    ControllerModel m = DEFAULT;
    // The disks go on channels that are empty in the default, 2:0 to 2:f for the first 16 and 3:0
    // to 3:5 for the rest. That leaves the default's own devices alive, so the count is exactly
    // 22.
    for (unsigned i = 0; i < 22; ++i) {
        PhysicalDevice& d = m.devices[2 + i / 16][i % 16];
        d.present = true;
        d.state = PD_DEAD;
    }
    const auto enq = built(ENQ_BYTES, [&](MutableBytes b) { build_enq(m, b); });
    // Slot 20, the last one, holds 3:4. The 22nd disk, 3:5, does not fit, and the two bytes at 98
    // must stay zero: writing one more entry, or an end mark after a full list, would land there.
    expect_fields(enq, {{"n_dead_devs", 52, 1, 22},
                        {"dead_dev_list[0]", 56, 2, 0x0200},
                        {"dead_dev_list[15]", 86, 2, 0x020f},
                        {"dead_dev_list[16]", 88, 2, 0x0300},
                        {"dead_dev_list[20]", 96, 2, 0x0304},
                        {"after the list", 98, 2, 0}});
}

// ---- Write records

TEST(WriteRecords, RoundTrips) {
    const ControllerModel m = changed_model();
    // Pairs a builder with the parser that reads the same record. Both are std::function because
    // some rows need a lambda to supply the grid, while others name the builder directly.
    struct Case {
        const char* what;
        size_t size;
        std::function<void(const ControllerModel&, MutableBytes)> build;
        std::function<Refusal(Bytes, ControllerModel*)> parse;
    };
    const Case cases[] = {
        {"full 6x16", FULL_CONFIG_6x16_BYTES,
         [](const ControllerModel& x, MutableBytes b) { build_full_config(x, GRID_6x16, b); },
         parse_full_config},
        {"full 5x16", FULL_CONFIG_5x16_BYTES,
         [](const ControllerModel& x, MutableBytes b) { build_full_config(x, GRID_5x16, b); },
         parse_full_config},
        {"5x7", CONFIG_5x7_BYTES, build_config_5x7, parse_config_5x7},
        {"config2", CONFIG2_BYTES, build_config2, parse_config2},
        {"lun map", LUN_MAP_BYTES, build_lun_map, parse_lun_map},
        {"label", LABEL_BYTES, build_label, parse_label},
        {"lcd", LCD_READ_BYTES, build_lcd, parse_lcd_text},
    };
    ControllerModel source = m;
    source.config2[6] = 0x10; // a different blocking factor, with its checksum
    // The sum is taken after byte 6 changes and stored low byte first. Without this step the
    // parser would refuse CONFIG2, both alone and inside the full configuration.
    const uint16_t sum = controller_config2_sum(source.config2);
    source.config2[62] = uint8_t(sum);
    source.config2[63] = uint8_t(sum >> 8);
    source.label_name = "CHANGED";
    source.config_id = 0xcafe;
    source.seq_num = 0xffff;
    source.version = 7;
    // This and the next line change the last byte of their records, 31 of the LUN map and 79 of
    // the display, so a parser that stops one byte early leaves a difference.
    source.lun_map[31] = 0x81;
    source.lcd[3][19] = '!';
    source.devices[0][6].per = 0x22;
    source.devices[0][6].off = 0x33;
    source.devices[1][0].errcnt = 0; // the device's own count, which a write does not set
    for (const Case& c : cases) {
        const auto record = built(c.size, [&](MutableBytes b) { c.build(source, b); });
        // The target starts as the default and not as a copy of the source. A field the parser
        // failed to take would keep its default value, and the record rebuilt from it would
        // differ.
        ControllerModel target = DEFAULT;
        const Refusal refusal = c.parse(record, &target);
        ASSERT_FALSE(refusal) << c.what << ": " << refusal.reason;
        EXPECT_EQ(built(c.size, [&](MutableBytes b) { c.build(target, b); }), record) << c.what;
    }

    // what a configuration write takes and what stays the controller's own
    ControllerModel target = DEFAULT;
    // The count is put back because the record carries it in the entry of 1:0. The default target
    // has 0 there, so the check for 0 below shows that the parser saw 5 and left it out. In the
    // loop above the same rule would have made the rebuilt record differ.
    source.devices[1][0].errcnt = 5;
    const auto record = built(FULL_CONFIG_6x16_BYTES,
                              [&](MutableBytes b) { build_full_config(source, GRID_6x16, b); });
    ASSERT_FALSE(parse_full_config(record, &target));
    EXPECT_EQ(target.drives[0].state, SD_CRITICAL);
    EXPECT_EQ(target.drives[0].affinity, 0x09u);
    EXPECT_TRUE(target.drives[1].write_back);
    EXPECT_EQ(target.drives[1].member[1].span[0].target, 1u);
    EXPECT_EQ(target.drives[0].reads, 0u); // the statistics stay the controller's
    EXPECT_EQ(target.devices[0][2].death, 0x41u);
    EXPECT_EQ(target.devices[1][0].state, PD_DEAD);
    EXPECT_EQ(target.devices[0][6].per, 0x22u);
    EXPECT_EQ(target.devices[0][6].off, 0x33u);
    EXPECT_EQ(target.devices[1][0].errcnt, 0u); // and so do the device counters
    EXPECT_EQ(target.devices[1][0].pari, 0u);
    EXPECT_EQ(target.version, 7u);
    EXPECT_EQ(target.label_name, "CHANGED");
    // The full configuration has no room for the LUN map, which has its own record. The changed
    // map in the source must therefore not reach the target.
    EXPECT_EQ(target.lun_map, DEFAULT.lun_map);
}

// A configuration write can set a device's state but cannot create, remove or resize a device. The
// record lies about presence and size, is still accepted, and the model's own values win.
TEST(WriteRecords, DeviceEntriesSetOnlyTheConfiguration) {
    auto record = built(FULL_CONFIG_6x16_BYTES,
                        [](MutableBytes b) { build_full_config(DEFAULT, GRID_6x16, b); });
    Record r(record.size());
    r.bytes = record;
    // Presence is at byte 0 of an entry, the state at byte 3 and the size at byte 8. Drive 0 still
    // uses 0:3 for 4194304 blocks, and the write passes, so the extent check goes by the model's
    // disk and not by the size in the record.
    r.u8(3372 + 36, 0).le32(3372 + 36 + 8, 1).u8(3372 + 36 + 3, PD_STANDBY); // 0:3: absent, 1 block
    r.u8(3372 + 48, 1).u8(3372 + 48 + 3, PD_ONLINE);                         // 0:4: no device
    ControllerModel target = DEFAULT;
    ASSERT_FALSE(parse_full_config(r.view(), &target));
    EXPECT_TRUE(target.devices[0][3].present);
    EXPECT_EQ(target.devices[0][3].blocks, DISK);
    EXPECT_EQ(target.devices[0][3].state, PD_STANDBY);
    // The whole device is compared, so neither the presence bit nor the online state from the
    // record was taken. An entry for an empty position is ignored, not refused.
    EXPECT_EQ(target.devices[0][4], DEFAULT.devices[0][4]);
}

// One bad write: a valid record is built, brought to the given size, changed in place and given to
// the parser. The expected code separates two kinds of refusal: 1ah for a wrong length, 26h for
// contents that cannot be accepted.
struct RefusalCase {
    const char* what;
    size_t size;                         // of the built record
    std::function<void(Record&)> change; // applied to it
    // A plain function pointer, because the test below compares it to choose the record to build.
    // A std::function can be compared only with null.
    Refusal (*parse)(Bytes, ControllerModel*);
    uint8_t asc;
};

// Offsets in the 6x16 full configuration: system drive 0's entry at 12, its member j at
// 16 + 52 j, span s of member j at 20 + 52 j + 12 s; CONFIG2 at 4524.
const RefusalCase REFUSALS[] = {
    {"full of 4659 bytes", 4659, [](Record&) {}, parse_full_config, 0x1a},
    {"full of 3928 bytes", 3928, [](Record&) {}, parse_full_config, 0x1a},
    {"n_sysdrvs 9", 4660, [](Record& r) { r.u8(8, 9); }, parse_full_config, 0x26},
    {"n_vdrvs 9", 4660, [](Record& r) { r.u8(14, 9); }, parse_full_config, 0x26},
    {"ns 5", 4660, [](Record& r) { r.u8(16, 5); }, parse_full_config, 0x26},
    {"member 2's ns differs", 4660, [](Record& r) { r.u8(16 + 104, 2); }, parse_full_config, 0x26},
    {"span on absent 0:4", 4660, [](Record& r) { r.u8(21, 4); }, parse_full_config, 0x26},
    {"span outside the grid, 6:0", 4660, [](Record& r) { r.u8(20, 6); }, parse_full_config, 0x26},
    {"span on the enclosure 0:6", 4660, [](Record& r) { r.u8(21, 6); }, parse_full_config, 0x26},
    {"span past the disk's end", 4660, [](Record& r) { r.le32(24, 1); }, parse_full_config, 0x26},
    {"RAID 2", 4660, [](Record& r) { r.u8(13, 0x02); }, parse_full_config, 0x26},
    {"RAID 4 write-back", 4660, [](Record& r) { r.u8(13, 0x84); }, parse_full_config, 0x26},
    {"RAID 8", 4660, [](Record& r) { r.u8(13, 0x08); }, parse_full_config, 0x26},
    {"drive 1 member on absent 2:0", 4660, [](Record& r) { r.u8(432 + 4 + 52 + 4, 2); },
     parse_full_config, 0x26},
    // a disk (or a part of one) in two places: two members of drive 0, drives 0 and 1
    {"drive 0 member 1 on 0:0, member 0's disk", 4660, [](Record& r) { r.u8(21 + 52, 0); },
     parse_full_config, 0x26},
    {"drive 1 member 0 on 0:0, a disk of drive 0", 4660,
     [](Record& r) { r.u8(432 + 4 + 4, 0).u8(432 + 4 + 5, 0); }, parse_full_config, 0x26},
    {"drive 1 member 1 on 0:3 from its block 4194303, drive 0's last", 4660,
     [](Record& r) {
         // Drive 1's member 1 starts at 488, so its first span has the channel at 492, the target
         // at 493, the start at 496 and the length at 500. Block 4194303 plus one block ends
         // exactly at the disk's end, so the span itself is within the disk.
         r.u8(432 + 4 + 52 + 4, 0)
             .u8(432 + 4 + 52 + 5, 3)
             .le32(432 + 4 + 52 + 8, 4194303)
             .le32(432 + 4 + 52 + 12, 1);
     },
     parse_full_config, 0x26},
    {"drive 0 member 0's two spans overlap on 0:0", 4660,
     [](Record& r) {
         // The four members are changed alike, with equal span counts and lengths, so no rule
         // about members matching each other is broken. Both spans of a member are on its own
         // disk, 0:j, and share blocks 50 to 99.
         for (unsigned j = 0; j < 4; ++j) // two spans a member: 0-99 and 50-149 of its disk
             r.u8(16 + 52 * j, 2)
                 .le32(24 + 52 * j, 0)
                 .le32(28 + 52 * j, 100)
                 .u8(32 + 52 * j, 0)
                 .u8(33 + 52 * j, uint8_t(j))
                 .le32(36 + 52 * j, 50)
                 .le32(40 + 52 * j, 100);
     },
     parse_full_config, 0x26},
    // spans of a row the layout fills alike on every member
    {"drive 0 member 2's span shorter than member 0's", 4660,
     [](Record& r) { r.le32(28 + 104, DISK - 1); }, parse_full_config, 0x26},
    // members of the level's count
    {"RAID 5 over 2", 4660, [](Record& r) { r.u8(14, 2); }, parse_full_config, 0x26},
    {"RAID 3 over 2", 4660, [](Record& r) { r.u8(13, 3).u8(14, 2); }, parse_full_config, 0x26},
    {"RAID 6 over 2", 4660, [](Record& r) { r.u8(13, 6).u8(14, 2); }, parse_full_config, 0x26},
    {"RAID 0 over 1", 4660, [](Record& r) { r.u8(13, 0).u8(14, 1); }, parse_full_config, 0x26},
    {"RAID 1 over 1", 4660, [](Record& r) { r.u8(432 + 2, 1); }, parse_full_config, 0x26},
    {"RAID 7 over 0", 4660, [](Record& r) { r.u8(13, 7).u8(14, 0); }, parse_full_config, 0x26},
    {"5x7 drive 1 member 1 on 1:0, member 0's disk", 3784,
     [](Record& r) { r.u8(4 + 420 + 4 + 52 + 5, 0); }, parse_config_5x7, 0x26},
    {"config2 checksum", 4660, [](Record& r) { r.u8(4524 + 20, 1); }, parse_full_config, 0x26},
    {"5x16 span on absent 1:2", 4468, [](Record& r) { r.u8(432 + 4 + 52 + 5, 2); },
     parse_full_config, 0x26},
    {"5x16 config2 checksum", 4468, [](Record& r) { r.u8(4332 + 62, r.bytes[4332 + 62] ^ 1); },
     parse_full_config, 0x26},
    {"5x7 of 3785 bytes", 3785, [](Record&) {}, parse_config_5x7, 0x1a},
    {"5x7 n_sysdrvs 9", 3784, [](Record& r) { r.u8(0, 9); }, parse_config_5x7, 0x26},
    {"5x7 span on absent 0:5", 3784, [](Record& r) { r.u8(13, 5); }, parse_config_5x7, 0x26},
    {"config2 checksum alone", 64, [](Record& r) { r.u8(63, r.bytes[63] ^ 1); }, parse_config2,
     0x26},
    {"config2's last word changed, not its checksum", 64,
     [](Record& r) { r.u8(60, r.bytes[60] ^ 1); }, parse_config2, 0x26},
    {"config2 of 63 bytes", 63, [](Record&) {}, parse_config2, 0x1a},
    {"config2 of 65 bytes", 65, [](Record&) {}, parse_config2, 0x1a},
    {"lun map of 31 bytes", 31, [](Record&) {}, parse_lun_map, 0x1a},
    {"label of 73 bytes", 73, [](Record&) {}, parse_label, 0x1a},
    {"lcd text of 256 bytes", 256, [](Record&) {}, parse_lcd_text, 0x1a},
};

// Runs the table above. Beyond the refusal itself it holds the parsers to three rules: the sense
// data says what kind of error it was, a reason is given, and the model stays exactly as it was.
TEST(WriteRecords, Refusals) {
    for (const RefusalCase& c : REFUSALS) {
        // the record the controller would return, cut or grown to the case's size
        std::vector<uint8_t> base;
        if (c.parse == parse_full_config || c.parse == parse_config_5x7) {
            // Only 4468 means the 5x16 form, so the wrong sizes 4659 and 3928 start from the 6x16
            // record. By the same layout, 3928 is what a 5x7 grid would need: 3372 + 35 x 12 + 64
            // + 72. The full parser refuses it, and the 5x7 grid uses its own record.
            const Grid grid = c.size == 4468 ? GRID_5x16 : GRID_6x16;
            base =
                c.parse == parse_config_5x7
                    ? built(CONFIG_5x7_BYTES, [](MutableBytes b) { build_config_5x7(DEFAULT, b); })
                    : built(full_config_size(grid),
                            [&](MutableBytes b) { build_full_config(DEFAULT, grid, b); });
        } else if (c.parse == parse_config2) {
            base = built(CONFIG2_BYTES, [](MutableBytes b) { build_config2(DEFAULT, b); });
        }
        // For the LUN map, label and display cases nothing was built, so this yields zeros of the
        // given length. That is enough, since those cases test only the length. For the others it
        // cuts the record or adds zeros.
        base.resize(c.size, 0);
        Record r(c.size);
        r.bytes = base;
        c.change(r);
        // The model written to differs from the default that the records are built from. A parser
        // that stored some fields before finding the bad one would leave default values behind,
        // and the comparison at the end would show it. With a default model such a partial write
        // would mostly be invisible.
        ControllerModel model = changed_model();
        const ControllerModel before = model;
        const Refusal refusal = c.parse(r.view(), &model);
        EXPECT_TRUE(refusal) << c.what;
        EXPECT_EQ(refusal.sense.key, SENSE_KEY_ILLEGAL_REQUEST) << c.what;
        EXPECT_EQ(refusal.sense.asc, c.asc) << c.what << ": " << refusal.reason;
        EXPECT_EQ(refusal.sense.ascq, 0u) << c.what;
        EXPECT_FALSE(refusal.reason.empty()) << c.what;
        EXPECT_TRUE(model == before) << c.what;
    }
}

// Drives may share a disk where their extents do not meet: drive 1 over the second halves of
// 0:0 and 0:1, drive 0 over the first halves of its disks.
TEST(WriteRecords, DrivesShareDisksInExtentsApart) {
    auto record = built(FULL_CONFIG_6x16_BYTES,
                        [](MutableBytes b) { build_full_config(DEFAULT, GRID_6x16, b); });
    Record r(record.size());
    r.bytes = record;
    // Drive 0's four members must be halved together, because members with different span lengths
    // are refused. Their extents now run from block 0 to 2097151.
    for (unsigned j = 0; j < 4; ++j) r.le32(28 + 52 * j, DISK / 2);
    // Only the channel changes, from 1 to 0; the targets 0 and 1 stay, so the members move from
    // 1:0 and 1:1 to 0:0 and 0:1. They start at 2097152, the first block drive 0 leaves free, and
    // end with the disk.
    for (unsigned j = 0; j < 2; ++j)
        r.u8(432 + 8 + 52 * j, 0)
            .le32(432 + 12 + 52 * j, DISK / 2)
            .le32(432 + 16 + 52 * j, DISK / 2);
    ControllerModel m = DEFAULT;
    const Refusal refusal = parse_full_config(r.view(), &m);
    ASSERT_FALSE(refusal) << refusal.reason;
    EXPECT_EQ(m.drives[1].member[1].span[0], (SpanExtent{0, 1, DISK / 2, DISK / 2}));
    // one block more and drive 1's member 0 reaches into drive 0's
    r.le32(432 + 12, DISK / 2 - 1).le32(432 + 16, DISK / 2 + 1);
    // The accepted write above changed the model, so it is reset before the refusal is tested. The
    // record keeps its edits, and member 0 of drive 1 now runs from 2097151 to 4194303.
    m = DEFAULT;
    // The overlap is the single block 2097151, given as an inclusive range. Member 0 is now also
    // one block longer than member 1, yet the overlap is the reason expected, so the order of the
    // parser's checks matters to this text.
    EXPECT_EQ(parse_full_config(r.view(), &m).reason,
              "system drive 1 member 0 span 0: blocks 2097151 to 2097151 of 0:0 are system drive "
              "0 member 0 span 0's too");
    EXPECT_TRUE(m == DEFAULT);
}

TEST(WriteRecords, LcdTextAndLabel) {
    struct Case {
        std::string text;
        std::array<std::string, 4> lines;
    };
    const std::string blank(20, ' ');
    const std::string digits = "0123456789ABCDEFGHIJ";
    const Case cases[] = {
        {"", {blank, blank, blank, blank}},
        {"HELLO", {"HELLO" + std::string(15, ' '), blank, blank, blank}},
        {digits + digits + "XYZ", {digits, digits, "XYZ" + std::string(17, ' '), blank}},
        {digits + digits + digits + digits + "past the end", {digits, digits, digits, digits}},
    };
    for (const Case& c : cases) {
        // A fresh copy for each text. The default display is not blank, so the blanks expected
        // after a short text show that the parser clears what it does not fill, down to the empty
        // text, which clears all four lines.
        ControllerModel m = DEFAULT;
        ASSERT_FALSE(parse_lcd_text(
            Bytes(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size()), &m));
        // Text runs on from line to line without separators: the 43 bytes of the third case fill
        // two lines of 20 and leave 3 for the third. In the last case 80 characters are shown and
        // the remaining 12 are dropped without a refusal.
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(std::string(m.lcd[i].begin(), m.lcd[i].end()), c.lines[i])
                << "text \"" << c.text << "\" line " << i;
    }

    const std::string full_name(64, 'N');
    // A label is 72 bytes, with the name in the first 64, the identifier at 64 and the sequence
    // number at 68. This name uses its whole field, so it has no terminator, and the parser must
    // stop at 64 instead of reading on into the identifier.
    Record label(72);
    label.text(0, full_name).le32(64, 0x01020304).le16(68, 0xfffe);
    ControllerModel m = DEFAULT;
    ASSERT_FALSE(parse_label(label.view(), &m));
    EXPECT_EQ(m.label_name, full_name);
    EXPECT_EQ(m.config_id, 0x01020304u);
    EXPECT_EQ(m.seq_num, 0xfffeu);
    // Byte 3 stays zero and ends the name, so the text from byte 4 on must not appear. The model
    // still holds the 64-character name from before, which the shorter one has to replace
    // completely.
    Record shorter(72);
    shorter.text(0, "ABC").text(4, "hidden");
    ASSERT_FALSE(parse_label(shorter.view(), &m));
    EXPECT_EQ(m.label_name, "ABC");
}

// ---- The store

// The lab directory a test's store is in.
LabDirectory lab_at(const TempDir& dir) {
    LabDirectory lab;
    const LabError failure = lab.open(dir.path(), false);
    // A non-fatal check, because gtest's fatal assertions return without a value and cannot be
    // used in a function that returns one. After a failure the test goes on with the directory as
    // it is.
    EXPECT_FALSE(failure) << failure.message;
    return lab;
}

// Reads adapter A's store in `dir`, its notes printed to `said`.
LabError load(const TempDir& dir, unsigned adapter, unsigned channels, unsigned targets,
              ControllerModel* model, std::string* said = nullptr) {
    // New notes for each load, so what is printed comes from this call alone. The output string is
    // overwritten even when there is nothing to say, which lets a later quiet load be recognised
    // by an empty string.
    LabNotes notes;
    const LabError failure =
        load_controller_model(lab_at(dir), adapter, channels, targets, model, notes);
    if (said != nullptr) *said = capture([&](FILE* f) { print_lab_messages(f, notes); });
    return failure;
}

LabError save(const TempDir& dir, unsigned adapter, const ControllerModel& model) {
    return save_controller_model(lab_at(dir), adapter, model);
}

TEST(Store, MissingStoreIsTheDefault) {
    TempDir dir;
    // Starts from a model unlike the default, so the comparisons prove that loading wrote the
    // default into it. The grid asked for decides which default that is, as the second load with 5
    // channels of 7 targets shows.
    ControllerModel m = changed_model();
    LabError failure = load(dir, 0, 6, 16, &m);
    ASSERT_FALSE(failure) << failure.message;
    EXPECT_TRUE(m == DEFAULT);
    failure = load(dir, 0, 5, 7, &m);
    ASSERT_FALSE(failure) << failure.message;
    EXPECT_TRUE(m == default_controller_model(5, 7));
}

TEST(Store, RoundTripAndRemove) {
    TempDir dir;
    ControllerModel m = changed_model();
    // A control character in the display: the store must keep bytes as they are and not only
    // printable text.
    m.lcd[0][0] = 0x01;
    m.ms_status.state = 0xdeadbeef;
    m.ms_status.partner_status = 3;
    m.identity.fw_ver = 0x0612;
    m.identity.max_iop = 100;
    m.identity.mac_addr[3] = 0x99;
    m.identity.hd[2] = 0xabcd;
    m.identity.misc_flags = 0x5a;
    // Names that fill their fields, 8 characters for the vendor and 16 for the product. Code that
    // counted on a terminator or a padding blank would lose the last character or run into the
    // next field.
    m.devices[1][0].vendor = "VENDOR8X";
    m.devices[1][0].product = "PRODUCT SIXTEEN!";
    m.label_name = "stored";
    LabError failure = save(dir, 3, m);
    ASSERT_FALSE(failure) << failure.message;
    const std::string store = controller_store_dir(dir.path(), 3);
    EXPECT_EQ(store, dir.path() + "/controller-3");
    EXPECT_EQ(dir.read("controller-3/model").size(), CTL_STORE_BYTES);
    // The temporary name must be gone once the save returns; only the finished file may remain.
    EXPECT_FALSE(dir.exists("controller-3/model.new"));

    ControllerModel loaded;
    failure = load(dir, 3, 6, 16, &loaded);
    ASSERT_FALSE(failure) << failure.message;
    // The store keeps more than a configuration write takes: the error counts, statistics and
    // identity come back as well, although the configuration parser leaves those to the
    // controller.
    EXPECT_TRUE(loaded == m);
    // another adapter has no store
    ASSERT_FALSE(load(dir, 0, 6, 16, &loaded));
    EXPECT_TRUE(loaded == DEFAULT);

    failure = remove_controller_store(lab_at(dir), 3);
    ASSERT_FALSE(failure) << failure.message;
    // Checks the directory itself, not just the file in it. The second removal must then succeed
    // with nothing there, so callers can remove a store without first asking whether one exists.
    struct stat st {};
    EXPECT_NE(stat(store.c_str(), &st), 0);
    ASSERT_FALSE(remove_controller_store(lab_at(dir), 3)); // nothing left: no failure
}

// The store's checksum, worked out here bit by bit: CRC-32 (ISO-HDLC).
uint32_t crc32_of(const std::string& bytes) {
    // Kept separate from the program's own routine, so the two can be compared. It starts from all
    // ones and inverts at the end, and works from the low bit, with the polynomial in its
    // reflected form EDB88320h.
    uint32_t crc = 0xFFFFFFFF;
    for (const char c : bytes) {
        // The cast matters where char is signed: a byte of 80h or more would be extended with ones
        // and disturb the upper 24 bits of the checksum.
        crc ^= static_cast<unsigned char>(c);
        for (int i = 0; i < 8; ++i) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

std::string le32_text(uint32_t v) {
    // The lowest byte comes first whatever the host's byte order. For 11472, which is 2cd0h, the
    // bytes are d0 2c 00 00.
    return std::string{char(v & 0xff), char(v >> 8 & 0xff), char(v >> 16 & 0xff), char(v >> 24)};
}

// Where a record starts in the store.
size_t record_offset(const std::string& name) {
    // Records follow the header without gaps, so an offset is the header size plus the sizes of
    // the records before it. The position comes from the program's own table, and the tests follow
    // if a record is moved or resized.
    size_t at = CTL_STORE_HEADER_BYTES;
    for (const StoreRecord& r : CTL_STORE_RECORDS) {
        if (name == r.name) return at;
        at += r.bytes;
    }
    // An unknown name fails the test here but still returns, as a value is needed. The size lookup
    // below answers 0 for the same name without a failure of its own, so this is where a misspelt
    // record name is reported.
    ADD_FAILURE() << "no record " << name;
    return 0;
}
size_t record_size(const std::string& name) {
    for (const StoreRecord& r : CTL_STORE_RECORDS)
        if (name == r.name) return r.bytes;
    return 0;
}

// A store's bytes with its checksum made right again.
std::string with_crc(std::string store) {
    // The last four bytes are replaced and not added to, so the length stays the same. The
    // argument must be a store that still has its old checksum and is at least four bytes long.
    return store.substr(0, store.size() - 4) +
           le32_text(crc32_of(store.substr(0, store.size() - 4)));
}

// Bytes no controller writes: a little generator's, the same every run.
void scramble(std::string& store, const std::string& record) {
    uint32_t x = 0x2545F491;
    const size_t at = record_offset(record);
    for (size_t i = 0; i < record_size(record); ++i) {
        // Unsigned arithmetic wraps modulo 2 to the 32nd, as this kind of generator needs. The
        // byte is taken from bits 16 to 23, because the lowest bits of such a sequence repeat
        // after very few steps.
        x = x * 1103515245 + 12345;
        store[at + i] = char(x >> 16 & 0xff);
    }
}

TEST(Store, TheFileIsHeaderRecordsAndCrc) {
    TempDir dir;
    const LabError failure = save(dir, 0, DEFAULT);
    ASSERT_FALSE(failure) << failure.message;
    const std::string store = dir.read("controller-0/model");
    // The total is written out part by part: a 16-byte header, ten records and the 4-byte
    // checksum, 11472 in all. A change in one record's size breaks the stored format, and this
    // line makes it visible.
    ASSERT_EQ(store.size(), 16 + 4660 + 32 + 80 + 20 + 100 + 128 + 384 + 3072 + 288 + 2688 + 4u);
    // The header is an 8-byte mark, the version and the size of the whole file, checksum included.
    // The checksum covers everything before itself, so it covers the header as well.
    EXPECT_EQ(store.substr(0, 16), std::string("QLAB-CTL") + le32_text(1) + le32_text(11472));
    EXPECT_EQ(store.substr(store.size() - 4),
              le32_text(crc32_of(store.substr(0, store.size() - 4))));
    // Ties the program's routine to the published algorithm by its standard test input. Comparing
    // it only with the routine above would not notice a mistake that both share.
    EXPECT_EQ(controller_store_crc(Bytes(reinterpret_cast<const uint8_t*>("123456789"), 9)),
              0xCBF43926u); // the algorithm's check value
    // the records in their own layouts: the full configuration first, the LCD text
    auto record = [&](const char* name) {
        return store.substr(record_offset(name), record_size(name));
    };
    const auto config = built(FULL_CONFIG_6x16_BYTES,
                              [](MutableBytes b) { build_full_config(DEFAULT, GRID_6x16, b); });
    EXPECT_EQ(record("config"), std::string(config.begin(), config.end()));
    EXPECT_EQ(record("lcd").substr(0, 20), "QLAB RAID CONTROLLER");
}

TEST(Store, AStoreThatDoesNotReadBackWholeIsRefused) {
    struct Case {
        const char* what;
        // Takes the store's bytes by value and returns the damaged ones, so a row may edit its
        // argument in place. Rows that aim past the checksum must end with with_crc, or the
        // checksum would be refused first.
        std::function<std::string(std::string)> damage;
        std::string message; // after "qusk lab: DIR/controller-0/model"
        // The grid asked for when loading, not the one saved with. Only the last row sets it, to
        // show that an undamaged store is also refused when its drives do not fit the grid.
        unsigned channels = 6, targets = 16;
    };
    const Case cases[] = {
        {"short", [](std::string s) { return s.substr(0, 100); }, " holds 100 bytes, not 11472"},
        {"long", [](std::string s) { return s + "x"; }, " holds more than 11472 bytes, not 11472"},
        {"another format", [](std::string s) { return with_crc("QLAB-CTX" + s.substr(8)); },
         " is not a controller store of this version (it does not begin with \"QLAB-CTL\", "
         "version 1, size 11472)"},
        {"another version",
         [](std::string s) { return with_crc(s.substr(0, 8) + le32_text(2) + s.substr(12)); },
         " is not a controller store of this version (it does not begin with \"QLAB-CTL\", "
         "version 1, size 11472)"},
        // one LCD byte changed, the checksum left as it was
        {"a changed byte",
         [](std::string s) {
             // Flips one bit, which a CRC-32 is certain to notice. The length and the header stay
             // right, so the checksum is the first thing that can fail.
             s[record_offset("lcd")] ^= 0x40;
             return s;
         },
         ""},
        // random bytes with a checksum that fits them: the contents themselves are refused
        {"random enq", [](std::string s) { return scramble(s, "enq"), with_crc(s); },
         ": the enq record "},
        {"random enq3", [](std::string s) { return scramble(s, "enq3"), with_crc(s); },
         ": the enq3 record"},
        {"random errors", [](std::string s) { return scramble(s, "errors"), with_crc(s); },
         ": the errors record "},
        {"random pdstats", [](std::string s) { return scramble(s, "pdstats"), with_crc(s); },
         ": the pdstats record "},
        {"random sdstats", [](std::string s) { return scramble(s, "sdstats"), with_crc(s); },
         ": the sdstats record "},
        {"random inquiry", [](std::string s) { return scramble(s, "inquiry"), with_crc(s); },
         ": the inquiry record "},
        {"a config2 checksum that is not the sum",
         [](std::string s) {
             // In the configuration record CONFIG2 is at 8 + 3364 + 12 x 96 = 4524 and its
             // checksum word at 4586. The outer checksum is corrected, so the inner one has to be
             // checked by itself.
             s[record_offset("config") + 8 + 3364 + 12 * 96 + 62] ^= 1;
             return with_crc(s);
         },
         ": the config2 checksum word "},
        // system drive 0's member 1 on 0:0, its member 0's disk
        {"a disk in two places",
         [](std::string s) {
             // Byte 73 of the configuration is the target in member 1's first span. Setting it
             // from 1 to 0 puts two members of one drive on 0:0, over the same blocks.
             s[record_offset("config") + 21 + 52] = 0;
             return with_crc(s);
         },
         ": system drive 0 member 1 span 0: blocks 0 to 4194303 of 0:0 are system drive 0 "
         "member 0 span 0's too"},
        // system drive 1's disks are on channel 1, which a 1-channel grid does not have
        {"a grid without the drives' disks", [](std::string s) { return s; },
         ": system drive 1 member 0 span 0: no device is present at 1:0", 1, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_FALSE(save(dir, 0, DEFAULT));
        // The undamaged bytes are kept because the checksum message needs both: the stored value
        // still equals the checksum of the original contents, while the other value is worked out
        // from the damaged ones.
        const std::string store = dir.read("controller-0/model");
        const std::string damaged = c.damage(store);
        dir.write("controller-0/model", damaged);
        ControllerModel m = DEFAULT;
        const LabError failure = load(dir, 0, c.channels, c.targets, &m);
        EXPECT_TRUE(failure);
        EXPECT_EQ(failure.error, EINVAL);
        // an empty message: the checksum's, the one stored and the one the bytes give
        const std::string message =
            !c.message.empty() ? c.message
                               : format(" is damaged: its CRC-32 is %08x, its bytes give %08x",
                                        unsigned(crc32_of(store.substr(0, store.size() - 4))),
                                        unsigned(crc32_of(damaged.substr(0, damaged.size() - 4))));
        const std::string expected = "qusk lab: " + dir.path() + "/controller-0/model" + message;
        // Only the beginning is compared. The rows with random records give the text up to the
        // record's name, and what follows depends on the first value found to be wrong.
        EXPECT_EQ(failure.message.substr(0, expected.size()), expected);
        EXPECT_TRUE(m == DEFAULT); // the model is left as it was
    }
}

// A store of an earlier version: ten files, one per record, DIR/controller-A/NAME.
void write_earlier_store(const TempDir& dir, const std::string& store) {
    // Cuts a current store into its records and writes each under its own name. The header and
    // checksum are dropped, since the earlier form has neither, so its damage can be found only
    // from lengths and contents.
    for (const StoreRecord& r : CTL_STORE_RECORDS)
        dir.write(std::string("controller-0/") + r.name,
                  store.substr(record_offset(r.name), r.bytes));
}

TEST(Store, AnEarlierVersionsStoreIsConvertedOnce) {
    TempDir dir;
    const ControllerModel m = changed_model();
    ASSERT_FALSE(save(dir, 0, m));
    const std::string store = dir.read("controller-0/model");
    // The current file has to go first. While it is there, a load reads it and has no reason to
    // look for the separate files.
    std::remove(dir.file("controller-0/model").c_str());
    write_earlier_store(dir, store);
    // A leftover temporary file must neither stop the conversion nor outlive it; the loop below
    // checks that no .new file remains.
    dir.write("controller-0/config.new", "left by a killed run");

    ControllerModel loaded;
    std::string said;
    LabError failure = load(dir, 0, 6, 16, &loaded, &said);
    ASSERT_FALSE(failure) << failure.message;
    EXPECT_EQ(said, "qusk lab: " + dir.path() +
                        "/controller-0: the store of an earlier version is now " + dir.path() +
                        "/controller-0/model\n");
    EXPECT_TRUE(loaded == m);
    // The converted file equals, byte for byte, the one saved directly from the same model, so
    // nothing is lost or rearranged on the way.
    EXPECT_EQ(dir.read("controller-0/model"), store);
    for (const StoreRecord& r : CTL_STORE_RECORDS) {
        EXPECT_FALSE(dir.exists(std::string("controller-0/") + r.name)) << r.name;
        EXPECT_FALSE(dir.exists(std::string("controller-0/") + r.name + ".new")) << r.name;
    }
    // the second load reads the store, quietly
    failure = load(dir, 0, 6, 16, &loaded, &said);
    ASSERT_FALSE(failure) << failure.message;
    EXPECT_EQ(said, "");
    EXPECT_TRUE(loaded == m);
}

TEST(Store, AnEarlierVersionsDamagedStoreIsRefusedAndKept) {
    const std::pair<std::string, std::function<void(const TempDir&)>> cases[] = {
        {"/controller-0/lcd holds 10 bytes, not 80",
         [](const TempDir& d) { d.write("controller-0/lcd", std::string(10, ' ')); }},
        {"/controller-0/lunmap: No such file or directory",
         [](const TempDir& d) { std::remove(d.file("controller-0/lunmap").c_str()); }},
        {"/controller-0/config: the errors record counts errors at 0:4, a position without a "
         "device",
         [](const TempDir& d) {
             // An error entry is 4 bytes, so 16 zero bytes skip 0:0 to 0:3 and the 01h falls on
             // the first counter of 0:4. With the 367 zeros after it the file has its full 384
             // bytes, and the refusal comes from the contents. The message names the config file
             // even though the errors file is the one damaged.
             d.write("controller-0/errors",
                     std::string(16, '\0') + "\x01" + std::string(367, '\0'));
         }},
    };
    for (const auto& [message, damage] : cases) {
        SCOPED_TRACE(message);
        TempDir dir;
        ASSERT_FALSE(save(dir, 0, DEFAULT));
        const std::string store = dir.read("controller-0/model");
        // Order matters here: the store is saved, the current file removed, the separate files
        // written, and only then one of them damaged. Damage done earlier would be overwritten.
        std::remove(dir.file("controller-0/model").c_str());
        write_earlier_store(dir, store);
        damage(dir);
        ControllerModel m;
        const LabError failure = load(dir, 0, 6, 16, &m);
        EXPECT_TRUE(failure);
        // The error is EINVAL for a missing file as well. The system's own reason appears only in
        // the message text.
        EXPECT_EQ(failure.error, EINVAL);
        std::string expected = "qusk lab: " + dir.path() + message;
        // A file that cannot be read has its message worded differently at the front, so the
        // prefix is chosen from the text. Here the whole message is compared, not just its
        // beginning.
        if (message.find("No such file") != std::string::npos)
            expected = "qusk lab: cannot read " + dir.path() + message;
        EXPECT_EQ(failure.message, expected);
        // A refused conversion must leave the earlier files in place and write no new one. A
        // half-finished store would be found by the next load and hide the originals.
        EXPECT_TRUE(dir.exists("controller-0/config"));
        EXPECT_FALSE(dir.exists("controller-0/model"));
    }
}

// ---- The text

TEST(ShowText, CarriesTheModelsValues) {
    const ControllerModel m = changed_model();
    const std::string text = capture([&](FILE* f) { print_controller_model(f, m); });
    // Each string is searched for anywhere in the output, so their order is not tested. Those
    // ending in a newline fix the end of their line; the others are only the start of a longer
    // one. Values are shown in hexadecimal, with decimal or MB in brackets where that helps:
    // 00400000h is 4194304 blocks, or 2048 MB.
    const char* lines[] = {
        "  grid: 6 channels of 16 targets\n",
        "  counts: n_sysdrvs=02 n_dead_devs=02 n_offline=01 n_critical=01\n",
        "  enquiry: fw_ver=0508 (5.08) max_iop=40 (64) rbld_state=02 stby_rbld=1:3(13) "
        "eventChngCnter=09\n",
        "  header: version=00000001\n",
        "  device 0:0 type=00 cfgstat=01 state=ONLINE(03) death=00 per=00 off=00 errcnt=00 "
        "size=00400000 (4194304 blocks, 2048 MB) pari=00 soft=00 hard=00 misc=00 rds=00000000 "
        "rdsecs=00000000 wts=00000000 wtsecs=00000000 vendor=\"QLAB\" product=\"VIRTUAL DISK\" "
        "revision=\"1.00\"\n",
        "  device 0:2 type=00 cfgstat=01 state=DEAD(00) death=41 ",
        "  device 0:6 type=03 cfgstat=00 state=ONLINE(03) death=00 per=00 off=00 errcnt=00 "
        "size=00000000 (0 blocks, 0 MB)",
        "  device 1:0 type=00 cfgstat=01 state=DEAD(00) death=84 per=00 off=00 errcnt=05 "
        "size=00400000 (4194304 blocks, 2048 MB) pari=01 soft=02 hard=03 misc=04 rds=11111111 "
        "rdsecs=22222222 wts=33333333 wtsecs=44444444 ",
        "  system drives: n_sysdrvs=02 flags=00\n",
        "  drive 0 RAID 5 write-through state=CRITICAL(04) affinity=09 size=00c00000 (12582912 "
        "blocks, 6144 MB) members=0:0,0:1,0:2,0:3 reads=0000000a read_secs=00000014 "
        "writes=0000001e write_secs=00000028 read_hits=00000032\n",
        "    member 3 span 0: 0:3 st=00000000 blks=00400000 (2048 MB)\n",
        "  drive 1 RAID 1 write-back state=OFFLINE(ff) affinity=00 size=00400000 (4194304 "
        "blocks, 2048 MB) members=1:0,1:1 reads=0a0b0c0d ",
        "  statistics: etime=1234 perrs=07\n",
        "  config2 00: 00 00 00 00 00 00 08 01 32 00 00 00 90 90 90 90\n",
        "  label: name=\"QLAB DEFAULT CONFIGURATION\" config_id=51ab0001 seq_num=0001\n",
        "  lun map 0: 80 00 00 00\n",
        "  lun map 1: 40 00 00 00\n",
        "  lun map 7: 00 00 00 00\n",
        "  lcd 1: |QLAB RAID CONTROLLER|\n",
        "  lcd 4: |READY               |\n",
        "  ms status: Format=01 LUN=00 SysDrive=00 Length=20 State=00000000 StateInfo=00000000 "
        "PartnerStatus=00000000 ControllerInfo=00001700\n",
    };
    for (const char* line : lines) EXPECT_NE(text.find(line), std::string::npos) << line;
    // The blank after the position belongs to the search, so it matches only the start of a device
    // line for exactly that target.
    EXPECT_EQ(text.find("device 0:4 "), std::string::npos); // absent positions have no line
    EXPECT_EQ(text.find("drive 2 "), std::string::npos);
    // the config2 checksum word ends its last line
    char last[16];
    // The expected ending is made from the model's bytes 62 and 63, so it need not be edited when
    // other CONFIG2 values change the sum.
    std::snprintf(last, sizeof last, " %02x %02x\n", m.config2[62], m.config2[63]);
    const size_t c2 = text.find("  config2 30:");
    ASSERT_NE(c2, std::string::npos);
    // The line labelled 30 holds bytes 30h to 3fh, and the checksum word is its last two. Counting
    // back 6 from the newline reaches the blank before byte 62, and 7 characters take in both
    // bytes and the newline.
    EXPECT_EQ(text.substr(text.find('\n', c2) - 6, 7), last);
}

} // namespace
