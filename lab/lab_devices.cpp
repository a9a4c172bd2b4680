// The lab's devices: the disks, system drives and tapes answering the pass-through request,
// their backing files and buffers, fixed-format sense, the device faults and the trace.
#include "lab_devices.h"

#include "controller_firmware.h"
#include "lab.h"
#include "scsi_records.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// SCSI status bytes.
constexpr uint8_t STATUS_CHECK_CONDITION = 0x02;
constexpr uint8_t STATUS_BUSY = 0x08;

// Sense keys, and the additional sense code and qualifier of each refusal.
constexpr uint8_t KEY_NO_SENSE = 0x00;
constexpr uint8_t KEY_MEDIUM_ERROR = 0x03;
constexpr uint8_t KEY_ILLEGAL_REQUEST = 0x05;
constexpr uint8_t KEY_UNIT_ATTENTION = 0x06;
constexpr uint8_t SENSE_ILI = 0x20; // byte 2, bit 5: incorrect length

struct SenseCode {
    uint8_t asc, ascq;
};
constexpr SenseCode NO_ADDITIONAL_SENSE{0x00, 0x00};
constexpr SenseCode WRITE_ERROR{0x0C, 0x00};
constexpr SenseCode UNRECOVERED_READ_ERROR{0x11, 0x00};
constexpr SenseCode INVALID_COMMAND_OPERATION_CODE{0x20, 0x00};
constexpr SenseCode LBA_OUT_OF_RANGE{0x21, 0x00};
constexpr SenseCode INVALID_FIELD_IN_CDB{0x24, 0x00};
constexpr SenseCode POWER_ON_OR_RESET{0x29, 0x00};

// Fixed-format sense data, 32 bytes (firmware_check builds it); the fields the devices set
// beyond key, ASC and ASCQ.
constexpr size_t SENSE_SIZE = 32;
constexpr size_t SENSE_RESPONSE_CODE = 0; // 70h: current error, fixed format; 80h: VALID
constexpr size_t SENSE_KEY = 2;           // bits 0-3; bit 5 ILI
constexpr size_t SENSE_INFORMATION = 3;   // be32, meaningful with VALID
constexpr uint8_t SENSE_VALID = 0x80;
static_assert(SENSE_SIZE <= LAB_MAX_SENSE);

// Operation codes the devices answer.
constexpr uint8_t OP_TEST_UNIT_READY = 0x00;
constexpr uint8_t OP_REWIND = 0x01;
constexpr uint8_t OP_REQUEST_SENSE = 0x03;
constexpr uint8_t OP_READ_6 = 0x08;
constexpr uint8_t OP_WRITE_6 = 0x0A;
constexpr uint8_t OP_INQUIRY = 0x12;
constexpr uint8_t OP_MODE_SENSE_6 = 0x1A;
constexpr uint8_t OP_START_STOP_UNIT = 0x1B;
constexpr uint8_t OP_READ_CAPACITY_10 = 0x25;
constexpr uint8_t OP_READ_10 = 0x28;
constexpr uint8_t OP_WRITE_10 = 0x2A;
constexpr uint8_t OP_SYNCHRONIZE_CACHE_10 = 0x35;
constexpr uint8_t OP_WRITE_BUFFER = 0x3B;
constexpr uint8_t OP_READ_BUFFER = 0x3C;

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

constexpr size_t TRACE_BLOCK_SIZE = 64 * 1024; // trace lines written at a time

using Direction = DataDirection;

struct Address {
    unsigned adapter, bus, target, lun;
};

// What the device answers: status, sense and the bytes it moved.
using Answer = DeviceAnswer;

// The address of the disks behind the RAID controller: no device fault names it.
constexpr Address BEHIND_THE_CONTROLLER{~0u, 0, 0, 0};

// One pass-through request at its device.
struct Request {
    LabSession& session;
    Address address;
    const Device& device;
    DeviceState& state;
    Bytes cdb;           // CdbLength bytes; a byte past them reads as zero
    Direction direction; // the request's; none when DataTransferLength is 0
    uint32_t length;     // DataTransferLength asked
    uint8_t* data;       // DataBuffer: `length` bytes, never more
    Answer answer;
    const ChannelFiles* files = nullptr; // a disk behind the controller: its own files
};

