// A disk's and the tape's answers to SCSI commands: TEST UNIT READY, INQUIRY (standard data
// and the pages 00h, 80h and 83h), REPORT LUNS, REQUEST SENSE, READ CAPACITY, MODE SENSE, READ
// and WRITE (6) and (10), VERIFY(10), SYNCHRONIZE CACHE, READ and WRITE BUFFER, over the
// disk's backing file and buffer.
#include "lab_disk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// MODE SENSE(6): the header, the block descriptor and the caching page.
constexpr size_t MODE_HEADER_SIZE = 4;
constexpr size_t MODE_BLOCK_DESCRIPTOR_SIZE = 8;
constexpr uint8_t PAGE_CACHING = 0x08;
constexpr uint8_t PAGE_ALL = 0x3F;
constexpr uint8_t CACHING_PAGE_LENGTH = 0x12; // the bytes after the page's byte 1
constexpr size_t CACHING_PAGE_SIZE = 2 + CACHING_PAGE_LENGTH;
constexpr size_t MODE_DATA_SIZE = MODE_HEADER_SIZE + MODE_BLOCK_DESCRIPTOR_SIZE + CACHING_PAGE_SIZE;

// READ BUFFER and WRITE BUFFER modes.
constexpr uint8_t BUFFER_MODE_DATA = 0x02;
constexpr uint8_t BUFFER_MODE_DESCRIPTOR = 0x03;
constexpr size_t BUFFER_DESCRIPTOR_SIZE = 4;

// INQUIRY's vital product data pages: the supported pages, the unit serial number and the
// device identification, the last holding one NAA designator of 8 bytes.
constexpr uint8_t VPD_SUPPORTED_PAGES = 0x00;
constexpr uint8_t VPD_UNIT_SERIAL_NUMBER = 0x80;
constexpr uint8_t VPD_DEVICE_IDENTIFICATION = 0x83;
constexpr uint8_t VPD_PAGES[] = {VPD_SUPPORTED_PAGES, VPD_UNIT_SERIAL_NUMBER,
                                 VPD_DEVICE_IDENTIFICATION};
constexpr size_t VPD_HEADER_SIZE = 4;
constexpr size_t NAA_LENGTH = 8;
constexpr size_t DESIGNATOR_HEADER_SIZE = 4;
constexpr size_t VPD_MAX_SIZE = 32; // room for the largest page
// The NAA designator's company ID: 02514Ch, a locally administered one (bit 1 of its first
// byte set), which the IEEE never assigns to a company.
constexpr uint64_t NAA_COMPANY_ID = 0x02514C;
constexpr uint64_t NAA_IEEE_REGISTERED = 5;

// REPORT LUNS: the 8-byte header and one 8-byte entry; SELECT REPORT 01h asks for the
// well-known logical units alone, which the lab has none of.
constexpr size_t REPORT_LUNS_HEADER_SIZE = 8;
constexpr size_t LUN_ENTRY_SIZE = 8;
constexpr uint32_t REPORT_LUNS_MIN_ALLOCATION = 16;
constexpr unsigned SELECT_WELL_KNOWN = 0x01;
constexpr unsigned SELECT_LAST = 0x02;

// VERIFY(10) compares the data with the blocks this many bytes at a time.
constexpr uint32_t COMPARE_CHUNK = 65536;

using Direction = DataDirection;

// One command at its device.
struct Request {
    LabContext& ctx;
    const Unit& unit;
    const Device& device;
    DeviceState& state;
    Bytes cdb;           // CdbLength bytes; a byte past them reads as zero
    Direction direction; // the request's; none when DataTransferLength is 0
    uint32_t length;     // DataTransferLength asked
    uint8_t* data;       // DataBuffer: `length` bytes, never more
    const DeviceCommand& command;
    DeviceAnswer& answer;
    DiskIo& io;
};

void invalid_field(Request& q) {
    check_condition(q.answer, SENSE_INVALID_FIELD_IN_CDB);
}

bool direction_ok(Request& q, Direction own) {
    return direction_ok(q.answer, q.command, own);
}

// Fires the first pending fault of the device's address of kind `kind` that `matches`.
bool take_data_fault(Request& q, Fault::DeviceFault kind, const FaultMatch& matches, Fault* fired) {
    if (q.unit.faulted == nullptr) return false;
    const DeviceAddress at = *q.unit.faulted;
    return take_fault(
        q.ctx, [&](const Fault& f) { return fault_at(f, at) && f.device == kind && matches(f); },
        fired);
}

