// The lab controller's firmware through the pass-through request: the vendor-unique
// commands' dispatch and their answers, the writes, the state changes, the pass-through to
// the channel devices and the enclosure, the statistics and the error counters.
#include "child_process.h"
#include "controller/store.h"
#include "lab_faults.h"
#include "lab_request.h"
#include "lab_session.h"
#include "record.h"
#include "scsi_records.h"
#include "text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char* const SD0 = "\\\\.\\e:"; // system drive 0: RAID 5 over 0:0-0:3
const char* const SD1 = "\\\\.\\f:"; // system drive 1: RAID 1 over 1:0-1:1

constexpr uint32_t DISK_BLOCKS = 4194304;
constexpr uint32_t UNIT = 128; // the stripe unit of the default parameters: 64 KiB

const ByteList INVALID_FIELD_IN_CDB = sense14(0x05, 0x24, 0x00);
const ByteList INVALID_OPCODE = sense14(0x05, 0x20, 0x00);
const ByteList LIST_LENGTH_ERROR = sense14(0x05, 0x1A, 0x00);
const ByteList INVALID_IN_PARAMETERS = sense14(0x05, 0x26, 0x00);
const ByteList SEQUENCE_ERROR = sense14(0x05, 0x2C, 0x00);
const ByteList NO_SELECTION = sense14(0x02, 0x05, 0x00);
const ByteList UNIT_ATTENTION = sense14(0x06, 0x29, 0x00);
const ByteList CAPACITY_CHANGED = sense14(0x06, 0x2A, 0x09);

// The controller CDB: 20h, the opcode, bytes 3-5, the length in bytes 7-8.
ByteList vu_cdb(uint8_t opcode, unsigned length, uint8_t b3 = 0, uint8_t b4 = 0, uint8_t b5 = 0) {
    return {0x20, 0, opcode, b3, b4, b5, 0, uint8_t(length >> 8), uint8_t(length), 0};
}
// The pass-through CDB: 21h, byte 1, the device's opcode, channel:target, bytes 4-9.
ByteList pt_cdb(uint8_t byte1, uint8_t opcode, unsigned channel, unsigned target,
                ByteList rest = {0, 0, 0, 0, 0, 0}) {
    ByteList c(4 + rest.size());
    c[0] = 0x21;
    c[1] = byte1;
    c[2] = opcode;
    c[3] = uint8_t(channel << 4 | target);
    std::copy(rest.begin(), rest.end(), c.begin() + 4);
    return c;
}
// The pass-through's bytes 4-9 of a 10-byte command: its LBA (bytes 4-7), then `rest`
// (byte 8 the block count, byte 9).
ByteList be32_then(uint32_t lba, ByteList rest) {
    ByteList b(4 + rest.size());
    b[0] = uint8_t(lba >> 24);
    b[1] = uint8_t(lba >> 16);
    b[2] = uint8_t(lba >> 8);
    b[3] = uint8_t(lba);
    std::copy(rest.begin(), rest.end(), b.begin() + 4);
    return b;
}
// `count` blocks as qusk's -lba writes them: each filled with `pattern`, its LBA in its first
// four bytes, little-endian.
ByteList stamped(uint32_t lba, uint32_t count, uint8_t pattern = 'Q') {
    ByteList b(size_t(count) * 512, pattern);
    for (uint32_t k = 0; k < count; ++k)
        for (unsigned i = 0; i < 4; ++i) b[512 * k + i] = uint8_t((lba + k) >> (8 * i));
    return b;
}
uint32_t le32(const ByteList& b, size_t off) {
    return uint32_t(b.at(off)) | uint32_t(b.at(off + 1)) << 8 | uint32_t(b.at(off + 2)) << 16 |
           uint32_t(b.at(off + 3)) << 24;
}

// A session on a fresh default lab, with handles on both system drives. restart() ends the
// session (the run) and begins the next one.
class Firmware : public ::testing::Test, public LabRequest {
  public:
    TempDir tmp;
    std::unique_ptr<LabSession> session;
    DeviceHandle sd0 = 0, sd1 = 0;

    void SetUp() override { start(); }

    void start() {
        session = std::make_unique<LabSession>(tmp.path());
        sd0 = open_ok(SD0);
        sd1 = open_ok(SD1);
    }
    void restart() {
        session.reset();
        start();
    }

    DeviceHandle open_ok(const char* path) { return ::open_ok(*session, path); }

    Sent send(DeviceHandle h, const ByteList& cdb, uint8_t direction, uint32_t length,
              const ByteList& out = {}) {
        return send_to(*session, h, cdb, direction, length, out);
    }

    // A read that must answer GOOD with all `length` bytes: they are returned.
    ByteList read(DeviceHandle h, const ByteList& cdb, uint32_t length) {
        const Sent s = send(h, cdb, IN, length);
        EXPECT_TRUE(s.ok) << s.error;
        EXPECT_EQ(s.status, 0u) << testing::PrintToString(s.sense);
        EXPECT_EQ(s.moved, length);
        return ByteList(data.begin(), data.begin() + s.moved);
    }
    ByteList read_vu(uint8_t opcode, uint32_t length, uint8_t b3 = 0, uint8_t b4 = 0) {
        return read(sd0, vu_cdb(opcode, length, b3, b4), length);
    }
    void good(const Sent& s, uint32_t moved) { expect_sent_good(s, moved); }
    void check(const Sent& s, const ByteList& sense) { expect_sent_check(s, sense); }
    // A write that must be taken whole.
    void write_vu(uint8_t opcode, const ByteList& bytes, uint8_t b3 = 0) {
        good(send(sd0, vu_cdb(opcode, unsigned(bytes.size()), b3), OUT, uint32_t(bytes.size()),
                  bytes),
             uint32_t(bytes.size()));
    }
    void command(const ByteList& cdb) { good(send(sd0, cdb, NO_DATA, 0), 0); }

    // The P_D_E entry of channel:target (getdevst).
    ByteList device_entry(unsigned channel, unsigned target) {
        return read_vu(0x14, 12, uint8_t(channel), uint8_t(target));
    }
    // `count` blocks from `block` of the backing file of the disk at channel:target behind
    // the controller, read from the file itself.
    ByteList member_blocks(unsigned channel, unsigned target, uint64_t block, uint32_t count) {
        const std::string path = tmp.file(format("disks/0-c%u-t%u.img", channel, target));
        ByteList b(size_t(count) * 512);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0) << path;
        if (fd < 0) return {};
        EXPECT_EQ(pread(fd, b.data(), b.size(), off_t(block * 512)), ssize_t(b.size())) << path;
        ::close(fd);
        return b;
    }
    // The model as the store keeps it.
    ControllerModel stored_model() {
        ControllerModel m;
        LabDirectory lab;
        LabNotes notes;
        LabError failure = lab.open(tmp.path(), false);
        if (!failure) failure = load_controller_model(lab, 0, 6, 16, &m, notes);
        EXPECT_FALSE(failure) << failure.message;
        return m;
    }
};

