// A system drive's data on its member disks, through the lab's requests: where each RAID level
// lays a block (the layouts of Linux md, written out in md_layout.h), the parity
// and the copies the members hold, a drive with too many members down, its capacity after a
// configuration change, the consistency check, and a data phase cut inside a block. What the
// members hold is read from their backing files, DIR/disks/0-cC-tT.img, never through the code
// that wrote it.
#include "child_process.h"
#include "lab_faults.h"
#include "lab_request.h"
#include "lab_session.h"
#include "md_layout.h"
#include "record.h"
#include "text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char* const SD0 = "\\\\.\\e:"; // system drive 0: RAID 5 over 0:0-0:3
const char* const SD1 = "\\\\.\\f:"; // system drive 1: RAID 1 over 1:0-1:1

constexpr uint32_t DISK_BLOCKS = uint32_t(md::DISK_BLOCKS);
constexpr uint32_t UNIT = uint32_t(md::UNIT);
constexpr uint32_t PIECE = 100; // blocks a test write or read sends at a time

const ByteList NOT_READY = sense14(0x02, 0x04, 0x03); // LOGICAL UNIT NOT READY, MANUAL ...
const ByteList CAPACITY_CHANGED = sense14(0x06, 0x2A, 0x09);
const ByteList NO_SUCH_UNIT = sense14(0x05, 0x25, 0x00); // LOGICAL UNIT NOT SUPPORTED
const ByteList LBA_OUT_OF_RANGE = sense14(0x05, 0x21, 0x00);
const ByteList SEQUENCE_ERROR = sense14(0x05, 0x2C, 0x00);
const ByteList INVALID_FIELD_IN_CDB = sense14(0x05, 0x24, 0x00);
const ByteList TUR = {0, 0, 0, 0, 0, 0};

// ---- Requests.

// The controller CDB: 20h, the opcode, bytes 3-5, the length in bytes 7-8.
ByteList vu_cdb(uint8_t opcode, unsigned length, uint8_t b3 = 0, uint8_t b4 = 0, uint8_t b5 = 0) {
    return {0x20, 0, opcode, b3, b4, b5, 0, uint8_t(length >> 8), uint8_t(length), 0};
}
// The pass-through of READ(10) or WRITE(10) of `count` blocks at `lba` of the disk at
// channel:target: 21h, 00h, the opcode, channel:target, the LBA in bytes 4-7, the count in 8.
ByteList pt_rw(uint8_t opcode, unsigned channel, unsigned target, uint32_t lba, unsigned count) {
    return {0x21,
            0,
            opcode,
            uint8_t(channel << 4 | target),
            uint8_t(lba >> 24),
            uint8_t(lba >> 16),
            uint8_t(lba >> 8),
            uint8_t(lba),
            uint8_t(count),
            0};
}
// `count` blocks as qusk's -lba writes them: each filled with `pattern`, its LBA in its first
// four bytes, little-endian.
ByteList stamped(uint64_t lba, uint32_t count, uint8_t pattern) {
    ByteList b(size_t(count) * 512, pattern);
    for (uint32_t k = 0; k < count; ++k)
        for (unsigned i = 0; i < 4; ++i) b[512 * k + i] = uint8_t((lba + k) >> (8 * i));
    return b;
}
uint32_t le32(const ByteList& b, size_t at) {
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
           uint32_t(b.at(at + 3)) << 24;
}
uint32_t be32(const ByteList& b, size_t at) {
    return uint32_t(b.at(at)) << 24 | uint32_t(b.at(at + 1)) << 16 | uint32_t(b.at(at + 2)) << 8 |
           b.at(at + 3);
}

// The full configuration (rdfull, wrfull: 4468 bytes): drive d's entry at 12 + 420 d (its
// state, RAID level, member count), its member j at 16 + 420 d + 52 j (the span count, then
// span 0: channel +4, target +5, first block +8, blocks +12).
constexpr size_t DRIVE_ENTRY = 12, MEMBER_RECORD = 16;

// A session on a fresh default lab, with handles on both system drives.
class RaidData : public ::testing::Test, public LabRequest {
  public:
    std::unique_ptr<TempDir> tmp;
    std::unique_ptr<LabSession> session;
    DeviceHandle sd0 = 0, sd1 = 0;

    void SetUp() override { fresh(); }

    // Ends the session and starts one on a new default lab.
    void fresh() {
        session.reset();
        tmp = std::make_unique<TempDir>();
        start();
    }
    void start() {
        session = std::make_unique<LabSession>(tmp->path());
        sd0 = ::open_ok(*session, SD0);
        sd1 = ::open_ok(*session, SD1);
    }
    void restart() {
        session.reset();
        start();
    }
    DeviceHandle drive(unsigned number) const { return number == 0 ? sd0 : sd1; }