// The bytes the data phase moves when the command would move `wanted`: no more than the
// request's DataTransferLength, nor than a short fault allows.
uint32_t data_phase(Request& q, uint64_t wanted) {
    uint32_t moved = uint32_t(std::min<uint64_t>(wanted, q.length));
    Fault fired;
    if (moved > 0 &&
        take_data_fault(
            q, Fault::DeviceFault::short_data, [](const Fault&) { return true; }, &fired))
        moved = std::min(moved, fired.bytes);
    return moved;
}

// Data in from the lab's own bytes.
void give(Request& q, Bytes response) {
    const uint32_t moved = data_phase(q, response.size());
    if (moved > 0) std::memcpy(q.data, response.data(), moved);
    q.answer.moved = moved;
}

// Opens a regular file of the lab's disks/ for reading and writing (made when missing, with
// disks/), making it `size` bytes (sparse) when it is shorter; in a durable lab every write
// reaches stable storage before it returns. A file longer than that keeps its bytes.
LabError open_sized(const LabContext& ctx, const std::string& name, uint64_t size, LabFile* file) {
    LabFile opened;
    if (LabError failure = ctx.dir.open_file(name, LabOpen::update, ctx.durable, &opened))
        return failure;
    uint64_t had = 0;
    if (!lab_file_size(opened, &had) ||
        (had < size && (!make_lab_file_sparse(opened) || !set_lab_file_size(opened, size)))) {
        const int error = errno;
        return lab_failure(error,
                           lab_format("qusk lab: cannot make %s %llu bytes long: %s",
                                      ctx.dir.path(name).c_str(),
                                      static_cast<unsigned long long>(size), std::strerror(error)));
    }
    *file = std::move(opened);
    return {};
}

// A host file the lab could not read or write: the device reports a medium error.
void file_error(Request& q, const std::string& name, bool write, int error) {
    q.ctx.notes.add(
        lab_system_failure(error, write ? "write" : "read", q.ctx.dir.path(name)).message);
    check_condition(q.answer, write ? SENSE_WRITE_ERROR : SENSE_READ_ERROR);
}

// The unit's number in its serial number and NAA designator: five hex digits K A B T L, K 1
// for a device on an adapter and 2 for a disk behind a controller (B its channel, L 0; the
// only units no device fault reaches), then its adapter, bus, target and LUN, which the
// description's ranges keep to one digit each.
uint32_t unit_number(const Unit& unit) {
    const Device& d = unit.device;
    const uint32_t kind = unit.faulted != nullptr ? 1 : 2;
    return kind << 16 | d.adapter << 12 | d.bus << 8 | d.target << 4 | d.lun;
}

// A vital product data page into `out` (VPD_MAX_SIZE bytes): its size, 0 for a page the
// device does not have.
size_t vital_product_data(const Unit& unit, unsigned page, MutableBytes out) {
    put_u8(out, 0, unit.device.type == DeviceType::tape ? 1 : 0); // qualifier 0, device type
    put_u8(out, 1, page);
    size_t length = 0; // the page length: the bytes after the header
    switch (page) {
    case VPD_SUPPORTED_PAGES:
        for (const uint8_t p : VPD_PAGES) put_u8(out, VPD_HEADER_SIZE + length++, p);
        break;
    case VPD_UNIT_SERIAL_NUMBER:
        for (const char c : lab_format("QLAB%05X", unsigned(unit_number(unit))))
            put_u8(out, VPD_HEADER_SIZE + length++, uint8_t(c));
        break;
    case VPD_DEVICE_IDENTIFICATION: {
        // One designator: code set 1 (binary), association 0 (the logical unit), designator
        // type 3 (NAA); the NAA 5 identifier of the company ID and the unit's number.
        const size_t d = VPD_HEADER_SIZE;
        put_u8(out, d, 0x01);
        put_u8(out, d + 1, 0x03);
        put_u8(out, d + 3, NAA_LENGTH);
        const uint64_t naa = NAA_IEEE_REGISTERED << 60 | NAA_COMPANY_ID << 36 | unit_number(unit);
        put_be32(out, d + DESIGNATOR_HEADER_SIZE, uint32_t(naa >> 32));
        put_be32(out, d + DESIGNATOR_HEADER_SIZE + 4, uint32_t(naa));
        length = DESIGNATOR_HEADER_SIZE + NAA_LENGTH;
        break;
    }
    default:
        return 0;
    }
    put_be16(out, 2, unsigned(length));
    return VPD_HEADER_SIZE + length;
}