// The catalogue: name, opcode, six-channel variant, length, direction (0 none, 1 in, 2 out).
struct Row {
    const char* name;
    uint8_t opcode;
    bool six;
    unsigned length;
    int direction;
};
const Row CATALOGUE[] = {
    {"addcap", 0x2A, false, 32, 2},      {"addfull", 0x62, false, 4468, 2},
    {"addfull6", 0x62, true, 4660, 2},   {"chk", 0x0F, false, 808, 1},
    {"chkar", 0x1B, false, 0, 0},        {"chkasync", 0x1E, false, 0, 0},
    {"chkstat", 0x24, false, 12, 1},     {"cpureset", 0x57, false, 0, 0},
    {"egeterrs", 0x63, false, 320, 1},   {"egeterrs6", 0x63, true, 384, 1},
    {"egeteci", 0x67, false, 364, 1},    {"egeteci6", 0x67, true, 428, 1},
    {"enq", 0x05, false, 100, 1},        {"enq3", 0x1C, false, 128, 1},
    {"epdstat", 0x64, false, 2560, 1},   {"epdstat6", 0x64, true, 3072, 1},
    {"failover", 0x51, false, 0, 0},     {"flush", 0x0A, false, 0, 0},
    {"geteci", 0x42, false, 184, 1},     {"geterrs", 0x17, false, 140, 1},
    {"getmsstat", 0x55, false, 20, 1},   {"getpdstats", 0x3F, false, 1120, 1},
    {"getrpltbl", 0x0E, false, 36, 1},   {"getsde", 0x15, false, 420, 1},
    {"getsdi", 0x19, false, 64, 1},      {"getsdstats", 0x3E, false, 288, 1},
    {"init", 0x28, false, 0, 0},         {"initstat", 0x29, false, 4, 1},
    {"rbstat", 0x0C, false, 12, 1},      {"rdbcfg", 0x38, false, 3784, 1},
    {"rdcfg", 0x07, false, 3784, 1},     {"rdcfg2", 0x3D, false, 64, 1},
    {"rdfull", 0x61, false, 4468, 1},    {"rdfull6", 0x61, true, 4660, 1},
    {"rdlcd", 0x40, false, 80, 1},       {"rdlunmap", 0x59, false, 32, 1},
    {"readbbt", 0x0B, false, 808, 1},    {"release", 0x54, false, 0, 0},
    {"relinquish", 0x53, false, 0, 0},   {"size", 0x08, false, 8, 1},
    {"wrcfg", 0x06, false, 3784, 2},     {"wrcfg2", 0x3C, false, 64, 2},
    {"wrcod", 0x49, false, 72, 2},       {"wrfull", 0x60, false, 4468, 2},
    {"wrfull6", 0x60, true, 4660, 2},    {"wrlunmap", 0x58, false, 32, 2},
    {"aemi", 0x52, false, 0, 0},         {"getdevst", 0x14, false, 12, 1},
    {"loprate", 0x45, false, 1, 1},      {"lopstart", 0x44, false, 2, 1},
    {"lopstatus", 0x43, false, 256, 1},  {"rebuild", 0x09, false, 808, 1},
    {"rebuildasync", 0x16, false, 0, 0}, {"rebuildctrl", 0x1F, false, 0, 0},
    {"startdev", 0x10, false, 0, 0},     {"wrlcd", 0x41, false, 20, 2},
};

// Every command's length and direction rules; the reads and the commands without data that
// change nothing answer GOOD with their length.
TEST_F(Firmware, EveryCommandChecksItsLengthAndDirection) {
    for (const Row& c : CATALOGUE) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        uint8_t b3 = c.six ? 0x01 : 0x00, b4 = 0;
        if (name == "rdlcd") b3 = 0x50, b4 = 0xC0;
        if (name == "wrlcd") b3 = 0x02, b4 = 0x01;
        if (name == "startdev") b4 = 6; // startdev 0 6 3: the enclosure, online to online
        const ByteList own = vu_cdb(c.opcode, c.length, b3, b4, name == "startdev" ? 0x03 : 0);
        const ByteList longer = vu_cdb(c.opcode, c.length + 1, b3, b4);
        switch (c.direction) {
        case 1:
            if (name == "rebuild") // 0:0 is online: nothing to rebuild
                check(send(sd0, own, IN, c.length), INVALID_FIELD_IN_CDB);
            else
                good(send(sd0, own, IN, c.length), c.length);
            check(send(sd0, longer, IN, c.length + 1), INVALID_FIELD_IN_CDB);
            check(send(sd0, own, IN, c.length - 1), INVALID_FIELD_IN_CDB);
            check(send(sd0, own, IN, c.length + 1), INVALID_FIELD_IN_CDB);
            check(send(sd0, own, OUT, c.length), INVALID_FIELD_IN_CDB);
            check(send(sd0, own, NO_DATA, 0), INVALID_FIELD_IN_CDB);
            break;
        case 2:
            check(send(sd0, own, IN, c.length), INVALID_FIELD_IN_CDB);
            check(send(sd0, own, OUT, c.length - 1), LIST_LENGTH_ERROR);
            check(send(sd0, own, NO_DATA, 0), LIST_LENGTH_ERROR);
            if (name != "wrlcd") // wrlcd's length is its own (0 to 255)
                check(send(sd0, longer, OUT, c.length + 1), INVALID_FIELD_IN_CDB);
            break;
        default:
            if (name != "cpureset" && name != "rebuildasync" && name != "rebuildctrl") {
                good(send(sd0, own, NO_DATA, 0), 0);
                good(send(sd0, own, IN, 512), 0); // a data phase offered moves nothing
            }
            check(send(sd0, longer, NO_DATA, 0), INVALID_FIELD_IN_CDB);
            break;
        }
    }
    // rdlcd and wrlcd need their fixed bytes 3 and 4; wrlcd takes 255 bytes at most.
    check(send(sd0, vu_cdb(0x40, 80, 0x50, 0x00), IN, 80), INVALID_FIELD_IN_CDB);
    check(send(sd0, vu_cdb(0x40, 80), IN, 80), INVALID_FIELD_IN_CDB);
    check(send(sd0, vu_cdb(0x41, 20, 0x02, 0x00), OUT, 20), INVALID_FIELD_IN_CDB);
    check(send(sd0, vu_cdb(0x41, 256, 0x02, 0x01), OUT, 256), INVALID_FIELD_IN_CDB);
    // A command without a six-channel variant ignores byte 3.
    good(send(sd0, vu_cdb(0x05, 100, 0x01), IN, 100), 100);
    // The other system drive reaches the same controller.
    good(send(sd1, vu_cdb(0x1C, 128), IN, 128), 128);
}