    Sent send(DeviceHandle h, const ByteList& cdb, uint8_t direction, uint32_t length,
              const ByteList& out = {}) {
        return send_to(*session, h, cdb, direction, length, out);
    }
    void good(const Sent& s, uint32_t moved) { expect_sent_good(s, moved); }
    void check(const Sent& s, const ByteList& sense) { expect_sent_check(s, sense); }
    ByteList read(DeviceHandle h, const ByteList& cdb, uint32_t length) {
        const Sent s = send(h, cdb, IN, length);
        good(s, length);
        return ByteList(data.begin(), data.begin() + s.moved);
    }
    ByteList read_vu(uint8_t opcode, uint32_t length, uint8_t b3 = 0) {
        return read(sd0, vu_cdb(opcode, length, b3), length);
    }
    void command(DeviceHandle h, const ByteList& cdb) { good(send(h, cdb, NO_DATA, 0), 0); }
    void startdev(unsigned channel, unsigned target, uint8_t state) {
        command(sd0, vu_cdb(0x10, 0, uint8_t(channel), uint8_t(target), state));
    }

    // The drive's blocks, written and read PIECE blocks at a time.
    void write_drive(unsigned number, uint64_t lba, const ByteList& blocks) {
        for (uint64_t k = 0; k < blocks.size() / 512; k += PIECE) {
            const uint32_t n = uint32_t(std::min<uint64_t>(PIECE, blocks.size() / 512 - k));
            const ByteList chunk(blocks.begin() + long(k * 512),
                                 blocks.begin() + long((k + n) * 512));
            good(send(drive(number), rw10(0x2A, uint32_t(lba + k), n), OUT, n * 512, chunk),
                 n * 512);
        }
    }
    ByteList read_drive(unsigned number, uint64_t lba, uint32_t count) {
        ByteList all;
        for (uint32_t k = 0; k < count; k += PIECE) {
            const uint32_t n = std::min(PIECE, count - k);
            const ByteList chunk = read(drive(number), rw10(0x28, uint32_t(lba + k), n), n * 512);
            all.insert(all.end(), chunk.begin(), chunk.end());
        }
        return all;
    }