// INQUIRY: the standard data, or with EVPD a vital product data page; CMDDT, a page code
// without EVPD and a page the device does not have are refused.
void inquiry(Request& q) {
    const unsigned flags = get_u8(q.cdb, 1);
    const unsigned page = get_u8(q.cdb, 2);
    const bool evpd = (flags & 0x01) != 0;
    if ((flags & 0x02) != 0 || (!evpd && page != 0)) return invalid_field(q);
    uint8_t data[std::max(STANDARD_INQUIRY_SIZE, VPD_MAX_SIZE)] = {};
    size_t size = STANDARD_INQUIRY_SIZE;
    if (evpd)
        size = vital_product_data(q.unit, page, MutableBytes(data, VPD_MAX_SIZE));
    else
        write_standard_inquiry(q.device, MutableBytes(data, STANDARD_INQUIRY_SIZE));
    if (size == 0) return invalid_field(q);
    if (!direction_ok(q, Direction::in)) return;
    const size_t allocation = get_be16(q.cdb, 3);
    give(q, Bytes(data, std::min(allocation, size)));
}

// REPORT LUNS: the device's own LUN in peripheral device addressing (byte 1 of its entry),
// for SELECT REPORT 00h and 02h; 01h (the well-known logical units) lists none. An allocation
// length below 16 is refused, as SPC-2 requires and SPC-3 allows.
void report_luns(Request& q) {
    const unsigned select = get_u8(q.cdb, 2);
    const uint32_t allocation = get_be32(q.cdb, 6);
    if (select > SELECT_LAST || allocation < REPORT_LUNS_MIN_ALLOCATION) return invalid_field(q);
    if (!direction_ok(q, Direction::in)) return;
    uint8_t data[REPORT_LUNS_HEADER_SIZE + LUN_ENTRY_SIZE] = {};
    size_t size = REPORT_LUNS_HEADER_SIZE;
    if (select != SELECT_WELL_KNOWN) {
        put_u8(data, size + 1, q.device.lun);
        size += LUN_ENTRY_SIZE;
    }
    put_be32(data, 0, uint32_t(size - REPORT_LUNS_HEADER_SIZE)); // the LUN list length
    give(q, Bytes(data, size)); // the allocation length, 16 at least, holds it all
}

// REQUEST SENSE: the device's last sense, or NO SENSE; reporting it clears it. Fixed format
// only (DESC 0).
void request_sense(Request& q) {
    if ((get_u8(q.cdb, 1) & 0x01) != 0) return invalid_field(q);
    if (!direction_ok(q, Direction::in)) return;
    uint8_t data[LAB_MAX_SENSE];
    size_t n = FIXED_SENSE_BYTES;
    fixed_sense(SENSE_NONE, MutableBytes(data, n));
    DeviceState& s = q.state;
    if (s.sense_length > 0) {
        n = s.sense_length;
        std::memcpy(data, s.sense, n);
    }
    s.sense_length = 0;
    const size_t allocation = get_u8(q.cdb, 4);
    give(q, Bytes(data, std::min(allocation, n)));
}

// READ CAPACITY(10): the last LBA and the block length. The LBA field must be 0 unless PMI.
void read_capacity(Request& q) {
    if ((get_u8(q.cdb, 8) & 0x01) == 0 && get_be32(q.cdb, 2) != 0) return invalid_field(q);
    if (!direction_ok(q, Direction::in)) return;
    uint8_t data[8];
    put_be32(data, 0, uint32_t(q.device.blocks - 1)); // blocks <= 2^32
    put_be32(data, 4, LAB_BLOCK_SIZE);
    give(q, data);
}