TEST_F(Firmware, OpcodesOutsideTheCatalogue) {
    for (const uint8_t opcode :
         std::initializer_list<uint8_t>{0x00, 0x01, 0x0D, 0x11, 0x30, 0x5A, 0x65, 0xFF}) {
        SCOPED_TRACE(opcode);
        check(send(sd0, vu_cdb(opcode, 100), IN, 100), INVALID_OPCODE);
        EXPECT_EQ(data, ByteList(100, FILL));
    }
}

// The reads' records name the default model: worked out from the record layouts.
TEST_F(Firmware, ReadsShowTheModel) {
    const ByteList enq = read_vu(0x05, 100);
    EXPECT_EQ(enq[0], 2u);                // n_sysdrvs
    EXPECT_EQ(le32(enq, 4), 12582912u);   // sdrvsiz[0]: RAID 5, 3 x 4194304
    EXPECT_EQ(le32(enq, 8), DISK_BLOCKS); // sdrvsiz[1]: RAID 1, 2 x 4194304 / 2
    EXPECT_EQ(enq[52], 0u);               // n_dead_devs
    EXPECT_EQ(enq[53], 0u);               // rbld_state
    EXPECT_EQ((ByteList{enq[56], enq[57]}), (ByteList{0xFF, 0xFF})); // dead_dev_list ends

    Record disk(12);
    disk.u8(0, 1).u8(1, 0x00).u8(2, 0x01).u8(3, 0x03).le32(8, DISK_BLOCKS);
    EXPECT_EQ(device_entry(1, 1), disk.bytes);
    Record enclosure(12);
    enclosure.u8(0, 1).u8(1, 0x03).u8(3, 0x03);
    EXPECT_EQ(device_entry(0, 6), enclosure.bytes);
    EXPECT_EQ(device_entry(2, 0), ByteList(12, 0));                         // no device there
    check(send(sd0, vu_cdb(0x14, 12, 6, 0), IN, 12), INVALID_FIELD_IN_CDB); // no channel 6

    // getsde 1: RAID 1 online, two members, each one span of a whole disk on channel 1.
    Record sde(420);
    sde.u8(0, 0x03).u8(1, 0x01).u8(2, 2);
    for (unsigned j = 0; j < 2; ++j)
        sde.u8(4 + 52 * j, 1).u8(8 + 52 * j, 1).u8(9 + 52 * j, j).le32(16 + 52 * j, DISK_BLOCKS);
    EXPECT_EQ(read_vu(0x15, 420, 1), sde.bytes);
    EXPECT_EQ(read_vu(0x15, 420, 7), ByteList(420, 0)); // a drive the controller has not
    check(send(sd0, vu_cdb(0x15, 420, 8), IN, 420), INVALID_FIELD_IN_CDB);

    // size: the usable blocks and the blocks on each member.
    EXPECT_EQ(read_vu(0x08, 8, 0), Record(8).le32(0, 12582912).le32(4, DISK_BLOCKS).bytes);
    EXPECT_EQ(read_vu(0x08, 8, 1), Record(8).le32(0, DISK_BLOCKS).le32(4, DISK_BLOCKS).bytes);
    EXPECT_EQ(read_vu(0x08, 8, 2), ByteList(8, 0));

    // Nothing running: rbstat, chkstat, initstat and the tables are zeros.
    for (const auto& [opcode, length] :
         {std::pair{0x0C, 12u}, {0x24, 12u}, {0x29, 4u}, {0x0F, 808u}, {0x0B, 808u}, {0x0E, 36u}}) {
        SCOPED_TRACE(opcode);
        EXPECT_EQ(read_vu(uint8_t(opcode), length), ByteList(length, 0));
    }
    EXPECT_EQ(read(sd0, vu_cdb(0x43, 256, 1, 2), 256), ByteList(256, 0)); // lopstatus
}

TEST_F(Firmware, Config2WritesNeedTheirChecksum) {
    ByteList c2 = read_vu(0x3D, 64);
    const ByteList before = c2;
    // The checksum word at 62 is the 16-bit sum of the 31 little-endian words before it,
    // worked out by hand. The default parameters' nonzero words are 0108h (bytes 6-7),
    // 0032h (8-9, rc_rate 50), 9090h three times (12-17), 0120h, 0200h, 0C06h (18-23),
    // 0040h (38-39), 0503h, 0010h (40-43), 0501h, 0010h (46-49) and 0001h (52-53): they sum
    // to 1CC75h, CC75h in 16 bits. rc_rate 40h in place of 32h adds 0Eh: CC83h.
    EXPECT_EQ((ByteList{before[62], before[63]}), (ByteList{0x75, 0xCC}));
    c2[8] = 0x40;  // phy.rc_rate
    c2[62] = 0x83; // the checksum word, CC83h
    c2[63] = 0xCC;
    write_vu(0x3C, c2);
    EXPECT_EQ(read_vu(0x3D, 64), c2);

    ByteList wrong = c2;
    wrong[8] = 0x41; // the checksum word no longer sums the words before it
    check(send(sd0, vu_cdb(0x3C, 64), OUT, 64, wrong), INVALID_IN_PARAMETERS);
    EXPECT_EQ(read_vu(0x3D, 64), c2);

    restart(); // written through: the next run reads it
    EXPECT_EQ(read_vu(0x3D, 64), c2);
    EXPECT_NE(c2, before);
    // The full configuration carries the same record at 4332 (5x16).
    const ByteList full = read_vu(0x61, 4468);
    EXPECT_EQ(ByteList(full.begin() + 4332, full.begin() + 4396), c2);
}

TEST_F(Firmware, SmallRecordsAreWrittenAndReadBack) {
    Record map(32);
    map.u8(0, 0x80).u8(5, 0x40).u8(31, 0x01);
    write_vu(0x58, map.bytes);
    EXPECT_EQ(read_vu(0x59, 32), map.bytes);

    Record label(72);
    label.text(0, "BENCH 7").le32(64, 0x12345678).le16(68, 0x0102);
    write_vu(0x49, label.bytes);
    const ByteList full = read_vu(0x61, 4468);
    EXPECT_EQ(ByteList(full.begin() + 4396, full.end()), label.bytes);

    // wrlcd 5: the text, then blanks to the end of the four lines.
    const ByteList text = {'H', 'E', 'L', 'L', 'O'};
    good(send(sd0, vu_cdb(0x41, 5, 0x02, 0x01), OUT, 5, text), 5);
    ByteList lcd(80, ' ');
    std::copy(text.begin(), text.end(), lcd.begin());
    EXPECT_EQ(read(sd0, vu_cdb(0x40, 80, 0x50, 0xC0), 80), lcd);
    // wrlcd 0 blanks the display.
    good(send(sd0, vu_cdb(0x41, 0, 0x02, 0x01), NO_DATA, 0), 0);
    EXPECT_EQ(read(sd0, vu_cdb(0x40, 80, 0x50, 0xC0), 80), ByteList(80, ' '));
}