// The device's backing file and buffer, in the lab, and their paths for messages.
std::string image_name(const Request& q) {
    return q.files != nullptr ? q.files->image : disk_name(q.device);
}
std::string buffer_name(const Request& q) {
    return q.files != nullptr ? q.files->buffer : disk_buffer_name(q.device);
}
std::string image_file(const Request& q) {
    return lab_file(q.session.dir, image_name(q));
}
std::string buffer_file(const Request& q) {
    return lab_file(q.session.dir, buffer_name(q));
}

bool at(const Fault& f, const Address& a) {
    return f.kind == Fault::Kind::device && f.adapter == a.adapter && f.bus == a.bus &&
           f.target == a.target && f.lun == a.lun;
}

bool faults_pending(const Request& q) {
    return !q.session.lab.faults.empty();
}

// CHECK CONDITION with fixed-format sense; with `valid`, the information field holds
// `information`.
void check(Answer& a, uint8_t key, SenseCode code, bool valid = false, uint32_t information = 0) {
    firmware_check(a, FirmwareSense{key, code.asc, code.ascq});
    if (!valid) return;
    const MutableBytes s(a.sense, SENSE_SIZE);
    put_u8(s, SENSE_RESPONSE_CODE, get_u8(s, SENSE_RESPONSE_CODE) | SENSE_VALID);
    put_be32(s, SENSE_INFORMATION, information);
}

void invalid_field(Request& q) {
    check(q.answer, KEY_ILLEGAL_REQUEST, INVALID_FIELD_IN_CDB);
}

// A request whose data direction is not the command's own is refused.
bool direction_ok(Request& q, Direction own) {
    if (q.length == 0 || q.direction == own) return true;
    invalid_field(q);
    return false;
}

// The bytes the data phase moves when the command would move `wanted`: no more than the
// request's DataTransferLength, nor than a short fault allows.
uint32_t data_phase(Request& q, uint64_t wanted) {
    uint32_t moved = uint32_t(std::min<uint64_t>(wanted, q.length));
    Fault fired;
    if (moved > 0 && faults_pending(q) &&
        take_fault(
            q.session,
            [&](const Fault& f) {
                return at(f, q.address) && f.device == Fault::DeviceFault::short_data;
            },
            &fired))
        moved = std::min(moved, fired.bytes);
    return moved;
}

// Data in from the lab's own bytes.
void give(Request& q, Bytes response) {
    const uint32_t moved = data_phase(q, response.size());
    if (moved > 0) std::memcpy(q.data, response.data(), moved);
    q.answer.moved = moved;
}

bool read_fully(int fd, uint8_t* p, size_t n, off_t offset) {
    while (n > 0) {
        const ssize_t r = pread(fd, p, n, offset);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) { // past the end of a file made shorter behind the lab's back
            std::memset(p, 0, n);
            return true;
        }
        p += r;
        n -= size_t(r);
        offset += r;
    }
    return true;
}

bool write_fully(int fd, const uint8_t* p, size_t n, off_t offset) {
    while (n > 0) {
        const ssize_t r = pwrite(fd, p, n, offset);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += r;
        n -= size_t(r);
        offset += r;
    }
    return true;
}

// Opens a regular file of the lab's disks/ for reading and writing (made when missing, with
// disks/), making it `size` bytes (sparse) when it is shorter; in a durable lab every write
// reaches stable storage before it returns. A file longer than that keeps its bytes. Fails
// with the error number, after saying why on standard error.
bool open_sized(const LabSession& session, const std::string& name, uint64_t size, LabFile* file,
                int* error) {
    LabFile opened;
    LabError failure;
    if (!lab_open_file(session.dir, name, LabOpen::update, session.lab.durable, &opened,
                       &failure)) {
        *error = failure.error;
        std::fprintf(stderr, "%s\n", failure.message.c_str());
        return false;
    }
    struct stat st {};
    if (fstat(opened.fd, &st) != 0 ||
        (uint64_t(st.st_size) < size && ftruncate(opened.fd, off_t(size)) != 0)) {
        *error = errno;
        std::fprintf(stderr, "qusk lab: cannot make %s %llu bytes long: %s\n",
                     lab_file(session.dir, name).c_str(), static_cast<unsigned long long>(size),
                     std::strerror(*error));
        return false;
    }
    *file = std::move(opened);
    return true;
}