// MODE SENSE(6): header, block descriptor (unless DBD), and the caching page, for page 08h
// or 3Fh (all pages). Every page control value answers the same page: nothing in it can be
// changed or saved, and every parameter is 0 (the write cache is off: writes go through).
void mode_sense(Request& q) {
    const bool dbd = (get_u8(q.cdb, 1) & 0x08) != 0;
    const unsigned page = get_u8(q.cdb, 2) & 0x3F;
    const unsigned subpage = get_u8(q.cdb, 3);
    const bool known = (page == PAGE_CACHING && subpage == 0) ||
                       (page == PAGE_ALL && (subpage == 0 || subpage == 0xFF));
    if (!known) return invalid_field(q);
    if (!direction_ok(q, Direction::in)) return;
    uint8_t data[MODE_DATA_SIZE] = {};
    size_t size = MODE_HEADER_SIZE;
    if (!dbd) {
        // Short LBA block descriptor: the number of blocks (FFFFFFFFh when it does not fit),
        // a reserved byte, the block length in 3 bytes.
        put_u8(data, 3, MODE_BLOCK_DESCRIPTOR_SIZE);
        put_be32(data, size, uint32_t(std::min<uint64_t>(q.device.blocks, 0xFFFFFFFF)));
        put_u8(data, size + 5, LAB_BLOCK_SIZE >> 16 & 0xFF);
        put_be16(data, size + 6, LAB_BLOCK_SIZE & 0xFFFF);
        size += MODE_BLOCK_DESCRIPTOR_SIZE;
    }
    put_u8(data, size, PAGE_CACHING);
    put_u8(data, size + 1, CACHING_PAGE_LENGTH);
    size += CACHING_PAGE_SIZE;
    put_u8(data, 0, unsigned(size - 1)); // mode data length: the bytes after byte 0
    const size_t allocation = get_u8(q.cdb, 4);
    give(q, Bytes(data, std::min(allocation, size)));
}

bool range_ok(Request& q, uint64_t lba, uint64_t count) {
    if (lba < q.device.blocks && lba + count <= q.device.blocks) return true;
    check_condition(q.answer, SENSE_LBA_OUT_OF_RANGE);
    return false;
}

// READ and WRITE, (6) and (10): straight between the backing file and the caller's buffer.
void read_write(Request& q, bool write, uint32_t lba, uint32_t count) {
    if (!direction_ok(q, write ? Direction::out : Direction::in)) return;
    if (!range_ok(q, lba, count)) return;
    const uint64_t bytes = uint64_t(count) * LAB_BLOCK_SIZE;
    if (write && q.length < bytes) return invalid_field(q); // less data than the blocks need
    uint64_t wanted = bytes;
    bool medium = false;
    uint32_t bad = 0;
    Fault fired;
    if (count > 0 &&
        take_data_fault(
            q, Fault::DeviceFault::medium,
            [&](const Fault& f) { return f.first <= lba + uint64_t(count) - 1 && f.last >= lba; },
            &fired)) {
        medium = true;
        bad = std::max(lba, fired.first);
        wanted = uint64_t(bad - lba) * LAB_BLOCK_SIZE; // the blocks before the bad one
    }
    const uint32_t moved = data_phase(q, wanted);
    const uint64_t offset = uint64_t(lba) * LAB_BLOCK_SIZE;
    const bool ok = write ? write_at(q.state.disk, q.data, moved, offset)
                          : read_at(q.state.disk, q.data, moved, offset);
    if (!ok) return file_error(q, q.unit.image, write, errno);
    if (medium) check_condition_at(q.answer, write ? SENSE_WRITE_ERROR : SENSE_READ_ERROR, bad);
    q.answer.moved = moved;
    q.io = DiskIo{true, write, lba, moved, medium, bad};
}

// Compares the first `n` bytes of the request's data with the blocks from `lba` on; the
// first block that differs goes to `*differs`, its LBA to `*at`. False, errno set, when the
// backing file cannot be read.
bool compare_blocks(Request& q, uint32_t lba, uint32_t n, bool* differs, uint32_t* at) {
    std::vector<uint8_t> blocks(std::min(n, COMPARE_CHUNK));
    for (uint32_t done = 0; done < n;) {
        const uint32_t part = std::min(n - done, COMPARE_CHUNK);
        if (!read_at(q.state.disk, blocks.data(), part, uint64_t(lba) * LAB_BLOCK_SIZE + done))
            return false;
        const auto end = blocks.begin() + std::ptrdiff_t(part);
        const auto differing = std::mismatch(blocks.begin(), end, q.data + done).first;
        if (differing != end) {
            *differs = true;
            *at = lba + uint32_t((done + uint32_t(differing - blocks.begin())) / LAB_BLOCK_SIZE);
            return true;
        }
        done += part;
    }
    return true;
}