// The full configuration's system drive table (5x16 and 6x16 alike, at 8): drive i's entry at
// 12 + 420 i, its member j at 16 + 420 i + 52 j, span 0 of it 4 bytes later.
constexpr size_t SD_TABLE = 8;
size_t member_at(unsigned drive, unsigned member) {
    return SD_TABLE + 4 + 420 * drive + 4 + 52 * member;
}

TEST_F(Firmware, FullConfigurationWrites) {
    // wrfull6 of what rdfull6 read, with 1:1 dead and drive 1 critical.
    ByteList full = read_vu(0x61, 4660, 0x01);
    const size_t grid = 3372, entry_1_1 = grid + 12 * (1 * 16 + 1);
    full[entry_1_1 + 3] = 0x00; // stat: dead
    full[SD_TABLE + 4 + 420] = 0x04;
    write_vu(0x60, full, 0x01);
    EXPECT_EQ(read_vu(0x61, 4660, 0x01), full);
    EXPECT_EQ(device_entry(1, 1)[3], 0x00u);

    // A member on a position with no device is refused; the model stays.
    ByteList absent = full;
    absent[member_at(1, 1) + 4] = 2; // span 0 of drive 1's member 1 on 2:1
    check(send(sd0, vu_cdb(0x60, 4660, 0x01), OUT, 4660, absent), INVALID_IN_PARAMETERS);
    ByteList level = full;
    level[SD_TABLE + 4 + 1] = 0x02; // RAID 2
    check(send(sd0, vu_cdb(0x60, 4660, 0x01), OUT, 4660, level), INVALID_IN_PARAMETERS);
    ByteList too_many = full;
    too_many[SD_TABLE] = 9; // n_sysdrvs
    check(send(sd0, vu_cdb(0x60, 4660, 0x01), OUT, 4660, too_many), INVALID_IN_PARAMETERS);
    EXPECT_EQ(read_vu(0x61, 4660, 0x01), full);

    // wrcfg: the 3784-byte form, 5x7 grid at 3364; 1:1 online again.
    ByteList cfg = read_vu(0x07, 3784);
    cfg[3364 + 12 * (1 * 7 + 1) + 3] = 0x03;
    cfg[4 + 420] = 0x03;
    write_vu(0x06, cfg);
    EXPECT_EQ(read_vu(0x38, 3784), cfg); // rdbcfg reads the same form
    EXPECT_EQ(device_entry(1, 1)[3], 0x03u);
}

// addfull adds the record's drives after the controller's own; addcap adds devices to a
// drive. Both need disks that no drive uses: drive 1 is taken out first.
TEST_F(Firmware, AddingDrivesAndCapacity) {
    ByteList full = read_vu(0x61, 4468);
    full[SD_TABLE] = 1; // drive 0 alone: 1:0 and 1:1 are free
    write_vu(0x60, full);
    EXPECT_EQ(read_vu(0x05, 100)[0], 1u);

    // addfull: a RAID 0 drive over 1:0 and 1:1, 1024 blocks from 100 on each.
    ByteList add(4468, 0);
    std::copy(full.begin() + 4332, full.begin() + 4396, add.begin() + 4332); // CONFIG2
    Record table(3364);
    table.u8(0, 1).u8(4, 0x03).u8(5, 0x00).u8(6, 2);
    for (unsigned j = 0; j < 2; ++j)
        table.u8(8 + 52 * j, 1)
            .u8(12 + 52 * j, 1)
            .u8(13 + 52 * j, j)
            .le32(16 + 52 * j, 100)
            .le32(20 + 52 * j, 1024);
    std::copy(table.bytes.begin(), table.bytes.end(), add.begin() + SD_TABLE);
    write_vu(0x62, add);
    const ByteList enq = read_vu(0x05, 100);
    EXPECT_EQ(enq[0], 2u);
    EXPECT_EQ(le32(enq, 8), 2048u); // 2 x 1024
    const ByteList drive1 = read_vu(0x15, 420, 1);
    EXPECT_EQ(ByteList(drive1.begin(), drive1.begin() + 3), (ByteList{0x03, 0x00, 2}));
    // the same again overlaps the drive just added
    check(send(sd0, vu_cdb(0x62, 4468), OUT, 4468, add), INVALID_IN_PARAMETERS);

    // addcap: 1:0 and 1:1 are taken now; a second RAID 0 span elsewhere is not possible, so
    // the drive is taken out again and 1:0 joins drive 0.
    write_vu(0x60, full);
    Record cap(32);
    cap.u8(0, 0).u8(1, 1).u8(4, 1).u8(5, 0);
    write_vu(0x2A, cap.bytes);
    // drive 0 grew: its next command answers CAPACITY DATA HAS CHANGED, once
    check(send(sd0, {0, 0, 0, 0, 0, 0}, NO_DATA, 0), CAPACITY_CHANGED);
    EXPECT_EQ(le32(read_vu(0x05, 100), 4), 16777216u); // RAID 5 over 5: 4 x 4194304
    Record member(52);
    member.u8(0, 1).u8(4, 1).u8(5, 0).le32(8, 0).le32(12, DISK_BLOCKS);
    const ByteList drive0 = read_vu(0x15, 420, 0);
    EXPECT_EQ(drive0[2], 5u); // n_vdrvs
    EXPECT_EQ(ByteList(drive0.begin() + 4 + 52 * 4, drive0.begin() + 4 + 52 * 5), member.bytes);

    const Record refused[] = {
        Record(32).u8(0, 0).u8(1, 1).u8(4, 0).u8(5, 0), // 0:0 is a member already
        Record(32).u8(0, 0).u8(1, 1).u8(4, 1).u8(5, 0), // so is 1:0 now
        Record(32).u8(0, 0).u8(1, 1).u8(4, 0).u8(5, 6), // the enclosure is no disk
        Record(32).u8(0, 0).u8(1, 1).u8(4, 2).u8(5, 0), // no device at 2:0
        Record(32).u8(0, 1).u8(1, 1).u8(4, 1).u8(5, 1), // no drive 1
        Record(32).u8(0, 0).u8(1, 0),                   // no device named
        Record(32).u8(0, 0).u8(1, 4).u8(4, 1).u8(5, 1), // 5 + 4 members
    };
    for (const Record& r : refused) {
        SCOPED_TRACE(testing::PrintToString(ByteList(r.bytes.begin(), r.bytes.begin() + 6)));
        check(send(sd0, vu_cdb(0x2A, 32), OUT, 32, r.bytes), INVALID_IN_PARAMETERS);
    }
    EXPECT_EQ(read_vu(0x15, 420, 0), drive0);
}