// A host file the lab could not read or write: the device reports a medium error.
void file_error(Request& q, const std::string& path, bool write, int error) {
    std::fprintf(stderr, "qusk lab: cannot %s %s: %s\n", write ? "write" : "read", path.c_str(),
                 std::strerror(error));
    check(q.answer, KEY_MEDIUM_ERROR, write ? WRITE_ERROR : UNRECOVERED_READ_ERROR);
}

// INQUIRY: the standard data; EVPD, CMDDT and a page code are not supported.
void inquiry(Request& q) {
    if ((get_u8(q.cdb, 1) & 0x03) != 0 || get_u8(q.cdb, 2) != 0) return invalid_field(q);
    if (!direction_ok(q, Direction::in)) return;
    uint8_t data[STANDARD_INQUIRY_SIZE];
    write_standard_inquiry(q.device, data);
    const size_t allocation = get_be16(q.cdb, 3);
    give(q, Bytes(data, std::min(allocation, sizeof data)));
}

// REQUEST SENSE: the device's last sense, or NO SENSE; reporting it clears it. Fixed format
// only (DESC 0).
void request_sense(Request& q) {
    if ((get_u8(q.cdb, 1) & 0x01) != 0) return invalid_field(q);
    if (!direction_ok(q, Direction::in)) return;
    Answer none;
    check(none, KEY_NO_SENSE, NO_ADDITIONAL_SENSE);
    DeviceState& s = q.state;
    const Bytes sense =
        s.sense_length > 0 ? Bytes(s.sense, s.sense_length) : Bytes(none.sense, none.sense_length);
    uint8_t data[LAB_MAX_SENSE];
    std::memcpy(data, sense.data(), sense.size());
    s.sense_length = 0;
    const size_t allocation = get_u8(q.cdb, 4);
    give(q, Bytes(data, std::min(allocation, sense.size())));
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
    check(q.answer, KEY_ILLEGAL_REQUEST, LBA_OUT_OF_RANGE);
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
    if (count > 0 && faults_pending(q) &&
        take_fault(
            q.session,
            [&](const Fault& f) {
                return at(f, q.address) && f.device == Fault::DeviceFault::medium &&
                       f.first <= lba + uint64_t(count) - 1 && f.last >= lba;
            },
            &fired)) {
        medium = true;
        bad = std::max(lba, fired.first);
        wanted = uint64_t(bad - lba) * LAB_BLOCK_SIZE; // the blocks before the bad one
    }
    const uint32_t moved = data_phase(q, wanted);
    const off_t offset = off_t(uint64_t(lba) * LAB_BLOCK_SIZE);
    const bool ok = write ? write_fully(q.state.disk.fd, q.data, moved, offset)
                          : read_fully(q.state.disk.fd, q.data, moved, offset);
    if (!ok) return file_error(q, image_file(q), write, errno);
    if (medium)
        check(q.answer, KEY_MEDIUM_ERROR, write ? WRITE_ERROR : UNRECOVERED_READ_ERROR, true, bad);
    q.answer.moved = moved;
    if (q.device.type == DeviceType::sysdrive) // the controller counts its drives' work
        controller_drive_io(q.session, q.device, write, lba, moved, medium, bad);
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
    if (fdatasync(q.state.disk.fd) != 0) file_error(q, image_file(q), true, errno);
}

// Opens the device's buffer at its first use; false (with the error number) when it cannot.
bool open_buffer(Request& q, int* error) {
    return q.state.buffer.fd >= 0 ||
           open_sized(q.session, buffer_name(q), LAB_BUFFER_SIZE, &q.state.buffer, error);
}