    // The disk at channel:target behind the controller: its backing file.
    std::string member_file(unsigned channel, unsigned target) const {
        return tmp->file(format("disks/0-c%u-t%u.img", channel, target));
    }
    // `count` blocks from block `block` of that file; zeros (holes) when the lab has not made
    // the file yet.
    ByteList file_blocks(unsigned channel, unsigned target, uint64_t block, uint32_t count = 1) {
        const std::string path = member_file(channel, target);
        ByteList b(size_t(count) * 512);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_TRUE(fd >= 0 || errno == ENOENT) << path;
        if (fd < 0) return b;
        EXPECT_EQ(pread(fd, b.data(), b.size(), off_t(block * 512)), ssize_t(b.size())) << path;
        ::close(fd);
        return b;
    }
    // Whether the file holds data (not a hole) at or after block `block`.
    bool data_from(unsigned channel, unsigned target, uint64_t block) {
        const int fd = ::open(member_file(channel, target).c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_TRUE(fd >= 0 || errno == ENOENT);
        if (fd < 0) return false;
        const off_t at = lseek(fd, off_t(block * 512), SEEK_DATA);
        const int error = errno;
        ::close(fd);
        EXPECT_TRUE(at >= 0 || error == ENXIO) << error;
        return at >= 0;
    }

    // Drive `number` takes RAID level `level` (and, when `blocks` is not 0, spans of `blocks`
    // from block `start` on every member) through rdfull and wrfull.
    void configure(unsigned number, unsigned level, uint32_t start = 0, uint32_t blocks = 0) {
        ByteList full = read_vu(0x61, 4468);
        const size_t entry = DRIVE_ENTRY + 420 * number;
        full[entry + 1] = uint8_t(level);
        for (unsigned j = 0; blocks != 0 && j < full[entry + 2]; ++j) {
            Record span(8);
            span.le32(0, start).le32(4, blocks);
            std::copy(span.bytes.begin(), span.bytes.end(),
                      full.begin() + long(MEMBER_RECORD + 420 * number + 52 * j + 8));
        }
        good(send(sd0, vu_cdb(0x60, 4468), OUT, 4468, full), 4468);
    }
    // The drive's size from READ CAPACITY.
    uint64_t capacity_of(unsigned number) {
        const ByteList c = read(drive(number), {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
        EXPECT_EQ(be32(c, 4), 512u);
        return uint64_t(be32(c, 0)) + 1;
    }
};

// The member disks of drive 0 are 0:0-0:3, those of drive 1 1:0 and 1:1.
unsigned channel_of(unsigned number) {
    return number;
}

ByteList xor_of(const std::vector<ByteList>& blocks) {
    ByteList x(512, 0);
    for (const ByteList& b : blocks)
        for (size_t i = 0; i < x.size(); ++i) x[i] ^= b.at(i);
    return x;
}

// Host writes to the default RAID 5 drive (some across unit and stripe boundaries, one at the
// drive's end): every block lies on the member and at the member block md's left-symmetric
// layout gives it, each stripe's parity is the XOR of its data, and the drive reads it back.
TEST_F(RaidData, Raid5BlocksLieWhereMdPutsThemAndEachStripeXorsToZero) {
    struct Run {
        uint64_t lba;
        uint32_t count;
        uint8_t pattern;
    };
    const Run runs[] = {{0, 4 * 3 * UNIT, 'A'}, {100000, 300, 'B'}, {12582912 - 5, 5, 'C'}};
    const md::Layout raid5;
    std::set<uint64_t> touched; // member blocks that hold a written block
    for (const Run& r : runs) {
        write_drive(0, r.lba, stamped(r.lba, r.count, r.pattern));
        for (uint64_t k = 0; k < r.count; ++k) {
            const md::Placed p = md::place(raid5, r.lba + k);
            ASSERT_EQ(p.copies.size(), 1u);
            EXPECT_EQ(file_blocks(0, p.copies[0].member, p.copies[0].block),
                      stamped(r.lba + k, 1, r.pattern))
                << "drive block " << r.lba + k;
            touched.insert(p.copies[0].block);
        }
    }
    for (const uint64_t b : touched) {
        std::vector<ByteList> row;
        for (unsigned j = 0; j < 4; ++j) row.push_back(file_blocks(0, j, b));
        EXPECT_EQ(xor_of(row), ByteList(512, 0)) << "member block " << b;
    }
    for (const Run& r : runs)
        EXPECT_EQ(read_drive(0, r.lba, r.count), stamped(r.lba, r.count, r.pattern)) << r.lba;
}

// A drive of each level over the default lab's disks: its size, blocks written back as they
// were, each copy of a block where md lays it, and a parity that is the XOR of its stripe.
TEST_F(RaidData, EveryLevelReadsBackAndLaysItsBlocksWhereMdDoes) {
    struct Case {
        const char* what;
        unsigned drive, level;
        uint32_t start, blocks; // the members' spans; 0 blocks: the default, whole disks
    };
    const Case cases[] = {
        {"RAID 0 over four disks (md raid0)", 0, 0, 0, 0},
        {"RAID 1 over four disks (md raid10, two near copies)", 0, 1, 0, 0},
        {"RAID 3 over four disks (md raid4)", 0, 3, 0, 0},
        {"RAID 5 over four disks (md raid5, left-symmetric)", 0, 5, 0, 0},
        {"RAID 6 over four disks (md raid10, two near copies)", 0, 6, 0, 0},
        {"RAID 7 over four disks (md linear)", 0, 7, 0, 0},
        {"RAID 1 over two disks, the default drive 1 (md raid1)", 1, 1, 0, 0},
        {"RAID 0, spans of 1000 blocks from block 64: a last row of 104-block units", 0, 0, 64,
         1000},
        {"RAID 1 over four, spans of 1000 from 64", 0, 1, 64, 1000},
        {"RAID 5, spans of 1000 from 64", 0, 5, 64, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        const unsigned n = c.drive == 0 ? 4 : 2;
        const md::Layout l{c.level, n, c.start, c.blocks != 0 ? c.blocks : DISK_BLOCKS, UNIT};
        const uint64_t size = md::capacity(c.level, n, l.span);
        const uint64_t before = c.drive == 0 ? 12582912 : DISK_BLOCKS;
        if (c.drive == 0 && (c.level != 5 || c.blocks != 0))
            configure(0, c.level, c.start, c.blocks);
        // A drive whose size changed says so once; RAID 3 has RAID 5's.
        if (size != before) check(send(drive(c.drive), TUR, NO_DATA, 0), CAPACITY_CHANGED);
        good(send(drive(c.drive), TUR, NO_DATA, 0), 0);
        EXPECT_EQ(capacity_of(c.drive), size);

        const uint64_t first[] = {0, size - 260};
        const uint32_t count[] = {300, 260};
        for (unsigned i = 0; i < 2; ++i) {
            const ByteList blocks = stamped(first[i], count[i], uint8_t('a' + i));
            write_drive(c.drive, first[i], blocks);
            EXPECT_EQ(read_drive(c.drive, first[i], count[i]), blocks);
        }
        for (const uint64_t lba : {uint64_t(0), uint64_t(UNIT - 1), uint64_t(UNIT), uint64_t(299),
                                   size - 260, size - 105, size - 1}) {
            SCOPED_TRACE(lba);
            const ByteList expected = stamped(lba, 1, lba < 300 ? 'a' : 'b');
            const md::Placed p = md::place(l, lba);
            EXPECT_EQ(p.copies.size(), c.level == 1 || c.level == 6 ? 2u : 1u);
            for (const md::Place& at : p.copies)
                EXPECT_EQ(file_blocks(channel_of(c.drive), at.member, c.start + at.block), expected)
                    << "member " << at.member << " block " << at.block;
            if (p.parity < 0) continue;
            std::vector<ByteList> row;
            for (unsigned j = 0; j < n; ++j)
                row.push_back(file_blocks(channel_of(c.drive), j, c.start + p.copies[0].block));
            EXPECT_EQ(xor_of(row), ByteList(512, 0));
            EXPECT_NE(row[unsigned(p.parity)], ByteList(512, 0));
        }
    }
}

// A drive with more members down than its level survives is offline: its reads, writes and
// verifies answer NOT READY, LOGICAL UNIT NOT READY, MANUAL INTERVENTION REQUIRED, and no
// byte of any member changes.
TEST_F(RaidData, ADriveWithTooManyMembersDownAnswersNotReadyAndWritesNothing) {
    struct Case {
        const char* what;
        unsigned drive, level;
        std::vector<unsigned> dead; // targets on the drive's channel
    };
    const Case cases[] = {
        {"RAID 0, one member dead", 0, 0, {1}},
        {"RAID 7, its last member dead", 0, 7, {3}},
        {"RAID 5, two members dead", 0, 5, {1, 2}},
        {"RAID 1, both members dead", 1, 1, {0, 1}},
    };
    const ByteList fresh_data = stamped(0, 8, 'X');
    const struct {
        const char* name;
        ByteList cdb;
        uint8_t direction;
    } commands[] = {
        {"READ(10)", rw10(0x28, 0, 8), IN},
        {"WRITE(10)", rw10(0x2A, 0, 8), OUT},
        {"READ(6)", {0x08, 0, 0, 0, 8, 0}, IN},
        {"WRITE(6)", {0x0A, 0, 0, 0, 8, 0}, OUT},
        {"VERIFY(10)", rw10(0x2F, 0, 8), NO_DATA},
        {"VERIFY(10) BYTCHK", {0x2F, 0x02, 0, 0, 0, 0, 0, 0, 8, 0}, OUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        const unsigned n = c.drive == 0 ? 4 : 2;
        if (c.drive == 0 && c.level != 5) {
            configure(0, c.level);
            check(send(sd0, TUR, NO_DATA, 0), CAPACITY_CHANGED);
        }
        write_drive(c.drive, 0, stamped(0, 4 * UNIT, 'W'));
        std::vector<ByteList> members;
        for (unsigned j = 0; j < n; ++j)
            members.push_back(file_blocks(channel_of(c.drive), j, 0, 4 * UNIT));
        for (const unsigned t : c.dead) startdev(channel_of(c.drive), t, 0x00);
        EXPECT_EQ(read_vu(0x15, 420, uint8_t(c.drive))[0], 0xFFu); // getsde: offline

        for (const auto& command : commands) {
            SCOPED_TRACE(command.name);
            check(send(drive(c.drive), command.cdb, command.direction,
                       command.direction == NO_DATA ? 0 : 4096, fresh_data),
                  NOT_READY);
        }
        for (unsigned j = 0; j < n; ++j) {
            EXPECT_EQ(file_blocks(channel_of(c.drive), j, 0, 4 * UNIT), members[j]) << j;
            EXPECT_FALSE(data_from(channel_of(c.drive), j, 4 * UNIT)) << "member " << j;
        }
    }
}

// The host sees the model's size: a drive the configuration drops answers LOGICAL UNIT NOT
// SUPPORTED (but INQUIRY); a drive that grows answers CAPACITY DATA HAS CHANGED at its next
// command, once, then its new size everywhere.
TEST_F(RaidData, TheCapacityFollowsTheModel) {
    ByteList full = read_vu(0x61, 4468);
    full[8] = 1; // n_sysdrvs: drive 0 alone, 1:0 and 1:1 free
    good(send(sd0, vu_cdb(0x60, 4468), OUT, 4468, full), 4468);
    for (const ByteList& cdb : {TUR, ByteList{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, rw10(0x28, 0, 1)})
        check(send(sd1, cdb, IN, cdb[0] == 0 ? 0 : 512), NO_SUCH_UNIT);
    good(send(sd1, {0x12, 0, 0, 0, 36, 0}, IN, 36), 36);
    EXPECT_EQ(capacity_of(0), 12582912u); // unchanged: no unit attention

    // addcap: 1:0 joins drive 0, RAID 5 over five disks: 4 x 4194304 blocks.
    Record cap(32);
    cap.u8(0, 0).u8(1, 1).u8(4, 1).u8(5, 0);
    good(send(sd0, vu_cdb(0x2A, 32), OUT, 32, cap.bytes), 32);
    // the unit attention waits as a fault of the lab at the drive's address
    LabDirectory lab;
    ASSERT_FALSE(lab.open(tmp->path(), false));
    std::vector<Fault> faults;
    ASSERT_FALSE(read_lab_faults(lab, &faults));
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(fault_address(faults[0]), "0:0:0:0");
    EXPECT_EQ(faults[0].device, Fault::DeviceFault::check);
    EXPECT_EQ(faults[0].count, 1u);
    check(send(sd0, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, IN, 8), CAPACITY_CHANGED);
    EXPECT_FALSE(tmp->exists("faults"));
    const uint64_t size = 4ull * DISK_BLOCKS;
    EXPECT_EQ(capacity_of(0), size);
    good(send(sd0, rw10(0x28, uint32_t(size - 1), 1), IN, 512), 512);
    check(send(sd0, rw10(0x28, uint32_t(size), 1), IN, 512), LBA_OUT_OF_RANGE);
    // MODE SENSE(6): the block descriptor's number of blocks
    const ByteList mode = read(sd0, {0x1A, 0, 0x08, 0, 0xFF, 0}, 32);
    EXPECT_EQ(be32(mode, 4), size);
}

// A consistency check compares each stripe's parity with its data (and a mirror's second
// copy with its first), passing over what is a hole on every member, 16 stripes a command;
// it counts the stripes that disagree, rewrites their redundancy from the data, and adds what
// it found to the drive statistics' perrs. Drive 0 holds a block at the start of every tenth
// stripe (3 x 128 drive blocks), drive 1 (a mirror) one every tenth unit of 128 blocks; then
// the pass-through writes stray blocks onto its members.
TEST_F(RaidData, TheConsistencyCheckFindsAndFixesTheStripesThatDisagree) {
    struct Stray {
        unsigned target;
        uint64_t block; // on the member, in its backing file
    };
    struct Case {
        const char* what;
        unsigned drive;
        std::vector<Stray> strays;
        unsigned found;
    };
    const Case cases[] = {
        {"nothing disagrees", 0, {}, 0},
        {"a data block of stripe 0 (0:1, a hole before)", 0, {{1, 0}}, 1},
        {"stripe 0's parity (0:3)", 0, {{3, 5}}, 1},
        {"two blocks of stripe 10 (0:2 and 0:0, both data; its parity is on 0:1)",
         0,
         {{2, 10 * UNIT}, {0, 10 * UNIT + 10}},
         1},
        {"stripes 20 and 55 (55 holds nothing but the stray block)",
         0,
         {{0, 20 * UNIT + 7}, {3, 55 * UNIT}},
         2},
        {"drive 1: the second copy (1:1) of unit 10", 1, {{1, 10 * UNIT + 3}}, 1},
        {"drive 1: unit 5, which holds nothing but the stray block on 1:0", 1, {{0, 5 * UNIT}}, 1},
    };
    // 64 units of data: the check runs through the three commands after chkasync and more.
    constexpr uint32_t DATA_UNITS = 64, APART = 10, RATE = 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        const unsigned n = c.drive == 0 ? 4 : 2;
        const uint64_t stripe_blocks = c.drive == 0 ? 3 * UNIT : UNIT; // drive blocks a stripe
        const uint64_t size = c.drive == 0 ? 12582912 : DISK_BLOCKS;
        std::set<uint64_t> stripes; // the stripes holding data on some member
        for (uint32_t i = 0; i < DATA_UNITS; ++i) {
            write_drive(c.drive, i * APART * stripe_blocks,
                        stamped(i * APART * stripe_blocks, 1, 'D'));
            stripes.insert(i * APART);
        }
        for (const Stray& s : c.strays) {
            good(send(sd0, pt_rw(0x2A, channel_of(c.drive), s.target, uint32_t(s.block), 1), OUT,
                      512, ByteList(512, 'Z')),
                 512);
            stripes.insert(s.block / UNIT);
        }
        std::vector<std::vector<ByteList>> rows; // the strays' member rows before the check
        for (const Stray& s : c.strays) {
            rows.emplace_back();
            for (unsigned j = 0; j < n; ++j)
                rows.back().push_back(file_blocks(channel_of(c.drive), j, s.block));
        }

        command(drive(c.drive), vu_cdb(0x1E, 0)); // chkasync at the drive
        // The next command checks 16 of the stripes holding data: past the 16th.
        const uint64_t checked = (*std::next(stripes.begin(), RATE - 1) + 1) * stripe_blocks;
        EXPECT_EQ(read_vu(0x24, 12), Record(12)
                                         .le32(0, c.drive)
                                         .le32(4, uint32_t(size))
                                         .le32(8, uint32_t(size - checked))
                                         .bytes);
        check(send(sd0, vu_cdb(0x1E, 0), NO_DATA, 0), SEQUENCE_ERROR); // one check at a time
        check(send(sd0, vu_cdb(0x28, 0), NO_DATA, 0), SEQUENCE_ERROR); // no init meanwhile

        std::vector<std::pair<unsigned, FinishedOperations>> finished;
        int error = 0;
        ASSERT_TRUE(session->finish_operations(&finished, &error)) << error;
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_TRUE(finished[0].second.check);
        EXPECT_FALSE(finished[0].second.rebuild);
        EXPECT_EQ(finished[0].second.checked.drive, c.drive);
        EXPECT_EQ(finished[0].second.checked.found, c.found);
        EXPECT_EQ(finished[0].second.checked.fixed, c.found);
        EXPECT_EQ(read_vu(0x24, 12), ByteList(12, 0));
        EXPECT_EQ(tmp->read("controller-0.check"),
                  format("%u %llu %u %u 0\n", c.drive, static_cast<unsigned long long>(size),
                         c.found, c.found));
        EXPECT_EQ(read_vu(0x3E, 288)[2], c.found); // SDS perrs

        // The data stays as it was; the redundancy follows it.
        for (size_t i = 0; i < c.strays.size(); ++i) {
            const uint64_t block = c.strays[i].block;
            std::vector<ByteList> now;
            for (unsigned j = 0; j < n; ++j)
                now.push_back(file_blocks(channel_of(c.drive), j, block));
            if (c.drive == 0) {
                const unsigned parity = 3 - unsigned(block / UNIT % 4);
                for (unsigned j = 0; j < n; ++j) {
                    if (j != parity) {
                        EXPECT_EQ(now[j], rows[i][j]) << "0:" << j;
                    }
                }
                EXPECT_EQ(xor_of(now), ByteList(512, 0)) << "member block " << block;
            } else {
                EXPECT_EQ(now[0], rows[i][0]);
                EXPECT_EQ(now[1], now[0]) << "member block " << block;
            }
        }
    }
}

// Who may start a check: a drive with redundancy that is online, when no check or rebuild
// runs.
TEST_F(RaidData, AConsistencyCheckNeedsAnOnlineDriveWithRedundancy) {
    startdev(0, 1, 0x00); // drive 0 critical
    check(send(sd0, vu_cdb(0x1E, 0), NO_DATA, 0), INVALID_FIELD_IN_CDB);
    startdev(0, 1, 0x03);
    configure(0, 0); // RAID 0
    check(send(sd0, TUR, NO_DATA, 0), CAPACITY_CHANGED);
    check(send(sd0, vu_cdb(0x1E, 0), NO_DATA, 0), INVALID_FIELD_IN_CDB);
    // drive 1 with 1:1 being rebuilt (one unit a command, two units of data): refused
    write_drive(1, 0, stamped(0, 1, 'D'));
    write_drive(1, 100 * UNIT, stamped(100 * UNIT, 1, 'D'));
    startdev(1, 1, 0x00);
    command(sd1, vu_cdb(0x1F, 0, 1, 1, 1));
    check(send(sd1, vu_cdb(0x1E, 0), NO_DATA, 0), SEQUENCE_ERROR);
    EXPECT_EQ(read(sd1, vu_cdb(0x24, 12), 12), ByteList(12, 0)); // chkstat: none runs
    EXPECT_EQ(read_vu(0x0C, 12), ByteList(12, 0));               // and the rebuild has ended
    command(sd1, vu_cdb(0x1E, 0));
}

// A fault of the lab at a member disk (A:cC:tT) fails the controller's own I/O to it: a medium
// error counts a hard error and errcnt on the disk, and a redundant drive answers from the
// other members and writes the blocks back onto the disk; a drive without redundancy answers
// MEDIUM ERROR with the drive's LBA; a fail fault takes the disk out (dead, death code 50h).
TEST_F(RaidData, AFaultOfAMemberCountsOnItAndTheRedundancyAnswers) {
    struct Case {
        const char* what;
        unsigned drive, level;
        Fault::DeviceFault kind;
        unsigned target;     // on the drive's channel
        uint32_t bad;        // medium: the member block
        uint32_t lba, count; // the READ
        bool answered;       // GOOD with the data, else MEDIUM ERROR at `lba`
        uint8_t state;       // the disk's afterwards
    };
    const Case cases[] = {
        {"RAID 5: 0:1's block 3 (drive block 131) from the parity", 0, 5,
         Fault::DeviceFault::medium, 1, 3, 128, 8, true, 0x03},
        {"RAID 1: 1:0's block 10 from the other copy", 1, 1, Fault::DeviceFault::medium, 0, 10, 8,
         4, true, 0x03},
        {"RAID 0: 0:1's block 3 (drive block 131) has no redundancy", 0, 0,
         Fault::DeviceFault::medium, 1, 3, 131, 1, false, 0x03},
        {"RAID 5: 0:2 fails: dead, the drive critical, unit 2 from the parity", 0, 5,
         Fault::DeviceFault::fail, 2, 0, 256, 8, true, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        if (c.level != 5 && c.drive == 0) {
            configure(0, c.level);
            check(send(sd0, TUR, NO_DATA, 0), CAPACITY_CHANGED);
        }
        const ByteList blocks = stamped(0, 4 * UNIT, 'S');
        write_drive(c.drive, 0, blocks);
        Fault f;
        f.kind = Fault::Kind::device;
        f.channel = true;
        f.bus = channel_of(c.drive);
        f.target = c.target;
        f.device = c.kind;
        f.first = f.last = c.bad;
        f.error = EIO;
        f.count = 1;
        tmp->write("faults", format_faults({f}));
        restart();
        const size_t entry = 16 * channel_of(c.drive) + c.target;
        const ByteList pds = read_vu(0x64, 3072, 0x01);

        const Sent s = send(drive(c.drive), rw10(0x28, c.lba, c.count), IN, c.count * 512);
        if (c.answered) {
            good(s, c.count * 512);
            EXPECT_EQ(
                ByteList(data.begin(), data.end()),
                ByteList(blocks.begin() + c.lba * 512, blocks.begin() + (c.lba + c.count) * 512));
        } else {
            EXPECT_EQ(s.status, 2u);
            EXPECT_EQ(s.sense, (ByteList{0xF0, 0, 0x03, uint8_t(c.lba >> 24), uint8_t(c.lba >> 16),
                                         uint8_t(c.lba >> 8), uint8_t(c.lba), 0x18, 0, 0, 0, 0,
                                         0x11, 0x00}));
        }
        EXPECT_FALSE(tmp->exists("faults")); // it fired its one time
        const ByteList entry_of_disk =
            read(sd0, vu_cdb(0x14, 12, uint8_t(channel_of(c.drive)), uint8_t(c.target)), 12);
        EXPECT_EQ(entry_of_disk[3], c.state);
        EXPECT_EQ(entry_of_disk[4], c.state == 0x00 ? 0x50u : 0x00u); // death code
        EXPECT_EQ(entry_of_disk[7], 1u);                              // errcnt
        EXPECT_EQ(read_vu(0x63, 384, 0x01)[4 * entry + 2], 1u);       // ERR hard
        EXPECT_EQ(read_vu(0x15, 420, uint8_t(c.drive))[0], c.state == 0x00 ? 0x04u : 0x03u);
        // The blocks read from the redundancy went back onto the disk: one write more there.
        const ByteList after = read_vu(0x64, 3072, 0x01);
        const unsigned writes = c.answered && c.state == 0x03 ? 1 : 0;
        EXPECT_EQ(le32(after, 32 * entry + 8), le32(pds, 32 * entry + 8) + writes); // wts
    }
}

// A write whose parity or second copy cannot be written (a medium fault of the lab at that
// member's blocks 0-7, firing COUNT times) leaves a stripe whose redundancy does not match its
// data. Its stripes are resynchronized before it is answered; when that fails too, the write
// answers WRITE ERROR and its write-intent record stays, and the next write resyncs them
// first (refused with WRITE ERROR while it cannot). Then another write in the same stripe
// completes, a member fails, and both read back as the member files worked out with md's
// layout hold them.
TEST_F(RaidData, AWriteWhoseRedundancyFailsIsResynchronizedBeforeAnotherWriteIsServed) {
    struct Case {
        const char* what;
        unsigned drive, target; // the faulted member, on the drive's channel
        unsigned count;         // the times the fault fires
        bool first_good;        // the first write answers GOOD (else WRITE ERROR)
        bool kept;              // then its write-intent record stays
        unsigned refused;       // writes refused before the stripe is resynchronized
        unsigned failed;        // the member failed afterwards
    };
    const Case cases[] = {
        {"RAID 5: stripe 0's parity (0:3) read and written in vain: resynchronized", 0, 3, 2, true,
         false, 0, 1},
        {"RAID 5: its resync fails too: the next write resyncs first", 0, 3, 3, false, true, 0, 1},
        {"RAID 5: and fails at the next write: refused once", 0, 3, 4, false, true, 1, 1},
        {"RAID 5: the data's member (0:0) read and written in vain: written again", 0, 0, 2, true,
         false, 0, 1},
        {"RAID 5: and again, its blocks still read: WRITE ERROR, the stripe from its data", 0, 0, 3,
         false, false, 0, 1},
        {"RAID 1: the second copy (1:1) written in vain: resynchronized", 1, 1, 1, true, false, 0,
         0},
    };
    auto write_error = [](uint32_t lba) {
        return ByteList{0xF0,
                        0,
                        0x03,
                        uint8_t(lba >> 24),
                        uint8_t(lba >> 16),
                        uint8_t(lba >> 8),
                        uint8_t(lba),
                        0x18,
                        0,
                        0,
                        0,
                        0,
                        0x0C,
                        0x00};
    };
    const std::string blank = std::string(31, ' ') + "\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        const unsigned channel = channel_of(c.drive);
        Fault f;
        f.kind = Fault::Kind::device;
        f.channel = true;
        f.bus = channel;
        f.target = c.target;
        f.device = Fault::DeviceFault::medium;
        f.first = 0;
        f.last = 7;
        f.count = c.count;
        tmp->write("faults", format_faults({f}));
        restart();
        const Sent first = send(drive(c.drive), rw10(0x2A, 0, 8), OUT, 8 * 512, stamped(0, 8, 'B'));
        if (c.first_good)
            good(first, 8 * 512);
        else
            check(first, write_error(0));
        EXPECT_EQ(tmp->read("controller-0.intent"),
                  c.kept ? format("%u 0 8", c.drive) + std::string(26, ' ') + "\n" : blank);
        for (unsigned k = 0; k < c.refused; ++k)
            check(send(drive(c.drive), rw10(0x2A, 128, 8), OUT, 8 * 512, stamped(128, 8, 'C')),
                  write_error(128));
        good(send(drive(c.drive), rw10(0x2A, 128, 8), OUT, 8 * 512, stamped(128, 8, 'C')), 8 * 512);
        EXPECT_EQ(tmp->read("controller-0.intent"), blank);
        EXPECT_FALSE(tmp->exists("faults")); // every time it fired

        // The member files: the blocks where md lays them, the redundancy agreeing; the
        // failed write's as they were (zeros) or as sent.
        const md::Layout layout =
            c.drive == 0 ? md::Layout{} : md::Layout{1, 2, 0, md::DISK_BLOCKS, UNIT};
        const ByteList zeros(512, 0);
        for (uint64_t k = 0; k < 8; ++k) {
            for (const md::Place& at : md::place(layout, k).copies) {
                const ByteList b = file_blocks(channel, at.member, at.block);
                EXPECT_TRUE(b == stamped(k, 1, 'B') || (!c.first_good && b == zeros)) << k;
            }
            for (const md::Place& at : md::place(layout, 128 + k).copies)
                EXPECT_EQ(file_blocks(channel, at.member, at.block), stamped(128 + k, 1, 'C'))
                    << 128 + k;
        }
        for (uint64_t b = 0; b < 8; ++b) {
            if (c.drive == 0) {
                std::vector<ByteList> row;
                for (unsigned j = 0; j < 4; ++j) row.push_back(file_blocks(channel, j, b));
                EXPECT_EQ(xor_of(row), ByteList(512, 0)) << "member block " << b;
            } else {
                EXPECT_EQ(file_blocks(channel, 0, b), file_blocks(channel, 1, b)) << b;
            }
        }

        startdev(channel, c.failed, 0x00);
        EXPECT_EQ(read_drive(c.drive, 128, 8), stamped(128, 8, 'C'));
        const ByteList back = read_drive(c.drive, 0, 8);
        for (uint64_t k = 0; k < 8; ++k) {
            const ByteList b(back.begin() + long(k * 512), back.begin() + long((k + 1) * 512));
            EXPECT_TRUE(b == stamped(k, 1, 'B') || (!c.first_good && b == zeros)) << k;
        }
    }
}

// A short fault cuts a WRITE's data phase inside a block: the bytes moved reach the drive,
// the rest of that block keeps what it held (as on a disk), and the parity follows.
TEST_F(RaidData, AShortDataPhaseWritesTheBytesItMoved) {
    const ByteList old = stamped(0, 2, 'P');
    write_drive(0, 0, old);
    Fault f;
    f.kind = Fault::Kind::device;
    f.device = Fault::DeviceFault::short_data;
    f.bytes = 1000;
    f.count = 1;
    tmp->write("faults", format_faults({f})); // at 0:0:0:0, system drive 0
    restart();
    good(send(sd0, rw10(0x2A, 0, 2), OUT, 1024, ByteList(1024, 0x71)), 1000);
    ByteList expected = old;
    std::fill(expected.begin(), expected.begin() + 1000, 0x71);
    EXPECT_EQ(read_drive(0, 0, 2), expected);
    EXPECT_EQ(file_blocks(0, 0, 0, 2), expected); // unit 0 lies on 0:0
    for (const uint64_t b : {0u, 1u}) {
        std::vector<ByteList> row;
        for (unsigned j = 0; j < 4; ++j) row.push_back(file_blocks(0, j, b));
        EXPECT_EQ(xor_of(row), ByteList(512, 0));
    }
}

} // namespace