TEST_F(Firmware, StartDeviceSetsItsState) {
    command(vu_cdb(0x10, 0, 0, 1, 0x00)); // startdev 0 1 0: dead
    Record dead(12);
    dead.u8(0, 1).u8(2, 0x01).u8(3, 0x00).u8(4, 0x20).le32(8, DISK_BLOCKS);
    EXPECT_EQ(device_entry(0, 1), dead.bytes);
    ByteList enq = read_vu(0x05, 100);
    EXPECT_EQ(enq[48], 1u); // n_critical
    EXPECT_EQ(enq[52], 1u); // n_dead_devs
    EXPECT_EQ((ByteList{enq[56], enq[57], enq[58], enq[59]}), (ByteList{0x01, 0x00, 0xFF, 0xFF}));
    EXPECT_EQ(read_vu(0x15, 420, 0)[0], 0x04u); // drive 0 critical

    command(vu_cdb(0x10, 0, 0, 2, 0xFF)); // a second member offline: RAID 5 goes offline
    EXPECT_EQ(read_vu(0x15, 420, 0)[0], 0xFFu);
    command(vu_cdb(0x10, 0, 0, 1, 0x03));
    command(vu_cdb(0x10, 0, 0, 2, 0x03));
    Record online = dead;
    online.u8(3, 0x03).u8(4, 0x00);
    EXPECT_EQ(device_entry(0, 1), online.bytes);
    EXPECT_EQ(read_vu(0x15, 420, 0)[0], 0x03u);

    command(vu_cdb(0x10, 0, 1, 0, 0x10)); // a RAID 1 member standby: critical
    EXPECT_EQ(read_vu(0x15, 420, 1)[0], 0x04u);

    const ByteList refused[] = {
        vu_cdb(0x10, 0, 2, 0, 0x00), // no device at 2:0
        vu_cdb(0x10, 0, 6, 0, 0x00), // no channel 6
        vu_cdb(0x10, 0, 0, 1, 0x02), // REBUILD is the rebuild commands'
        vu_cdb(0x10, 0, 0, 1, 0x04), // no such state
    };
    for (const ByteList& cdb : refused) check(send(sd0, cdb, NO_DATA, 0), INVALID_FIELD_IN_CDB);
    restart();
    EXPECT_EQ(read_vu(0x15, 420, 1)[0], 0x04u);
    EXPECT_EQ(device_entry(1, 0)[3], 0x10u);
}

// A rebuild takes the stripe units that hold data on any member, RATE of them a command;
// the holes between them it passes over at once. Drive 0's stripe t (RAID 5 over 4, units of
// 128 blocks) starts at drive block 3 x 128 t and lies at member block 128 t: one block
// written at stripes 0, 100 and 200 gives 0:1 three units to rebuild.
TEST_F(Firmware, RebuildRunsThroughItsPhases) {
    for (const uint32_t stripe : {0u, 100u, 200u})
        good(send(sd0, rw10(0x2A, stripe * 3 * UNIT, 1), OUT, 512, stamped(stripe * 3 * UNIT, 1)),
             512);
    command(vu_cdb(0x10, 0, 0, 1, 0x00));
    check(send(sd0, vu_cdb(0x16, 0, 0, 0), NO_DATA, 0), INVALID_FIELD_IN_CDB); // 0:0 is online
    check(send(sd0, vu_cdb(0x16, 0, 0, 6), NO_DATA, 0), INVALID_FIELD_IN_CDB); // the enclosure
    check(send(sd0, vu_cdb(0x16, 0, 2, 0), NO_DATA, 0), INVALID_FIELD_IN_CDB); // nothing there
    command(vu_cdb(0x1F, 0, 0, 1, 1));                                         // rebuildctrl 0 1 1

    const ControllerModel started = stored_model(); // written through as it starts
    EXPECT_EQ(started.devices[0][1].state, 0x02u);
    EXPECT_EQ(started.drives[0].state, 0x04u);
    EXPECT_EQ(tmp.read("controller-0.rebuild"), "0 1 0 1\n");

    // step 1 rebuilds unit 0: rbstat shows drive 0, its size, and the member blocks left in
    // the drive's blocks (3 drive blocks to a member block)
    EXPECT_EQ(read_vu(0x0C, 12),
              Record(12).le32(0, 0).le32(4, 12582912).le32(8, (DISK_BLOCKS - UNIT) * 3).bytes);
    // step 2 (unit 100): ENQ shows the rebuild, the drive still critical
    const ByteList enq = read_vu(0x05, 100);
    EXPECT_EQ(enq[53], 0x01u); // rbld_state
    EXPECT_EQ(enq[42], 0x01u); // stby_rbld 0:1
    EXPECT_EQ(enq[48], 1u);    // n_critical
    // step 3 (unit 200): one rebuild at a time
    check(send(sd0, vu_cdb(0x16, 0, 0, 1), NO_DATA, 0), SEQUENCE_ERROR);
    EXPECT_EQ(tmp.read("controller-0.rebuild"), format("0 1 %u 1\n", 201 * UNIT));
    // step 4 finds nothing more to rebuild and ends it, before the command is answered
    Record online(12);
    online.u8(0, 1).u8(2, 0x01).u8(3, 0x03).le32(8, DISK_BLOCKS);
    EXPECT_EQ(device_entry(0, 1), online.bytes);
    EXPECT_FALSE(tmp.exists("controller-0.rebuild"));
    EXPECT_EQ(read_vu(0x0C, 12), ByteList(12, 0));
    const ByteList after = read_vu(0x05, 100);
    EXPECT_EQ((ByteList{after[42], after[48], after[53]}), (ByteList{0, 0, 0}));
    EXPECT_EQ(read_vu(0x15, 420, 0)[0], 0x03u);
}