// READ BUFFER: data mode (buffer 0, from the offset) and the descriptor mode.
int read_buffer(Request& q) {
    const unsigned mode = get_u8(q.cdb, 1) & 0x1F;
    const unsigned id = get_u8(q.cdb, 2);
    const uint32_t offset = get_u8(q.cdb, 3) << 16 | get_be16(q.cdb, 4);
    const uint32_t allocation = get_u8(q.cdb, 6) << 16 | get_be16(q.cdb, 7);
    if (mode == BUFFER_MODE_DESCRIPTOR) {
        if (!direction_ok(q, Direction::in)) return 0;
        // Offset boundary 0 (any byte), the capacity in 3 bytes; all zero for a buffer ID
        // that has no buffer.
        uint8_t data[BUFFER_DESCRIPTOR_SIZE] = {};
        if (id == 0) {
            put_u8(data, 1, LAB_BUFFER_SIZE >> 16 & 0xFF);
            put_be16(data, 2, LAB_BUFFER_SIZE & 0xFFFF);
        }
        give(q, Bytes(data, std::min<size_t>(allocation, sizeof data)));
        return 0;
    }
    if (mode != BUFFER_MODE_DATA || id != 0 || offset >= LAB_BUFFER_SIZE) {
        invalid_field(q);
        return 0;
    }
    if (!direction_ok(q, Direction::in)) return 0;
    int error = 0;
    if (!open_buffer(q, &error)) return error;
    const uint32_t moved = data_phase(q, std::min<uint64_t>(allocation, LAB_BUFFER_SIZE - offset));
    if (!read_fully(q.state.buffer.fd, q.data, moved, offset)) {
        file_error(q, buffer_file(q), false, errno);
        return 0;
    }
    q.answer.moved = moved;
    return 0;
}

// WRITE BUFFER: data mode only, within the buffer.
int write_buffer(Request& q) {
    const unsigned mode = get_u8(q.cdb, 1) & 0x1F;
    const unsigned id = get_u8(q.cdb, 2);
    const uint32_t offset = get_u8(q.cdb, 3) << 16 | get_be16(q.cdb, 4);
    const uint32_t length = get_u8(q.cdb, 6) << 16 | get_be16(q.cdb, 7);
    if (mode != BUFFER_MODE_DATA || id != 0 || uint64_t(offset) + length > LAB_BUFFER_SIZE) {
        invalid_field(q);
        return 0;
    }
    if (!direction_ok(q, Direction::out)) return 0;
    if (q.length < length) {
        invalid_field(q);
        return 0;
    }
    int error = 0;
    if (!open_buffer(q, &error)) return error;
    const uint32_t moved = data_phase(q, length);
    if (!write_fully(q.state.buffer.fd, q.data, moved, offset)) {
        file_error(q, buffer_file(q), true, errno);
        return 0;
    }
    q.answer.moved = moved;
    return 0;
}

// The command at its device; returns 0, or the error number the call fails with.
int execute(Request& q) {
    const unsigned opcode = get_u8(q.cdb, 0);
    if (q.device.type == DeviceType::tape) {
        switch (opcode) {
        case OP_TEST_UNIT_READY:
        case OP_REWIND:
            return 0;
        case OP_INQUIRY:
            inquiry(q);
            return 0;
        default:
            check(q.answer, KEY_ILLEGAL_REQUEST, INVALID_COMMAND_OPERATION_CODE);
            return 0;
        }
    }
    // A system drive of a RAID controller: the controller's own commands, 20h (vendor
    // unique) and 21h (pass-through to a channel device), go to its firmware; elsewhere they
    // are refused like any unknown operation code.
    if (q.device.type == DeviceType::sysdrive) {
        bool handled = false;
        const DeviceCommand command{q.cdb, q.direction, q.length, q.data};
        const int error = controller_command(q.session, q.device, command, &q.answer, &handled);
        if (error != 0 || handled) return error;
    }
    // Disks and system drives.
    switch (opcode) {
    case OP_TEST_UNIT_READY:
    case OP_START_STOP_UNIT:
        return 0;
    case OP_REQUEST_SENSE:
        request_sense(q);
        return 0;
    case OP_INQUIRY:
        inquiry(q);
        return 0;
    case OP_MODE_SENSE_6:
        mode_sense(q);
        return 0;
    case OP_READ_CAPACITY_10:
        read_capacity(q);
        return 0;
    case OP_READ_6:
    case OP_WRITE_6:
        read_write_6(q, opcode == OP_WRITE_6);
        return 0;
    case OP_READ_10:
    case OP_WRITE_10:
        read_write_10(q, opcode == OP_WRITE_10);
        return 0;
    case OP_SYNCHRONIZE_CACHE_10:
        synchronize_cache(q);
        return 0;
    case OP_READ_BUFFER:
        return read_buffer(q);
    case OP_WRITE_BUFFER:
        return write_buffer(q);
    default:
        check(q.answer, KEY_ILLEGAL_REQUEST, INVALID_COMMAND_OPERATION_CODE);
        return 0;
    }
}