// VERIFY(10): the range of blocks, LBA bytes 2-5, count bytes 7-8 (0: none), checked without
// a data phase (BYTCHK 0); with BYTCHK 1 the data sent, the blocks' worth, compared with
// them, the first block that differs answering MISCOMPARE with its LBA. A medium fault over
// the blocks up to that one answers as a READ's does, the data of the blocks before the bad
// one taken. VRPROTECT other than 0 (the lab keeps no protection information) and BYTCHK 10b
// or 11b are refused.
void verify(Request& q) {
    const unsigned flags = get_u8(q.cdb, 1);
    const unsigned bytchk = flags >> 1 & 0x03;
    if ((flags & 0xE0) != 0 || bytchk > 1) return invalid_field(q);
    const bool compare = bytchk == 1;
    const uint32_t lba = get_be32(q.cdb, 2);
    const unsigned count = get_be16(q.cdb, 7);
    if (compare && !direction_ok(q, Direction::out)) return;
    if (!range_ok(q, lba, count)) return;
    const uint64_t bytes = uint64_t(count) * LAB_BLOCK_SIZE;
    if (compare && q.length < bytes) return invalid_field(q); // less data than the blocks
    const uint32_t moved = compare ? data_phase(q, bytes) : 0;
    bool differs = false;
    uint32_t at = 0;
    if (moved > 0 && !compare_blocks(q, lba, moved, &differs, &at))
        return file_error(q, q.unit.image, false, errno);
    const uint64_t last = differs ? at : lba + uint64_t(count) - 1;
    Fault fired;
    if (count > 0 &&
        take_data_fault(
            q, Fault::DeviceFault::medium,
            [&](const Fault& f) { return f.first <= last && f.last >= lba; }, &fired)) {
        const uint32_t bad = std::max(lba, fired.first);
        check_condition_at(q.answer, SENSE_READ_ERROR, bad);
        q.answer.moved = uint32_t(std::min<uint64_t>(moved, uint64_t(bad - lba) * LAB_BLOCK_SIZE));
        return;
    }
    if (differs) return check_condition_at(q.answer, SENSE_MISCOMPARE, at);
    q.answer.moved = moved;
}

void read_write_6(Request& q, bool write) {
    const uint32_t lba = (get_u8(q.cdb, 1) & 0x1F) << 16 | get_be16(q.cdb, 2);
    const unsigned length = get_u8(q.cdb, 4);
    read_write(q, write, lba, length == 0 ? 256 : length); // 0 means 256 blocks
}

void read_write_10(Request& q, bool write) {
    read_write(q, write, get_be32(q.cdb, 2), get_be16(q.cdb, 7));
}

// SYNCHRONIZE CACHE(10): the backing file to stable storage. A count of 0 means to the end.
void synchronize_cache(Request& q) {
    const uint32_t lba = get_be32(q.cdb, 2);
    const unsigned count = get_be16(q.cdb, 7);
    if (!range_ok(q, lba, count)) return;
    if (!flush_lab_file(q.state.disk)) file_error(q, q.unit.image, true, errno);
}

// Opens the device's buffer at its first use.
LabError open_buffer(Request& q) {
    if (q.state.buffer.is_open()) return {};
    return open_sized(q.ctx, q.unit.buffer, LAB_BUFFER_SIZE, &q.state.buffer);
}

// READ BUFFER: data mode (buffer 0, from the offset) and the descriptor mode.
LabError read_buffer(Request& q) {
    const unsigned mode = get_u8(q.cdb, 1) & 0x1F;
    const unsigned id = get_u8(q.cdb, 2);
    const uint32_t offset = get_u8(q.cdb, 3) << 16 | get_be16(q.cdb, 4);
    const uint32_t allocation = get_u8(q.cdb, 6) << 16 | get_be16(q.cdb, 7);
    if (mode == BUFFER_MODE_DESCRIPTOR) {
        if (!direction_ok(q, Direction::in)) return {};
        // Offset boundary 0 (any byte), the capacity in 3 bytes; all zero for a buffer ID
        // that has no buffer.
        uint8_t data[BUFFER_DESCRIPTOR_SIZE] = {};
        if (id == 0) {
            put_u8(data, 1, LAB_BUFFER_SIZE >> 16 & 0xFF);
            put_be16(data, 2, LAB_BUFFER_SIZE & 0xFFFF);
        }
        give(q, Bytes(data, std::min<size_t>(allocation, sizeof data)));
        return {};
    }
    if (mode != BUFFER_MODE_DATA || id != 0 || offset >= LAB_BUFFER_SIZE) {
        invalid_field(q);
        return {};
    }
    if (!direction_ok(q, Direction::in)) return {};
    if (LabError failure = open_buffer(q)) return failure;
    const uint32_t moved = data_phase(q, std::min<uint64_t>(allocation, LAB_BUFFER_SIZE - offset));
    if (!read_at(q.state.buffer, q.data, moved, offset)) {
        file_error(q, q.unit.buffer, false, errno);
        return {};
    }
    q.answer.moved = moved;
    return {};
}

