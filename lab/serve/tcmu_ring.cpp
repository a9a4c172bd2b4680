// The TCMU command ring: the entries from the tail to the head, each answered in place.
#include "serve/tcmu_ring.h"

#include "lab_error.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <vector>

// Serves SCSI commands queued in memory shared with the kernel. The mailbox is checked first, then
// entries are taken one by one from the tail until it meets the head. For a command, the iovecs
// and CDB are checked against the mapped area, the data is gathered into one buffer, the handler
// runs, data in is scattered back, and the answer is written over the request. That order matters
// because request and answer share the entry's bytes. The tail is stored last, since the kernel
// may reuse an entry's space once the tail has passed it.
static_assert(std::endian::native == std::endian::little,
              "the mailbox and the entries are in the host's byte order, read as little-endian");

namespace {

// A CDB's length by the group of its operation code (bits 5-7), as the kernel counts it.
constexpr size_t GROUP_LENGTH[8] = {6, 10, 10, 12, 16, 12, 10, 10};
// Needs its own case: by group, 7Fh >> 5 is 3, which would give 12 bytes whatever its byte 7 says.
constexpr uint8_t VARIABLE_LENGTH_CDB = 0x7F;
constexpr size_t LARGEST_CDB = 16; // what the lab's pass-through request holds

// Whether [offset, offset + length) lies in an area of `size` bytes.
bool inside(uint64_t offset, uint64_t length, size_t size) {
    // Written as a subtraction because offset + length could wrap in 64 bits; the first test keeps
    // size - offset from wrapping. With size 100, offset 90 takes a length of 10 but not 11.
    return offset <= size && length <= size - offset;
}

// The answer written into the entry at `entry`: status, sense, a short read's length.
void write_answer(MutableBytes entry, const DeviceAnswer& answer, bool short_read, uint32_t moved) {
    // The status lands on the first byte of the request's iovec count, so the request must have
    // been read before this.
    put_u8(entry, TCMU_RSP_STATUS, answer.status);
    const size_t sense = std::min(answer.sense_length, TCMU_SENSE_SIZE);
    // The sense area covers bytes 16 to 111 of the entry, where the request kept its CDB offset
    // and first iovecs. Clearing it keeps those from being read as sense.
    std::fill(entry.begin() + TCMU_RSP_SENSE, entry.begin() + TCMU_RSP_SENSE + TCMU_SENSE_SIZE,
              uint8_t(0));
    if (answer.status == SCSI_CHECK_CONDITION && sense > 0)
        std::memcpy(entry.data() + TCMU_RSP_SENSE, answer.sense, sense);
    if (short_read) {
        // OR keeps flags already set in the byte.
        put_u8(entry, TCMU_ENTRY_UFLAGS, get_u8(entry, TCMU_ENTRY_UFLAGS) | TCMU_UFLAG_READ_LENGTH);
        put_le32(entry, TCMU_RSP_READ_LEN, moved);
    }
}

// One iovec of a command, copied out of the entry. The offset counts from the start of the area
// and is not a pointer.
struct Segment {
    uint64_t offset, length;
};

// One command entry, `entry` its bytes in the ring: answered.
void serve_command(MutableBytes area, MutableBytes entry, bool read_len, std::vector<uint8_t>& data,
                   const RingHandler& handle) {
    DeviceAnswer answer;
    const uint32_t count = get_le32(entry, TCMU_REQ_IOV_CNT);
    const uint32_t bidi = get_le32(entry, TCMU_REQ_IOV_BIDI);
    const uint64_t cdb_offset = get_le64(entry, TCMU_REQ_CDB_OFF);
    // The iovecs must lie in the entry, the CDB and the data in the area.
    const bool listed = count <= (entry.size() - TCMU_REQ_IOV) / TCMU_IOV_SIZE;
    std::vector<Segment> segments;
    uint64_t total = 0;
    // One byte of the CDB is enough at first: its operation code is needed before the full length
    // can be known and checked.
    bool placed = listed && inside(cdb_offset, 1, area.size());
    for (uint32_t i = 0; placed && i < count; ++i) {
        const Segment s{get_le64(entry, TCMU_REQ_IOV + i * TCMU_IOV_SIZE),
                        get_le64(entry, TCMU_REQ_IOV + i * TCMU_IOV_SIZE + 8)};
        // The running total is held to the area's size as well, so iovecs that overlap or repeat
        // cannot ask for a buffer larger than the area. As total never exceeds that size while the
        // loop goes on, the subtraction does not wrap.
        placed = inside(s.offset, s.length, area.size()) && s.length <= area.size() - total;
        total += s.length;
        segments.push_back(s);
    }
    size_t cdb_size = 0;
    if (placed) {
        const uint8_t operation = area[cdb_offset];
        // When eight bytes do not fit, 0 stands in for byte 7. A 7Fh command then gets a length of
        // 8, which fails the check below, and other operation codes do not use the byte.
        const uint8_t byte7 = inside(cdb_offset, 8, area.size()) ? area[cdb_offset + 7] : 0;
        cdb_size = cdb_length(operation, byte7);
        placed = inside(cdb_offset, cdb_size, area.size());
    }
    // Nothing has reached the handler yet, so a malformed entry costs one failed command and the
    // ring goes on with the next.
    if (!placed) {
        check_condition(answer, SENSE_INTERNAL_TARGET_FAILURE);
        write_answer(entry, answer, false, 0);
        return;
    }
    // A CDB over 16 bytes can only be a 7Fh one whose byte 7 is above 8, as the groups end at 16.
    if (bidi != 0 || cdb_size > LARGEST_CDB) {
        check_condition(answer, bidi != 0 ? SENSE_INVALID_FIELD_IN_CDB : SENSE_INVALID_OPCODE);
        write_answer(entry, answer, false, 0);
        return;
    }
    data.assign(size_t(total), 0);
    size_t at = 0;
    // Gathered whatever the direction, because the direction is known only once the handler
    // returns.
    for (const Segment& s : segments) {
        std::copy_n(area.begin() + ptrdiff_t(s.offset), size_t(s.length),
                    data.begin() + ptrdiff_t(at));
        at += size_t(s.length);
    }
    // The CDB is a view into the shared area and the data a view of the reused buffer, so a
    // handler must not keep either after it returns.
    const RingCommand command{uint16_t(get_le16(entry, TCMU_ENTRY_CMD_ID)),
                              Bytes(area.data() + cdb_offset, cdb_size), MutableBytes(data)};
    const DataDirection direction = handle(command, &answer);
    // Capped at the room the iovecs give, so a handler reporting more cannot make the scatter
    // below read past the buffer.
    const uint32_t moved = uint32_t(std::min<uint64_t>(answer.moved, total));
    if (direction == DataDirection::in) {
        size_t left = moved, from = 0;
        for (const Segment& s : segments) {
            // Fills the iovecs in order until the moved bytes run out. With two of 4096 bytes and
            // 5000 moved, the first gets 4096 and the second 904.
            const size_t part = std::min<size_t>(left, size_t(s.length));
            std::copy_n(data.begin() + ptrdiff_t(from), part, area.begin() + ptrdiff_t(s.offset));
            from += part;
            left -= part;
        }
    }
    write_answer(entry, answer, read_len && direction == DataDirection::in && moved < total, moved);
}

} // namespace

