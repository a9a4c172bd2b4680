// The command ring of a TCMU device (the kernel's userspace SCSI backstore,
// linux/target_core_user.h): the mailbox at the start of the area the device maps, the
// entries between its tail and its head, and the answer written back into each entry. The
// area is read and written through the byte helpers; the caller maps it and tells the kernel
// when entries were served.
#pragma once

#include "bytes.h"
#include "scsi_answer.h"
#include "scsi_codes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The mailbox (struct tcmu_mailbox), in the host's byte order, little-endian here.
constexpr size_t TCMU_MB_VERSION = 0;   // u16, 2
constexpr size_t TCMU_MB_FLAGS = 2;     // u16
constexpr size_t TCMU_MB_CMDR_OFF = 4;  // u32: the ring's offset in the area
constexpr size_t TCMU_MB_CMDR_SIZE = 8; // u32: the ring's size
constexpr size_t TCMU_MB_CMD_HEAD = 12; // u32: the kernel's end, an offset in the ring
constexpr size_t TCMU_MB_CMD_TAIL = 64; // u32: ours, on a cache line of its own
constexpr size_t TCMU_MB_SIZE = 68;
constexpr unsigned TCMU_MAILBOX_VERSION_2 = 2;
constexpr unsigned TCMU_FLAG_CAP_READ_LEN = 1u << 1; // the kernel takes a read's length

// An entry (struct tcmu_cmd_entry): the header, then the request, which the answer overwrites.
// The entry is packed, the request inside it is not: its u64 fields and iovecs lie on 8 bytes.
constexpr size_t TCMU_ENTRY_LEN_OP = 0;  // u32: length (a multiple of 8) | operation
constexpr size_t TCMU_ENTRY_CMD_ID = 4;  // u16
constexpr size_t TCMU_ENTRY_UFLAGS = 7;  // u8: ours
constexpr size_t TCMU_REQ_IOV_CNT = 8;   // u32
constexpr size_t TCMU_REQ_IOV_BIDI = 12; // u32
constexpr size_t TCMU_REQ_CDB_OFF = 24;  // u64: the CDB's offset in the area
constexpr size_t TCMU_REQ_IOV = 48;      // struct iovec[]: offset u64 and length u64
constexpr size_t TCMU_IOV_SIZE = 16;
constexpr size_t TCMU_RSP_STATUS = 8;    // u8
constexpr size_t TCMU_RSP_READ_LEN = 12; // u32
constexpr size_t TCMU_RSP_SENSE = 16;    // 96 bytes
constexpr size_t TCMU_SENSE_SIZE = 96;
constexpr size_t TCMU_ENTRY_MIN = TCMU_RSP_SENSE + TCMU_SENSE_SIZE;
constexpr uint32_t TCMU_OP_MASK_BITS = 0x7;
constexpr unsigned TCMU_OPERATION_PAD = 0, TCMU_OPERATION_CMD = 1;
constexpr unsigned TCMU_UFLAG_UNKNOWN_OPERATION = 0x1, TCMU_UFLAG_READ_LENGTH = 0x2;

// One command of the ring: its CDB (as long as its operation code's group says, 16 bytes at
// most) and its data phase gathered from the entry's iovecs into one buffer (what the kernel
// put there for data out).
struct RingCommand {
    uint16_t id = 0;
    Bytes cdb;
    MutableBytes data;
};

// Answers one command: the answer's status, sense and moved bytes, and the direction its
// data phase went (data in is scattered back over the iovecs).
using RingHandler = std::function<DataDirection(const RingCommand&, DeviceAnswer*)>;

// Whether `area` holds a mailbox the ring code can serve: version 2, the ring inside the area
// after the mailbox. False with the problem in `*problem`.
bool tcmu_ring_usable(Bytes area, std::string* problem);

// What serve_tcmu_ring did: the entries it took (commands and PAD and unknown entries), and
// the problem that stopped it at an entry it could not read (its length outside the ring).
struct RingServed {
    size_t entries = 0;
    std::string problem;
};

// Serves the entries from the mailbox's tail to its head: a command is handed to `handle`
// and its answer written into the entry (status, sense, a short read's length when the kernel
// takes it); a PAD entry is stepped over; an entry of another operation is marked unknown.
// A command whose CDB or iovecs lie outside the area, or that has a bidirectional data phase,
// is answered by the ring itself (HARDWARE ERROR, INTERNAL TARGET FAILURE, or ILLEGAL
// REQUEST, INVALID FIELD IN CDB). The tail moves past each entry once it is answered.
RingServed serve_tcmu_ring(MutableBytes area, const RingHandler& handle);

// The length of a CDB by its operation code's group (6, 10, 12 or 16 bytes; 7Fh's variable
// length from its byte 7).
size_t cdb_length(uint8_t operation, uint8_t byte7);
