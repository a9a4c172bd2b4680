// qusklab serve's TCMU ring over a mailbox, ring and data area in memory, laid out as
// linux/target_core_user.h gives them: entries answered in place, the tail moved past each,
// PAD entries and the ring's wrap, data gathered from and scattered over several iovecs, a
// short read's length, sense, and entries the ring refuses.
#include "serve/tcmu_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

// The array is matched to the ring code's constants by index alone, so an entry added in the C
// file needs the same place in the list below and a new size here. C linkage is needed because a C
// file defines it.
extern "C" const size_t tcmu_layout[21]; // tcmu_layout.c: the kernel header's offsets

namespace {

// The ring fills bytes 128 to 1151 of the area and the data starts at 2048. The tests put their
// CDBs in the gap between, at 1900 or 1950, where neither overwrites them.
constexpr uint32_t RING_OFFSET = 128, RING_SIZE = 1024, DATA_OFFSET = 2048, AREA_SIZE = 8192;
constexpr uint32_t ENTRY = 112; // a command entry with up to 4 iovecs: 48 + 4 * 16

using ByteList = std::vector<uint8_t>;
using Iovecs = std::vector<std::pair<uint64_t, uint64_t>>; // offset in the area, length

// The area: the mailbox (version 2, `flags`), the ring at RING_OFFSET, data after it.
struct FakeArea {
    // Fields that no helper writes, such as the bidirectional count and the entry flags, stay
    // zero. Head and tail start equal, which is an empty ring.
    ByteList bytes = ByteList(AREA_SIZE, 0);
    explicit FakeArea(unsigned flags) {
        const MutableBytes a(bytes);
        put_le16(a, TCMU_MB_VERSION, 2);
        put_le16(a, TCMU_MB_FLAGS, flags);
        put_le32(a, TCMU_MB_CMDR_OFF, RING_OFFSET);
        put_le32(a, TCMU_MB_CMDR_SIZE, RING_SIZE);
    }
    MutableBytes area() { return MutableBytes(bytes); }
    // The view runs from the entry to the end of the area, not to the end of the entry, so it does
    // not catch a write past the entry's length.
    MutableBytes entry(uint32_t at) { return area().subspan(RING_OFFSET + at); }
    // A command entry at `at` in the ring, its CDB at `cdb_at` in the area.
    void command(uint32_t at, uint16_t id, const ByteList& cdb, uint32_t cdb_at, const Iovecs& iov,
                 uint32_t length = ENTRY) {
        const MutableBytes e = entry(at);
        // The length and the operation share one word, with the operation in the low three bits,
        // so a length must be a multiple of 8: 112 with operation 1 is stored as 113.
        put_le32(e, TCMU_ENTRY_LEN_OP, length | TCMU_OPERATION_CMD);
        put_le16(e, TCMU_ENTRY_CMD_ID, id);
        put_le32(e, TCMU_REQ_IOV_CNT, uint32_t(iov.size()));
        put_le32(e, TCMU_REQ_CDB_OFF, cdb_at);
        for (size_t i = 0; i < iov.size(); ++i) {
            // An iovec takes 16 bytes, its base at 0 and its length at 8. Both are 64-bit fields
            // of which only the low half is written, the high half staying zero. The base is an
            // offset in the area, not a pointer.
            put_le32(e, TCMU_REQ_IOV + i * 16, uint32_t(iov[i].first));
            put_le32(e, TCMU_REQ_IOV + i * 16 + 8, uint32_t(iov[i].second));
        }
        // The copy is cut at the area's end, so a 10-byte CDB placed at AREA_SIZE - 4 writes 4
        // bytes instead of running off the vector.
        std::memcpy(bytes.data() + cdb_at, cdb.data(),
                    std::min<size_t>(cdb.size(), AREA_SIZE - cdb_at));
    }
    void other(uint32_t at, uint32_t length, unsigned operation) {
        put_le32(entry(at), TCMU_ENTRY_LEN_OP, length | operation);
    }
    // Entries become visible to the ring only through this call: it serves from tail up to head,
    // both counted from the ring's start, and a head below the tail means the entries wrap.
    void ends(uint32_t tail, uint32_t head) {
        put_le32(area(), TCMU_MB_CMD_TAIL, tail);
        put_le32(area(), TCMU_MB_CMD_HEAD, head);
    }
    uint32_t tail() { return get_le32(area(), TCMU_MB_CMD_TAIL); }
    ByteList at(uint64_t offset, size_t n) {
        return ByteList(bytes.begin() + long(offset), bytes.begin() + long(offset + n));
    }
};

// What the handler saw, and what it answers.
struct Handler {
    // These lists grow by one element per call, so the same index in each belongs to the same
    // command. An empty list shows that the handler was never called.
    std::vector<ByteList> cdbs, data;
    std::vector<uint16_t> ids;
    DeviceAnswer answer;
    ByteList give; // data in
    DataDirection direction = DataDirection::none;
    // The returned function keeps a pointer to this Handler, which must therefore outlive it and
    // stay where it is.
    RingHandler handle() {
        return [this](const RingCommand& c, DeviceAnswer* a) {
            cdbs.emplace_back(c.cdb.begin(), c.cdb.end());
            // The data is recorded before the answer is copied over it, so a write's test sees
            // what the ring gathered.
            data.emplace_back(c.data.begin(), c.data.end());
            ids.push_back(c.id);
            *a = answer;
            // The shorter of the two lengths limits the copy: 10 bytes given to a 36-byte buffer
            // leave the other 26 alone, and an empty give changes nothing.
            std::copy_n(give.begin(), std::min(give.size(), c.data.size()), c.data.begin());
            // The ring learns the direction only from this return value, after the handler has
            // run; data goes back to the iovecs for a read.
            return direction;
        };
    }
};

// Values wrap after 255, so byte 256 of counting(300, 0) is 0 again.
ByteList counting(size_t n, uint8_t from) {
    ByteList b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(from + i);
    return b;
}

const ByteList INQUIRY = {0x12, 0, 0, 0, 36, 0};
const ByteList WRITE_10 = {0x2A, 0, 0, 0, 0, 8, 0, 0, 1, 0};

// The ring code's offsets are those of the kernel's header (which it does not include).
TEST(TcmuRing, OffsetsAreTheKernelHeaders) {
    const size_t ours[] = {TCMU_MB_CMDR_OFF,
                           TCMU_MB_CMDR_SIZE,
                           TCMU_MB_CMD_HEAD,
                           TCMU_MB_CMD_TAIL,
                           TCMU_ENTRY_CMD_ID,
                           TCMU_ENTRY_UFLAGS,
                           TCMU_REQ_IOV_CNT,
                           TCMU_REQ_IOV_BIDI,
                           TCMU_REQ_CDB_OFF,
                           TCMU_REQ_IOV,
                           TCMU_RSP_STATUS,
                           TCMU_RSP_READ_LEN,
                           TCMU_RSP_SENSE,
                           TCMU_ENTRY_MIN,
                           TCMU_IOV_SIZE,
                           TCMU_OP_MASK_BITS,
                           TCMU_OPERATION_CMD,
                           TCMU_OPERATION_PAD,
                           TCMU_UFLAG_UNKNOWN_OPERATION,
                           TCMU_UFLAG_READ_LENGTH,
                           TCMU_FLAG_CAP_READ_LEN};
    for (size_t i = 0; i < std::size(ours); ++i) EXPECT_EQ(ours[i], tcmu_layout[i]) << i;
}

TEST(TcmuRing, DataInScatteredOverItsIovecsAndTheTailMovedPastTheEntry) {
    FakeArea f(0);
    // The 36 bytes are split 20 and 16 with a gap between, yet the handler must see one buffer of
    // 36. The second piece then starts at value 21, as 1 + 20.
    f.command(0, 7, INQUIRY, 1900, {{DATA_OFFSET, 20}, {DATA_OFFSET + 100, 16}});
    f.ends(0, ENTRY);
    Handler h;
    h.give = counting(36, 1);
    h.answer.moved = 36;
    h.direction = DataDirection::in;
    const RingServed served = serve_tcmu_ring(f.area(), h.handle());
    EXPECT_EQ(served.entries, 1u);
    EXPECT_EQ(served.problem, "");
    EXPECT_EQ(f.tail(), ENTRY);
    ASSERT_EQ(h.cdbs.size(), 1u);
    EXPECT_EQ(h.cdbs[0], INQUIRY); // a 6-byte CDB by its group
    EXPECT_EQ(h.ids[0], 7);
    EXPECT_EQ(h.data[0].size(), 36u);
    EXPECT_EQ(f.at(DATA_OFFSET, 20), counting(20, 1));
    EXPECT_EQ(f.at(DATA_OFFSET + 100, 16), counting(16, 21));
    // The response lies over the request in the same entry, and the status byte falls on the low
    // byte of the iovec count. It held 2 before, so a zero here proves that the ring wrote it.
    EXPECT_EQ(get_u8(f.entry(0), TCMU_RSP_STATUS), SCSI_GOOD);
    EXPECT_EQ(get_u8(f.entry(0), TCMU_ENTRY_UFLAGS), 0u);
}

TEST(TcmuRing, DataOutGatheredFromItsIovecsInOrder) {
    FakeArea f(0);
    const ByteList first = counting(300, 0), second = counting(212, 100);
    std::memcpy(f.bytes.data() + DATA_OFFSET + 1000, first.data(), first.size());
    std::memcpy(f.bytes.data() + DATA_OFFSET, second.data(), second.size());
    // The first iovec lies higher in the area than the second, so gathering by address instead of
    // by list order would fail here.
    f.command(0, 1, WRITE_10, 1900, {{DATA_OFFSET + 1000, 300}, {DATA_OFFSET, 212}});
    f.ends(0, ENTRY);
    Handler h;
    h.answer.moved = 512;
    h.direction = DataDirection::out;
    serve_tcmu_ring(f.area(), h.handle());
    ASSERT_EQ(h.data.size(), 1u);
    ByteList both = first;
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(h.data[0], both);
    EXPECT_EQ(h.cdbs[0], WRITE_10);
}

// A read that moved less than its iovecs hold: its length goes back when the kernel takes it.
TEST(TcmuRing, AShortReadsLengthWhereTheMailboxTakesIt) {
    const struct {
        unsigned flags;
        unsigned uflags;
        uint32_t read_len;
    } cases[] = {{TCMU_FLAG_CAP_READ_LEN, TCMU_UFLAG_READ_LENGTH, 10}, {0, 0, 0}};
    for (const auto& c : cases) {
        FakeArea f(c.flags);
        f.command(0, 1, INQUIRY, 1900, {{DATA_OFFSET, 36}});
        f.ends(0, ENTRY);
        Handler h;
        h.give = counting(10, 50);
        h.answer.moved = 10;
        h.direction = DataDirection::in;
        serve_tcmu_ring(f.area(), h.handle());
        // The flag tells the kernel that the length field is valid. With 10 of 36 bytes moved, it
        // is set only if the mailbox announced the capability; otherwise both fields stay zero.
        EXPECT_EQ(get_u8(f.entry(0), TCMU_ENTRY_UFLAGS), c.uflags) << c.flags;
        EXPECT_EQ(get_le32(f.entry(0), TCMU_RSP_READ_LEN), c.read_len) << c.flags;
        EXPECT_EQ(f.at(DATA_OFFSET, 10), counting(10, 50));
    }
}

TEST(TcmuRing, CheckConditionsSenseInTheEntry) {
    FakeArea f(0);
    f.command(0, 1, WRITE_10, 1900, {{DATA_OFFSET, 512}});
    f.ends(0, ENTRY);
    Handler h;
    check_condition(h.answer, SENSE_LBA_OUT_OF_RANGE);
    serve_tcmu_ring(f.area(), h.handle());
    const MutableBytes e = f.entry(0);
    EXPECT_EQ(get_u8(e, TCMU_RSP_STATUS), SCSI_CHECK_CONDITION);
    EXPECT_EQ(get_u8(e, TCMU_RSP_SENSE + 0), 0x70u);
    EXPECT_EQ(get_u8(e, TCMU_RSP_SENSE + 2), SENSE_KEY_ILLEGAL_REQUEST);
    // This byte counts what follows it, so 24 more after the first 8 make the 32.
    EXPECT_EQ(get_u8(e, TCMU_RSP_SENSE + 7), 24u); // additional length: 32 bytes in all
    EXPECT_EQ(get_u8(e, TCMU_RSP_SENSE + 12), ASC_LBA_OUT_OF_RANGE);
    EXPECT_EQ(get_u8(e, TCMU_RSP_SENSE + 32), 0u);
}

// The kernel pads the ring's end so that a command lies whole; the tail wraps to its start.
// An entry of an operation the ring does not know is marked and stepped over.
TEST(TcmuRing, PadToTheEndThenTheCommandAtTheStartAndUnknownEntriesMarked) {
    FakeArea f(0);
    // The PAD starts at 960 and its 64 bytes end exactly at 1024, which brings the tail back to 0.
    const uint32_t near_end = RING_SIZE - 64;
    f.other(near_end, 64, TCMU_OPERATION_PAD);
    f.command(0, 2, WRITE_10, 1900, {{DATA_OFFSET, 512}});
    f.other(ENTRY, 24, 2); // TCMU_OP_TMR
    f.command(ENTRY + 24, 3, INQUIRY, 1950, {{DATA_OFFSET + 600, 36}});
    // The head, 248, is below the tail, 960. The walk is PAD at 960, command at 0, unknown entry
    // at 112, command at 136.
    f.ends(near_end, 2 * ENTRY + 24);
    Handler h;
    const RingServed served = serve_tcmu_ring(f.area(), h.handle());
    // The count takes in the PAD and the unknown entry, though the handler sees only the two
    // commands.
    EXPECT_EQ(served.entries, 4u);
    EXPECT_EQ(f.tail(), 2 * ENTRY + 24);
    EXPECT_EQ(h.ids, (std::vector<uint16_t>{2, 3}));
    EXPECT_EQ(get_u8(f.entry(ENTRY), TCMU_ENTRY_UFLAGS), TCMU_UFLAG_UNKNOWN_OPERATION);
}

// The CDB's length by its operation code's group.
TEST(TcmuRing, CdbLengthByGroup) {
    // The group is the top three bits of the operation code: 0x5A is group 2 with 10 bytes, 0x88
    // group 4 with 16, and 0xA8 group 5 with 12. The vendor code 0xC0 is taken as 10.
    const std::pair<uint8_t, size_t> cases[] = {{0x00, 6},  {0x28, 10}, {0x20, 10}, {0x5A, 10},
                                                {0x88, 16}, {0xA8, 12}, {0xC0, 10}};
    for (const auto& [operation, length] : cases) {
        EXPECT_EQ(cdb_length(operation, 0), length) << int(operation);
        FakeArea f(0);
        ByteList cdb(16, 0xEE);
        cdb[0] = operation;
        f.command(0, 1, cdb, 1900, {});
        f.ends(0, ENTRY);
        Handler h;
        serve_tcmu_ring(f.area(), h.handle());
        ASSERT_EQ(h.cdbs.size(), 1u);
        EXPECT_EQ(h.cdbs[0].size(), length) << int(operation);
    }
    // Operation 0x7F carries its own length: the second argument, byte 7 of the CDB, counts the
    // bytes after the first 8, so 0x18 gives 8 + 24 = 32.
    EXPECT_EQ(cdb_length(0x7F, 0x18), 32u);
}

// Entries the ring answers itself, without the handler.
TEST(TcmuRing, EntriesTheRingAnswersItself) {
    // The bad iovec starts at 8092 and would end at 8604, past the 8192 of the area. The long
    // CDB's byte 7 of 0x10 gives 8 + 16 = 24 bytes, over the 16 allowed.
    const struct {
        const char* what;
        ByteList cdb;
        uint32_t cdb_at;
        Iovecs iov;
        uint32_t bidi;
        uint8_t key, asc;
    } cases[] = {
        {"an iovec past the area",
         WRITE_10,
         1900,
         {{AREA_SIZE - 100, 512}},
         0,
         SENSE_KEY_HARDWARE_ERROR,
         ASC_INTERNAL_TARGET_FAILURE},
        {"a CDB past the area",
         WRITE_10,
         AREA_SIZE - 4,
         {},
         0,
         SENSE_KEY_HARDWARE_ERROR,
         ASC_INTERNAL_TARGET_FAILURE},
        {"a bidirectional data phase",
         WRITE_10,
         1900,
         {{DATA_OFFSET, 512}, {DATA_OFFSET, 8}},
         1,
         SENSE_KEY_ILLEGAL_REQUEST,
         ASC_INVALID_FIELD_IN_CDB},
        {"a CDB longer than 16 bytes",
         {0x7F, 0, 0, 0, 0, 0, 0, 0x10},
         1900,
         {},
         0,
         SENSE_KEY_ILLEGAL_REQUEST,
         ASC_INVALID_COMMAND_OPERATION_CODE},
    };
    for (const auto& c : cases) {
        FakeArea f(0);
        f.command(0, 1, c.cdb, c.cdb_at, c.iov);
        put_le32(f.entry(0), TCMU_REQ_IOV_BIDI, c.bidi);
        f.ends(0, ENTRY);
        Handler h;
        const RingServed served = serve_tcmu_ring(f.area(), h.handle());
        EXPECT_EQ(served.entries, 1u) << c.what;
        EXPECT_TRUE(h.cdbs.empty()) << c.what;
        EXPECT_EQ(get_u8(f.entry(0), TCMU_RSP_STATUS), SCSI_CHECK_CONDITION) << c.what;
        EXPECT_EQ(get_u8(f.entry(0), TCMU_RSP_SENSE + 2), c.key) << c.what;
        EXPECT_EQ(get_u8(f.entry(0), TCMU_RSP_SENSE + 12), c.asc) << c.what;
        // A refused command still counts and still moves the tail, so one bad entry does not hold
        // up those behind it.
        EXPECT_EQ(f.tail(), ENTRY) << c.what;
    }
}

// A mailbox or an entry that cannot be read stops the ring where it is, with the problem.
TEST(TcmuRing, AnUnreadableMailboxOrEntryStopsTheRing) {
    // The first two areas have empty rings, so their problems must be found from the mailbox
    // alone, before any entry is looked at.
    FakeArea version(0);
    put_le16(version.area(), TCMU_MB_VERSION, 1);
    FakeArea outside(0);
    put_le32(outside.area(), TCMU_MB_CMDR_SIZE, AREA_SIZE);
    FakeArea long_entry(0);
    // The entry starts at 912 and its 120 bytes would end at 1032, 8 past the ring. Its length
    // cannot be used to find the next entry, so the ring has to stop.
    long_entry.command(RING_SIZE - ENTRY, 1, INQUIRY, 1900, {}, ENTRY + 8);
    long_entry.ends(RING_SIZE - ENTRY, 0);
    const std::pair<FakeArea*, std::string> cases[] = {
        {&version, "the mailbox's version is 1, not 2"},
        {&outside, "the command ring (offset 128, 8192 bytes) is not inside the 8192 bytes mapped"},
        {&long_entry,
         "the ring's entry at 912 has a length of 120 bytes, outside the ring of 1024"},
    };
    for (const auto& [f, problem] : cases) {
        // The tail is read beforehand because it differs by case, 912 for the long entry and 0 for
        // the others, and must be left as it was.
        const uint32_t tail = f->tail();
        Handler h;
        const RingServed served = serve_tcmu_ring(f->area(), h.handle());
        EXPECT_EQ(served.problem, problem);
        EXPECT_EQ(served.entries, 0u);
        EXPECT_EQ(f->tail(), tail);
        EXPECT_TRUE(h.cdbs.empty());
    }
}

} // namespace