size_t cdb_length(uint8_t operation, uint8_t byte7) {
    // The eight fixed bytes plus the additional length: a byte 7 of 24 gives 32.
    if (operation == VARIABLE_LENGTH_CDB) return 8 + size_t(byte7);
    // 28h is in group 1 and gives 10 bytes; 88h is in group 4 and gives 16.
    return GROUP_LENGTH[operation >> 5];
}

bool tcmu_ring_usable(Bytes area, std::string* problem) {
    const unsigned version = get_le16(area, TCMU_MB_VERSION);
    const uint32_t offset = get_le32(area, TCMU_MB_CMDR_OFF);
    const uint32_t size = get_le32(area, TCMU_MB_CMDR_SIZE);
    if (area.size() < TCMU_MB_SIZE || version != TCMU_MAILBOX_VERSION_2) {
        *problem =
            lab_format("the mailbox's version is %u, not %u", version, TCMU_MAILBOX_VERSION_2);
        return false;
    }
    // The ring may not overlap the mailbox, and must have room for one answered entry of 112
    // bytes. That minimum also keeps the size from being zero where the tail is wrapped by it.
    if (offset < TCMU_MB_SIZE || size < TCMU_ENTRY_MIN || !inside(offset, size, area.size())) {
        *problem = lab_format("the command ring (offset %u, %u bytes) is not inside the %zu "
                              "bytes mapped",
                              unsigned(offset), unsigned(size), area.size());
        return false;
    }
    return true;
}

RingServed serve_tcmu_ring(MutableBytes area, const RingHandler& handle) {
    RingServed served;
    if (!tcmu_ring_usable(area, &served.problem)) return served;
    const uint32_t ring_offset = get_le32(area, TCMU_MB_CMDR_OFF);
    const uint32_t ring_size = get_le32(area, TCMU_MB_CMDR_SIZE);
    const bool read_len = (get_le16(area, TCMU_MB_FLAGS) & TCMU_FLAG_CAP_READ_LEN) != 0;
    const MutableBytes ring = area.subspan(ring_offset, ring_size);
    // Kept across entries so that its allocation is reused.
    std::vector<uint8_t> data;
    for (;;) {
        // Read again on each pass, so entries queued while earlier ones are served are taken in
        // the same call.
        const uint32_t head = get_le32(area, TCMU_MB_CMD_HEAD);
        std::atomic_thread_fence(std::memory_order_acquire); // the entries before the head
        uint32_t tail = get_le32(area, TCMU_MB_CMD_TAIL);
        if (tail == head) break;
        const uint32_t len_op = get_le32(ring, tail);
        // Lengths are multiples of 8, which leaves the low three bits for the operation: 71h is a
        // command of 112 bytes.
        const uint32_t length = len_op & ~TCMU_OP_MASK_BITS;
        const unsigned operation = len_op & TCMU_OP_MASK_BITS;
        if (tail >= ring_size || length == 0 || length > ring_size - tail ||
            (operation == TCMU_OPERATION_CMD && length < TCMU_ENTRY_MIN)) {
            // The tail stays at this entry, so a later call meets it again; entries still counts
            // those served before it.
            served.problem = lab_format("the ring's entry at %u has a length of %u bytes, "
                                        "outside the ring of %u",
                                        unsigned(tail), unsigned(length), unsigned(ring_size));
            return served;
        }
        const MutableBytes entry = ring.subspan(tail, length);
        if (operation == TCMU_OPERATION_CMD)
            serve_command(area, entry, read_len, data, handle);
        else if (operation != TCMU_OPERATION_PAD)
            put_u8(entry, TCMU_ENTRY_UFLAGS,
                   get_u8(entry, TCMU_ENTRY_UFLAGS) | TCMU_UFLAG_UNKNOWN_OPERATION);
        // Wraps at the ring's end: in a ring of 65536 bytes, a 112-byte entry at 65424 brings the
        // tail back to 0.
        tail = (tail + length) % ring_size;
        std::atomic_thread_fence(std::memory_order_release); // the answer before the tail
        put_le32(area, TCMU_MB_CMD_TAIL, tail);
        ++served.entries;
    }
    return served;
}