// Drive 1 (RAID 1: both members hold drive block o at member block o) with one block in each
// of 48 stripe units, every tenth: rebuildasync takes 16 of them a command, and a run goes on
// where the last one left it.
TEST_F(Firmware, RebuildGoesOnInTheNextRunAndSyncRebuildEndsAtOnce) {
    constexpr uint32_t UNITS = 48, APART = 10, RATE = 16;
    for (uint32_t i = 0; i < UNITS; ++i)
        good(send(sd1, rw10(0x2A, i * APART * UNIT, 1), OUT, 512, stamped(i * APART * UNIT, 1)),
             512);
    command(vu_cdb(0x10, 0, 1, 1, 0x00));
    command(vu_cdb(0x16, 0, 1, 1));
    // After step s, units up to 16 s - 1 are rebuilt: the rebuild is past the unit after it.
    auto done_after = [&](uint32_t step) { return ((RATE * step - 1) * APART + 1) * UNIT; };
    for (uint32_t step = 1; step <= UNITS / RATE; ++step) {
        SCOPED_TRACE(step);
        if (step > 1) restart();
        EXPECT_EQ(read_vu(0x0C, 12), Record(12)
                                         .le32(0, 1)
                                         .le32(4, DISK_BLOCKS)
                                         .le32(8, DISK_BLOCKS - done_after(step))
                                         .bytes);
        EXPECT_EQ(tmp.read("controller-0.rebuild"), format("1 1 %u 0\n", done_after(step)));
    }
    EXPECT_EQ(read_vu(0x0C, 12), ByteList(12, 0));
    EXPECT_FALSE(tmp.exists("controller-0.rebuild"));
    EXPECT_EQ(read_vu(0x15, 420, 1)[0], 0x03u);

    // rebuild C T: done before it completes, with an empty bad block table. The blocks
    // written while 1:0 was dead went to 1:1 alone; rebuilt, 1:0 holds them too.
    command(vu_cdb(0x10, 0, 1, 0, 0x00));
    const uint32_t picked[] = {0, UNITS / 2, UNITS - 1};
    for (const uint32_t i : picked)
        good(
            send(sd1, rw10(0x2A, i * APART * UNIT, 1), OUT, 512, stamped(i * APART * UNIT, 1, 'R')),
            512);
    EXPECT_EQ(member_blocks(1, 0, 0, 1), stamped(0, 1)); // dead: its file as it was
    EXPECT_EQ(read_vu(0x09, 808, 1, 0), ByteList(808, 0));
    EXPECT_EQ(device_entry(1, 0)[3], 0x03u);
    EXPECT_EQ(read_vu(0x15, 420, 1)[0], 0x03u);
    for (const uint32_t i : picked) {
        const uint32_t lba = i * APART * UNIT;
        for (const unsigned target : {0u, 1u})
            EXPECT_EQ(read(sd0, pt_cdb(0, 0x28, 1, target, be32_then(lba, {1, 0})), 512),
                      stamped(lba, 1, 'R'))
                << "1:" << target << " block " << lba;
    }
    // RAID 1 with both members dead is offline: nothing to rebuild from
    command(vu_cdb(0x10, 0, 1, 0, 0x00));
    command(vu_cdb(0x10, 0, 1, 1, 0x00));
    check(send(sd0, vu_cdb(0x09, 808, 1, 0), IN, 808), INVALID_FIELD_IN_CDB);
}

TEST_F(Firmware, CpuResetGivesEachSystemDriveAUnitAttention) {
    command(vu_cdb(0x57, 0));
    check(send(sd1, {0, 0, 0, 0, 0, 0}, NO_DATA, 0), UNIT_ATTENTION);
    restart(); // the pending unit attentions are the lab's faults: they outlast the run
    check(send(sd0, {0, 0, 0, 0, 0, 0}, NO_DATA, 0), UNIT_ATTENTION);
    good(send(sd0, {0, 0, 0, 0, 0, 0}, NO_DATA, 0), 0);
    good(send(sd1, {0, 0, 0, 0, 0, 0}, NO_DATA, 0), 0);
}