const Device* find_device(const Lab& lab, const Address& a) {
    for (const Adapter& adapter : lab.adapters) {
        if (adapter.number != a.adapter) continue;
        for (const Device& d : adapter.devices)
            if (d.bus == a.bus && d.target == a.target && d.lun == a.lun) return &d;
    }
    return nullptr;
}

DeviceState& state_of(LabDevices& devices, const Address& a) {
    for (DeviceState& s : devices.states)
        if (s.adapter == a.adapter && s.bus == a.bus && s.target == a.target && s.lun == a.lun)
            return s;
    DeviceState& s = devices.states.emplace_back();
    s.adapter = a.adapter;
    s.bus = a.bus;
    s.target = a.target;
    s.lun = a.lun;
    return s;
}

// The request at the device: the faults that answer in its place (the first pending one of
// fail, busy, ua and check), else the command; then the sense it leaves, and a nosense
// fault. Returns 0, or the error number the call fails with.
int deliver(LabSession& session, const Address& address, Bytes cdb, Direction direction,
            uint32_t length, uint8_t* data, Answer* answer) {
    const Device* device = find_device(session.lab, address);
    if (device == nullptr) return ENODEV;
    DeviceState& state = state_of(session.devices, address);
    if (device->type != DeviceType::tape && state.disk.fd < 0) {
        int error = 0;
        if (!open_sized(session, disk_name(*device), device->blocks * LAB_BLOCK_SIZE, &state.disk,
                        &error))
            return error;
    }
    Request q{session, address, *device, state, cdb, direction, length, data, Answer{}};
    const bool faults = !session.lab.faults.empty();
    Fault fired;
    if (faults && take_fault(
                      session,
                      [&](const Fault& f) {
                          return at(f, address) && (f.device == Fault::DeviceFault::fail ||
                                                    f.device == Fault::DeviceFault::busy ||
                                                    f.device == Fault::DeviceFault::ua ||
                                                    f.device == Fault::DeviceFault::check);
                      },
                      &fired)) {
        switch (fired.device) {
        case Fault::DeviceFault::fail:
            return fired.error;
        case Fault::DeviceFault::busy:
            q.answer.status = STATUS_BUSY;
            break;
        case Fault::DeviceFault::ua:
            check(q.answer, KEY_UNIT_ATTENTION, POWER_ON_OR_RESET);
            if (fired.ili) q.answer.sense[SENSE_KEY] |= SENSE_ILI;
            break;
        default: // check
            q.answer.status = STATUS_CHECK_CONDITION;
            q.answer.sense_length = std::min(fired.sense.size(), sizeof q.answer.sense);
            std::memcpy(q.answer.sense, fired.sense.data(), q.answer.sense_length);
            break;
        }
    } else if (const int error = execute(q); error != 0) {
        return error;
    }
    if (q.answer.status == STATUS_CHECK_CONDITION) {
        std::memcpy(state.sense, q.answer.sense, q.answer.sense_length);
        state.sense_length = q.answer.sense_length;
        if (faults && take_fault(
                          session,
                          [&](const Fault& f) {
                              return at(f, address) && f.device == Fault::DeviceFault::nosense;
                          },
                          &fired))
            q.answer.sense_length = 0;
    }
    *answer = q.answer;
    return 0;
}