// WRITE BUFFER: data mode only, within the buffer.
LabError write_buffer(Request& q) {
    const unsigned mode = get_u8(q.cdb, 1) & 0x1F;
    const unsigned id = get_u8(q.cdb, 2);
    const uint32_t offset = get_u8(q.cdb, 3) << 16 | get_be16(q.cdb, 4);
    const uint32_t length = get_u8(q.cdb, 6) << 16 | get_be16(q.cdb, 7);
    if (mode != BUFFER_MODE_DATA || id != 0 || uint64_t(offset) + length > LAB_BUFFER_SIZE) {
        invalid_field(q);
        return {};
    }
    if (!direction_ok(q, Direction::out)) return {};
    if (q.length < length) {
        invalid_field(q);
        return {};
    }
    if (LabError failure = open_buffer(q)) return failure;
    const uint32_t moved = data_phase(q, length);
    if (!write_at(q.state.buffer, q.data, moved, offset)) {
        file_error(q, q.unit.buffer, true, errno);
        return {};
    }
    q.answer.moved = moved;
    return {};
}

} // namespace

LabError open_backing_file(LabContext& ctx, const Unit& unit, DeviceState& state) {
    if (state.disk.is_open() || unit.image.empty()) return {}; // a system drive has none
    return open_sized(ctx, unit.image, unit.device.blocks * LAB_BLOCK_SIZE, &state.disk);
}

LabError unit_command(LabContext& ctx, const Unit& unit, DeviceState& state,
                      const DeviceCommand& command, DeviceAnswer* answer, DiskIo* io) {
    Request q{
        ctx,          unit,    unit.device, state, command.cdb, command.direction, command.length,
        command.data, command, *answer,     *io};
    if (unit.device.type != DeviceType::tape)
        if (LabError failure = open_backing_file(ctx, unit, state)) return failure;
    const unsigned opcode = get_u8(q.cdb, 0);
    if (unit.device.type == DeviceType::tape) {
        switch (opcode) {
        case OP_TEST_UNIT_READY:
        case OP_REWIND:
            return {};
        case OP_INQUIRY:
            inquiry(q);
            return {};
        case OP_REPORT_LUNS:
            report_luns(q);
            return {};
        default:
            check_condition(q.answer, SENSE_INVALID_OPCODE);
            return {};
        }
    }
    // Disks and system drives.
    switch (opcode) {
    case OP_TEST_UNIT_READY:
    case OP_START_STOP_UNIT:
        return {};
    case OP_REQUEST_SENSE:
        request_sense(q);
        return {};
    case OP_INQUIRY:
        inquiry(q);
        return {};
    case OP_REPORT_LUNS:
        report_luns(q);
        return {};
    case OP_MODE_SENSE_6:
        mode_sense(q);
        return {};
    case OP_READ_CAPACITY_10:
        read_capacity(q);
        return {};
    case OP_READ_6:
    case OP_WRITE_6:
        read_write_6(q, opcode == OP_WRITE_6);
        return {};
    case OP_READ_10:
    case OP_WRITE_10:
        read_write_10(q, opcode == OP_WRITE_10);
        return {};
    case OP_VERIFY_10:
        verify(q);
        return {};
    case OP_SYNCHRONIZE_CACHE_10:
        synchronize_cache(q);
        return {};
    case OP_READ_BUFFER:
        return read_buffer(q);
    case OP_WRITE_BUFFER:
        return write_buffer(q);
    default:
        check_condition(q.answer, SENSE_INVALID_OPCODE);
        return {};
    }
}

void keep_sense(DeviceState& state, const DeviceAnswer& answer) {
    if (answer.status != SCSI_CHECK_CONDITION) return;
    std::memcpy(state.sense, answer.sense, answer.sense_length);
    state.sense_length = answer.sense_length;
}