TEST_F(Firmware, PassThroughToADisk) {
    good(send(sd0, pt_cdb(0, 0x00, 0, 1), NO_DATA, 0), 0); // TEST UNIT READY
    // The first 36 of its 96 bytes of standard INQUIRY data: a disk of SPC-3 (05h), HiSup and
    // format 2, additional length 5Bh, CmdQue.
    ByteList inquiry = {0x00, 0x00, 0x05, 0x12, 0x5B, 0, 0, 0x02};
    for (const char c : std::string("QLAB    VIRTUAL DISK    1.00")) inquiry.push_back(uint8_t(c));
    EXPECT_EQ(read(sd0, pt_cdb(0, 0x12, 0, 1, {0, 0, 0, 0, 0x40, 0}), 36), inquiry);
    // Its serial number and NAA designator: 2 for a disk behind the controller, then adapter
    // 0, channel 0, target 1, LUN 0 (system drive 1, at 0:0:1:0, has QLAB10010). EVPD in byte
    // 1, the page code in byte 4 (the device's byte 2), the allocation length in byte 8.
    ByteList serial = {0x00, 0x80, 0x00, 0x09};
    for (const char c : std::string("QLAB20010")) serial.push_back(uint8_t(c));
    EXPECT_EQ(read(sd0, pt_cdb(0x01, 0x12, 0, 1, {0x80, 0, 0, 0, 0x40, 0}), 13), serial);
    EXPECT_EQ(read(sd0, pt_cdb(0x01, 0x12, 0, 1, {0x83, 0, 0, 0, 0x40, 0}), 16),
              (ByteList{0x00, 0x83, 0x00, 0x0C, 0x01, 0x03, 0x00, 0x08, 0x50, 0x25, 0x14, 0xC0,
                        0x00, 0x02, 0x00, 0x10}));
    EXPECT_EQ(read(sd0, pt_cdb(0, 0x25, 0, 1), 8),
              (ByteList{0x00, 0x3F, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00}));

    // WRITE(10) of 2 blocks at LBA 16 of 0:1, read back with READ(10) and READ(6)
    ByteList blocks(1024);
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = uint8_t(i * 7);
    good(send(sd0, pt_cdb(0, 0x2A, 0, 1, {0, 0, 0, 16, 2, 0}), OUT, 1024, blocks), 1024);
    EXPECT_EQ(read(sd0, pt_cdb(0, 0x28, 0, 1, {0, 0, 0, 16, 2, 0}), 1024), blocks);
    // READ(6) of 1 block at LBA 16: its bytes 2 and 3 in bytes 4 and 5, its count in byte 8
    EXPECT_EQ(read(sd0, pt_cdb(0, 0x08, 0, 1, {0, 16, 0, 0, 1, 0}), 512),
              ByteList(blocks.begin(), blocks.begin() + 512));
    // the disk's own backing file, not the system drive's
    const std::string image = tmp.file("disks/0-c0-t1.img");
    const int fd = open(image.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ByteList stored(1024);
    EXPECT_EQ(pread(fd, stored.data(), stored.size(), 16 * 512), 1024);
    close(fd);
    EXPECT_EQ(stored, blocks);
    EXPECT_EQ(read(sd0, rw10(0x28, 16, 2), 1024), ByteList(1024, 0));

    // past the disk's last block; REQUEST SENSE through the pass-through reports it
    check(send(sd0, pt_cdb(0, 0x28, 0, 1, {0x00, 0x40, 0x00, 0x00, 1, 0}), IN, 512),
          sense14(0x05, 0x21, 0x00));
    EXPECT_EQ(read(sd0, pt_cdb(0, 0x03, 0, 1, {0, 0, 0, 0, 14, 0}), 14), sense14(0x05, 0x21, 0x00));
}

TEST_F(Firmware, PassThroughWithoutADevice) {
    command(vu_cdb(0x10, 0, 0, 2, 0x00)); // 0:2 dead
    command(vu_cdb(0x10, 0, 0, 3, 0xFF)); // 0:3 offline
    for (const unsigned target : {9u, 2u, 3u}) {
        SCOPED_TRACE(target);
        check(send(sd0, pt_cdb(0, 0x00, 0, target), NO_DATA, 0), NO_SELECTION);
        check(send(sd0, pt_cdb(0, 0x12, 0, target, {0, 0, 0, 0, 0x40, 0}), IN, 64), NO_SELECTION);
    }
    // The system drive keeps the sense of the request that came through it.
    EXPECT_EQ(read(sd0, {0x03, 0, 0, 0, 14, 0}, 14), NO_SELECTION);
    // channel 6: the controller has none
    check(send(sd0, pt_cdb(0, 0x00, 6, 0), NO_DATA, 0), INVALID_FIELD_IN_CDB);
}

TEST_F(Firmware, PassThroughToTheEnclosure) {
    const ByteList inquiry = read(sd0, pt_cdb(0, 0x12, 0, 6, {0, 0, 0, 0, 0x40, 0}), 64);
    EXPECT_EQ(ByteList(inquiry.begin(), inquiry.begin() + 5),
              (ByteList{0x03, 0x00, 0x02, 0x02, 59}));
    EXPECT_EQ(std::string(inquiry.begin() + 8, inquiry.begin() + 36),
              "QLAB    SAF-TE ENCLOSURE1.00");
    EXPECT_EQ(std::string(inquiry.begin() + 44, inquiry.begin() + 54), "SAF-TE1.00");
    good(send(sd0, pt_cdb(0, 0x00, 0, 6), NO_DATA, 0), 0);

    // READ BUFFER in the SAF-TE form: 21 01 3C, the buffer ID in byte 4, the length in 7-8.
    auto buffer = [&](uint8_t id, unsigned length) {
        return pt_cdb(0x01, 0x3C, 0, 6, {id, 0, 0, uint8_t(length >> 8), uint8_t(length), 0});
    };
    ByteList configuration(64, 0);
    configuration[0] = 2, configuration[1] = 2, configuration[2] = 6, configuration[4] = 1,
    configuration[5] = 1;
    EXPECT_EQ(read(sd0, buffer(0x00, 64), 64), configuration);
    const ByteList status = {0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 0x80, 0, 0x5A, 0, 0};
    const Sent s = send(sd0, buffer(0x01, 100), IN, 100);
    good(s, 15);
    EXPECT_EQ(ByteList(data.begin(), data.begin() + 15), status);
    ByteList slots(24, 0);
    for (unsigned i = 0; i < 4; ++i) slots[4 * i + 3] = 0x01; // disks at 0:0-0:3
    EXPECT_EQ(read(sd0, buffer(0x04, 24), 24), slots);
    EXPECT_EQ(read(sd0, buffer(0x03, 12), 12), (ByteList{0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0}));
    check(send(sd0, buffer(0x06, 64), IN, 64), INVALID_FIELD_IN_CDB);

    // WRITE BUFFER: 21 01 3B, the length in 7-8; data byte 0 the SAF-TE command.
    auto write = [&](const ByteList& bytes) {
        const unsigned n = unsigned(bytes.size());
        return send(sd0, pt_cdb(0x01, 0x3B, 0, 6, {0, 0, 0, uint8_t(n >> 8), uint8_t(n), 0}), OUT,
                    n, bytes);
    };
    good(write({0x14, 0x01, 0x00}), 3);                      // power supply 1 off
    good(write({0x15, 0x01, 0x00}), 3);                      // global flags: the alarm sounds
    good(write({0x12, 0x02, 0x04}), 3);                      // identify slot 2
    check(write({0x14, 0x02, 0x00}), INVALID_IN_PARAMETERS); // no power supply 2
    check(write({0x20, 0x00, 0x00}), INVALID_IN_PARAMETERS); // no such command
    check(write({0x10, 0x00, 0x00}), LIST_LENGTH_ERROR);     // slot status needs 19 bytes
    restart();                                               // the enclosure keeps what was written
    ByteList changed = status;
    changed[3] = 0x01;  // power supply 1: operational and off
    changed[11] = 0x01; // speaker on
    EXPECT_EQ(read(sd0, buffer(0x01, 15), 15), changed);
    slots[4 * 2 + 3] = 0x05;
    EXPECT_EQ(read(sd0, buffer(0x04, 24), 24), slots);

    // The enclosure is no disk; its sense is its own.
    check(send(sd0, pt_cdb(0, 0x25, 0, 6), IN, 8), INVALID_OPCODE);
    EXPECT_EQ(read(sd0, pt_cdb(0, 0x03, 0, 6, {0, 0, 0, 0, 14, 0}), 14), INVALID_OPCODE);
}

// Reads and writes of the system drives in SDS (drive i at 32 + 32 i) and PDS (6x16: device
// c:t at 32 (16 c + t)): reads, read sectors, writes, written sectors.
ByteList counts(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return Record(16).le32(0, a).le32(4, b).le32(8, c).le32(12, d).bytes;
}
ByteList sds_entry(const ByteList& sds, unsigned drive) {
    return ByteList(sds.begin() + 32 + 32 * drive, sds.begin() + 48 + 32 * drive);
}
ByteList pds_entry(const ByteList& pds, unsigned channel, unsigned target) {
    const size_t at = 32 * (16 * channel + target);
    return ByteList(pds.begin() + long(at), pds.begin() + long(at) + 16);
}

// Adds `add` to the four counters of the entry at `at`.
void add_counts(ByteList& record, size_t at, const ByteList& add) {
    for (size_t i = 0; i < 16; i += 4) {
        const uint32_t sum = le32(record, at + i) + le32(add, i);
        for (unsigned k = 0; k < 4; ++k) record[at + i + k] = uint8_t(sum >> (8 * k));
    }
}

// Each request's counts: the drive's (SDS), and those of the member disks the controller
// read and wrote (PDS), as it did them. Drive 0 is RAID 5 over 0:0-0:3 in units of 128
// blocks: stripe t holds the drive's units 3t to 3t + 2, its parity on member 3 - t % 4 and
// its data from the member after the parity on; drive 1 is RAID 1 over 1:0 and 1:1.
TEST_F(Firmware, ReadsAndWritesCountInTheStatistics) {
    struct Member {
        unsigned channel, target;
        ByteList counts;
    };
    struct Case {
        const char* what;
        bool drive1;
        ByteList cdb;
        uint8_t direction;
        uint32_t length;
        ByteList drive_counts; // of the drive the request went to
        std::vector<Member> members;
    };
    const Case cases[] = {
        {"READ(10) of 8 at 124: the end of unit 0 (0:0), the start of unit 1 (0:1)",
         false,
         rw10(0x28, 124, 8),
         IN,
         4096,
         counts(1, 8, 0, 0),
         {{0, 0, counts(1, 4, 0, 0)}, {0, 1, counts(1, 4, 0, 0)}}},
        {"WRITE(10) of 8 at 0: unit 0 on 0:0 and stripe 0's parity on 0:3, each read and "
         "written",
         false,
         rw10(0x2A, 0, 8),
         OUT,
         4096,
         counts(0, 0, 1, 8),
         {{0, 0, counts(1, 8, 1, 8)}, {0, 3, counts(1, 8, 1, 8)}}},
        {"WRITE(10) of 8 at 380: unit 2 on 0:2 (parity 0:3), unit 3 on 0:3 (parity 0:2)",
         false,
         rw10(0x2A, 380, 8),
         OUT,
         4096,
         counts(0, 0, 1, 8),
         {{0, 2, counts(2, 8, 2, 8)}, {0, 3, counts(2, 8, 2, 8)}}},
        {"WRITE(6) of 1 at 1152: unit 9, stripe 3's first, on 0:1 (parity 0:0)",
         false,
         {0x0A, 0, 0x04, 0x80, 1, 0},
         OUT,
         512,
         counts(0, 0, 1, 1),
         {{0, 1, counts(1, 1, 1, 1)}, {0, 0, counts(1, 1, 1, 1)}}},
        {"READ(10) of 4 at 0 of drive 1: its first copy",
         true,
         rw10(0x28, 0, 4),
         IN,
         2048,
         counts(1, 4, 0, 0),
         {{1, 0, counts(1, 4, 0, 0)}}},
        {"WRITE(6) of 3 at 0 of drive 1: both copies",
         true,
         {0x0A, 0, 0, 0, 3, 0},
         OUT,
         1536,
         counts(0, 0, 1, 3),
         {{1, 0, counts(0, 0, 1, 3)}, {1, 1, counts(0, 0, 1, 3)}}},
        {"READ(10) of no blocks: nothing moved, nothing counted",
         true,
         rw10(0x28, 0, 0),
         IN,
         0,
         counts(0, 0, 0, 0),
         {}},
        {"21h READ(10) of 2 at 16 of 0:2: the disk's own",
         false,
         pt_cdb(0, 0x28, 0, 2, be32_then(16, {2, 0})),
         IN,
         1024,
         counts(0, 0, 0, 0),
         {{0, 2, counts(1, 2, 0, 0)}}},
        {"21h WRITE(10) of 3 at 16 of 1:1",
         true,
         pt_cdb(0, 0x2A, 1, 1, be32_then(16, {3, 0})),
         OUT,
         1536,
         counts(0, 0, 0, 0),
         {{1, 1, counts(0, 0, 1, 3)}}},
    };
    // Counted in memory; the store has them after a record that reports them is read.
    read(sd0, rw10(0x28, 0, 1), 512);
    EXPECT_EQ(stored_model().drives[0].reads, 0u);
    ByteList sds = read_vu(0x3E, 288);
    EXPECT_EQ(sds_entry(sds, 0), counts(1, 1, 0, 0));
    EXPECT_EQ(stored_model().drives[0].reads, 1u);
    ByteList pds = read_vu(0x64, 3072, 0x01);
    EXPECT_EQ(pds_entry(pds, 0, 0), counts(1, 1, 0, 0));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sds = read_vu(0x3E, 288);
        pds = read_vu(0x64, 3072, 0x01);
        const Sent s =
            send(c.drive1 ? sd1 : sd0, c.cdb, c.direction, c.length, ByteList(c.length, 0x5A));
        good(s, c.length);
        add_counts(sds, 32 + 32 * (c.drive1 ? 1 : 0), c.drive_counts);
        for (const Member& m : c.members)
            add_counts(pds, 32 * (16 * m.channel + m.target), m.counts);
        EXPECT_EQ(read_vu(0x3E, 288), sds);
        EXPECT_EQ(read_vu(0x64, 3072, 0x01), pds);
    }
    sds = read_vu(0x3E, 288);
    pds = read_vu(0x64, 3072, 0x01);

    restart(); // the run's end writes the counts
    EXPECT_EQ(read_vu(0x64, 3072, 0x01), pds);
    EXPECT_EQ(read_vu(0x3E, 288), sds);
    // the 5x7 form has the same counters in its own grid: 0:1 at 32, 1:0 at 32 x 7
    const ByteList small = read_vu(0x3F, 1120);
    EXPECT_EQ(ByteList(small.begin() + 32, small.begin() + 48), pds_entry(pds, 0, 1));
    EXPECT_EQ(ByteList(small.begin() + 224, small.begin() + 240), pds_entry(pds, 1, 0));

    // 0:1 dead: a READ of its unit 1 comes from the other three members, the parity 0:3
    // among them; 0:1 counts nothing.
    command(vu_cdb(0x10, 0, 0, 1, 0x00));
    read(sd0, rw10(0x28, 128, 4), 2048);
    for (const unsigned target : {0u, 2u, 3u}) add_counts(pds, 32 * target, counts(1, 4, 0, 0));
    EXPECT_EQ(read_vu(0x64, 3072, 0x01), pds);
}