// The trace line of one request. Lines are kept in memory and written in blocks, and the
// rest when the session ends, so tracing costs no system call per request.
void trace(LabSession& session, const Address& a, const ScsiPassThroughDirect& r, int failed,
           const Answer& answer) {
    LabDevices& devices = session.devices;
    if (!devices.tracing) return;
    std::string& t = devices.trace_pending;
    char number[16];
    auto put = [&](uint64_t v) {
        const auto end = std::to_chars(number, number + sizeof number, v).ptr;
        t.append(number, end);
    };
    auto put_hex = [&](unsigned v) {
        constexpr char digits[] = "0123456789abcdef";
        t += digits[v >> 4 & 0xf];
        t += digits[v & 0xf];
    };
    t += "dev=";
    put(a.adapter);
    t += ':';
    put(a.bus);
    t += ':';
    put(a.target);
    t += ':';
    put(a.lun);
    t += r.DataTransferLength == 0        ? " dir=none"
         : r.DataIn == SCSI_IOCTL_DATA_IN ? " dir=in"
                                          : " dir=out";
    t += " len=";
    put(r.DataTransferLength);
    t += " moved=";
    put(failed != 0 ? 0u : answer.moved);
    t += " status=";
    if (failed != 0) {
        t += "failed errno=";
        put(unsigned(failed));
    } else {
        put_hex(answer.status);
    }
    t += " cdb=";
    for (size_t i = 0; i < r.CdbLength; ++i) {
        if (i > 0) t += ' ';
        put_hex(r.Cdb[i]);
    }
    t += '\n';
    if (t.size() >= TRACE_BLOCK_SIZE) lab_trace_flush(devices);
}

// Opens DIR/trace for appending; false after saying why (the run then goes untraced).
bool open_trace(LabDevices& devices) {
    LabError failure;
    if (lab_open_file(devices.trace_dir, LAB_TRACE, LabOpen::append, false, &devices.trace,
                      &failure))
        return true;
    std::fprintf(stderr, "%s (the run goes on without a trace)\n", failure.message.c_str());
    devices.tracing = false;
    return false;
}

// At the session's first request: whether it traces, and the trace opened for appending.
void start(LabSession& session) {
    LabDevices& devices = session.devices;
    devices.started = true;
    devices.tracing = lab_tracing(session.dir);
    devices.trace_dir = session.dir;
    if (devices.tracing) open_trace(devices);
}

// Before a block of `bytes` is appended to the trace: the descriptor still names DIR/trace
// (another session of the process may have rotated or removed it), and when the block would
// take it past LAB_TRACE_LIMIT, DIR/trace becomes DIR/trace.1 and a new one begins. False
// after saying why, the run then going untraced.
bool trace_room(LabDevices& devices, size_t bytes) {
    if (devices.trace.fd >= 0 && !lab_same_file(devices.trace_dir, LAB_TRACE, devices.trace.fd))
        devices.trace.close();
    if (devices.trace.fd < 0 && !open_trace(devices)) return false;
    struct stat st {};
    if (fstat(devices.trace.fd, &st) != 0) {
        std::fprintf(stderr, "qusk lab: cannot write %s: %s (the run goes on without a trace)\n",
                     lab_file(devices.trace_dir, LAB_TRACE).c_str(), std::strerror(errno));
        devices.tracing = false;
        return false;
    }
    if (st.st_size == 0 || uint64_t(st.st_size) + bytes <= LAB_TRACE_LIMIT) return true;
    devices.trace.close();
    LabError failure;
    if (!lab_rename_file(devices.trace_dir, LAB_TRACE, LAB_TRACE_OLD, &failure)) {
        std::fprintf(stderr, "%s (the run goes on without a trace)\n", failure.message.c_str());
        devices.tracing = false;
        return false;
    }
    return open_trace(devices);
}

// The record, when it can be read and answered: the sizes hold it, Length is its size,
// CdbLength is 1 to 16, the sense bytes asked fit the output after the record, and a data
// phase has a buffer and a direction of in or out.
bool read_record(const void* in, uint32_t in_size, const void* out, uint32_t out_size,
                 ScsiPassThroughDirect* r) {
    if (in == nullptr || out == nullptr || in_size < sizeof *r || out_size < sizeof *r)
        return false;
    std::memcpy(r, in, sizeof *r);
    if (r->Length != sizeof *r || r->CdbLength < 1 || r->CdbLength > sizeof r->Cdb) return false;
    if (r->SenseInfoLength > 0 && (r->SenseInfoOffset < sizeof *r ||
                                   uint64_t(r->SenseInfoOffset) + r->SenseInfoLength > out_size))
        return false;
    if (r->DataTransferLength > 0 &&
        (r->DataBuffer == nullptr ||
         (r->DataIn != SCSI_IOCTL_DATA_IN && r->DataIn != SCSI_IOCTL_DATA_OUT)))
        return false;
    return true;
}

} // namespace