// The session holds its controllers: moved by construction or by assignment, it keeps their
// state, the counts not yet written among it.
TEST_F(Firmware, AMovedSessionKeepsItsControllersState) {
    for (int i = 0; i < 3; ++i) read(sd0, rw10(0x28, 0, 1), 512);
    EXPECT_EQ(stored_model().drives[0].reads, 0u); // counted in memory only
    session = std::make_unique<LabSession>(std::move(*session));
    EXPECT_EQ(sds_entry(read_vu(0x3E, 288), 0), counts(3, 3, 0, 0));

    read(sd0, rw10(0x28, 0, 1), 512);
    EXPECT_EQ(stored_model().drives[0].reads, 3u);
    TempDir other;
    auto assigned = std::make_unique<LabSession>(other.path());
    *assigned = std::move(*session);
    session = std::move(assigned);
    EXPECT_EQ(sds_entry(read_vu(0x3E, 288), 0), counts(4, 4, 0, 0));
}

// A medium fault of the host's at a system drive's address: the blocks before the bad one
// move, read from the member that holds them (drive blocks 0-4: unit 0, on 0:0), and count.
TEST_F(Firmware, AMediumFaultOfTheDriveMovesTheBlocksBeforeTheBadOne) {
    Fault f;
    f.kind = Fault::Kind::device;
    f.device = Fault::DeviceFault::medium;
    f.first = 5;
    f.last = 5;
    f.count = 1;
    tmp.write("faults", format_faults({f})); // at 0:0:0:0, system drive 0
    restart();
    const ByteList before = read_vu(0x64, 3072, 0x01);
    const Sent s = send(sd0, rw10(0x28, 0, 8), IN, 4096);
    EXPECT_EQ(s.status, 2u);
    // MEDIUM ERROR, UNRECOVERED READ ERROR, VALID with the bad LBA in the information field
    EXPECT_EQ(s.sense, (ByteList{0xF0, 0, 0x03, 0, 0, 0, 5, 0x18, 0, 0, 0, 0, 0x11, 0x00}));
    EXPECT_EQ(s.moved, 5u * 512);
    EXPECT_EQ(sds_entry(read_vu(0x3E, 288), 0), counts(1, 5, 0, 0));
    ByteList after = before;
    add_counts(after, 0, counts(1, 5, 0, 0));
    EXPECT_EQ(read_vu(0x64, 3072, 0x01), after);
    good(send(sd0, rw10(0x28, 0, 8), IN, 4096), 4096); // the fault fired its one time
}

} // namespace