int lab_channel_disk_command(LabSession& session, const Device& disk, DeviceState& state,
                             const ChannelFiles& files, const DeviceCommand& command,
                             DeviceAnswer* answer) {
    if (state.disk.fd < 0) {
        int error = 0;
        if (!open_sized(session, files.image, disk.blocks * LAB_BLOCK_SIZE, &state.disk, &error))
            return error;
    }
    Request q{session,           BEHIND_THE_CONTROLLER, disk,         state,    command.cdb,
              command.direction, command.length,        command.data, Answer{}, &files};
    if (const int error = execute(q); error != 0) return error;
    if (q.answer.status == STATUS_CHECK_CONDITION) {
        std::memcpy(state.sense, q.answer.sense, q.answer.sense_length);
        state.sense_length = q.answer.sense_length;
    }
    *answer = q.answer;
    return 0;
}

LabDevices& LabDevices::operator=(LabDevices&& other) noexcept {
    if (this != &other) {
        lab_trace_flush(*this);
        controller_devices_moved(other, *this);
        started = other.started;
        tracing = other.tracing;
        trace = std::move(other.trace);
        trace_dir = std::move(other.trace_dir);
        trace_pending = std::move(other.trace_pending);
        states = std::move(other.states);
    }
    return *this;
}

LabDevices::~LabDevices() {
    controller_devices_ended(*this);
    lab_trace_flush(*this);
}

void lab_trace_flush(LabDevices& devices) {
    std::string& pending = devices.trace_pending;
    if (pending.empty()) return;
    if (devices.tracing && trace_room(devices, pending.size())) {
        size_t done = 0;
        while (done < pending.size()) {
            const ssize_t n =
                ::write(devices.trace.fd, pending.data() + done, pending.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const int error = n < 0 ? errno : ENOSPC;
                std::fprintf(stderr,
                             "qusk lab: cannot write %s: %s (the run goes on without a trace)\n",
                             lab_file(devices.trace_dir, LAB_TRACE).c_str(), std::strerror(error));
                devices.tracing = false;
                devices.trace.close();
                break;
            }
            done += size_t(n);
        }
    }
    pending.clear();
}

bool lab_pass_through(LabSession& session, const LabHandle& handle, const void* in,
                      uint32_t in_size, void* out, uint32_t out_size, uint32_t* returned,
                      int* error) {
    *returned = 0;
    ScsiPassThroughDirect r;
    if (!read_record(in, in_size, out, out_size, &r)) {
        *error = EINVAL;
        return false;
    }
    if (!session.devices.started) start(session);
    const Address address = handle.device
                                ? Address{handle.adapter, handle.bus, handle.target, handle.lun}
                                : Address{handle.adapter, r.PathId, r.TargetId, r.Lun};
    const Direction direction = r.DataTransferLength == 0        ? Direction::none
                                : r.DataIn == SCSI_IOCTL_DATA_IN ? Direction::in
                                                                 : Direction::out;
    Answer answer;
    const int failed = deliver(session, address, Bytes(r.Cdb, r.CdbLength), direction,
                               r.DataTransferLength, static_cast<uint8_t*>(r.DataBuffer), &answer);
    trace(session, address, r, failed, answer);
    if (failed != 0) {
        *error = failed;
        return false;
    }
    const size_t sense = std::min<size_t>(answer.sense_length, r.SenseInfoLength);
    r.ScsiStatus = answer.status;
    r.SenseInfoLength = uint8_t(sense);
    r.DataTransferLength = answer.moved;
    uint8_t* o = static_cast<uint8_t*>(out);
    std::memcpy(o, &r, sizeof r);
    if (sense > 0) std::memcpy(o + r.SenseInfoOffset, answer.sense, sense);
    *returned = sense > 0 ? uint32_t(r.SenseInfoOffset + sense) : uint32_t(sizeof r);
    return true;
}

void lab_devices_rescanned(LabSession& session) {
    controller_rescanned(session);
    for (DeviceState& s : session.devices.states) {
        s.disk.close();
        s.buffer.close();
    }
}
