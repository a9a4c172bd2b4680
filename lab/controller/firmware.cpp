// The controller's firmware: a command at one of its system drives, and the end of its run.
#include "controller/firmware.h"

#include "controller/channels.h"
#include "controller/check.h"
#include "controller/commands.h"
#include "controller/drive_data.h"
#include "controller/raid.h"
#include "controller/rebuild.h"
#include "controller/statistics.h"
#include "controller/store.h"
#include "controller/write_intent.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// A system drive the controller cannot serve: NOT READY, LOGICAL UNIT NOT READY, MANUAL
// INTERVENTION REQUIRED (04h/03h), as for an offline logical unit; a drive the configuration
// no longer has: ILLEGAL REQUEST, LOGICAL UNIT NOT SUPPORTED (25h/00h).
constexpr Sense SENSE_DRIVE_OFFLINE{SENSE_KEY_NOT_READY, 0x04, 0x03};
constexpr Sense SENSE_NO_SUCH_DRIVE{SENSE_KEY_ILLEGAL_REQUEST, 0x25, 0x00};

// The blocks an earlier version's data file is copied by.
constexpr uint32_t CONVERT_BLOCKS = 256;

// A system drive's READ or WRITE: its LBA and blocks from the CDB.
struct DriveCommand {
    bool write = false;
    uint32_t lba = 0, count = 0;
};

bool drive_command_of(Bytes cdb, DriveCommand* c) {
    switch (get_u8(cdb, 0)) {
    case OP_READ_6:
    case OP_WRITE_6: {
        const unsigned length = get_u8(cdb, 4);
        *c = DriveCommand{get_u8(cdb, 0) == OP_WRITE_6,
                          (get_u8(cdb, 1) & 0x1F) << 16 | get_be16(cdb, 2),
                          length == 0 ? 256u : length}; // 0 means 256 blocks
        return true;
    }
    case OP_READ_10:
    case OP_WRITE_10:
        *c = DriveCommand{get_u8(cdb, 0) == OP_WRITE_10, get_be32(cdb, 2), get_be16(cdb, 7)};
        return true;
    default:
        return false;
    }
}

// Fires the first pending fault of `kind` at the drive's host address that `matches`.
bool take_host_fault(LabContext& ctx, const Unit& drive, Fault::DeviceFault kind,
                     const FaultMatch& matches, Fault* fired) {
    if (drive.faulted == nullptr) return false;
    const DeviceAddress at = *drive.faulted;
    return take_fault(
        ctx, [&](const Fault& f) { return fault_at(f, at) && f.device == kind && matches(f); },
        fired);
}

// Whether the drive's blocks `lba` to `lba` + `count` - 1 are within its `blocks` and it can
// serve them; when not, the answer says why.
bool drive_range_ok(Controller& ctl, unsigned number, uint64_t blocks, uint64_t lba, uint64_t count,
                    DeviceAnswer* answer) {
    if (lba >= blocks || lba + count > blocks) {
        check_condition(*answer, SENSE_LBA_OUT_OF_RANGE);
        return false;
    }
    if (!drive_serves(ctl, number)) {
        check_condition(*answer, SENSE_DRIVE_OFFLINE);
        return false;
    }
    return true;
}

// The first pending medium fault at the drive's host address over `lba` to `last`: its first
// bad block in `bad`.
bool host_medium_fault(LabContext& ctx, const Unit& drive, uint64_t lba, uint64_t last,
                       uint32_t* bad) {
    Fault fired;
    if (!take_host_fault(
            ctx, drive, Fault::DeviceFault::medium,
            [&](const Fault& f) { return f.first <= last && f.last >= lba; }, &fired))
        return false;
    *bad = uint32_t(std::max<uint64_t>(lba, fired.first));
    return true;
}

// A drive write over the members, recorded in the write-intent record before its first
// member write and cleared when they have returned with the redundancy consistent. A write
// that fails with an error, or whose stripes could not be resynchronized (answered as a
// medium error), leaves the record: the next write resolves it first (refused while it
// cannot: a medium error at its own first block), and so does the next run.
LabError recorded_write(LabContext& ctx, Controller& ctl, unsigned number, uint64_t lba,
                        uint32_t count, const uint8_t* data, DriveIo* io) {
    bool refused = false;
    if (LabError failure = mark_write_intent(ctx, ctl, WriteIntent{number, lba, count}, &refused))
        return failure;
    if (refused) {
        *io = DriveIo{};
        io->medium = true;
        io->bad = lba;
        return {};
    }
    if (LabError failure = drive_write(ctx, ctl, number, lba, count, data, io)) return failure;
    if (!io->unsynced) clear_write_intent(ctx, ctl);
    return {};
}

// How a drive's read or write over its members ended, as the answer gives it.
bool drive_io_answered(const DriveIo& io, bool write, DeviceAnswer* answer) {
    if (io.offline) {
        check_condition(*answer, SENSE_DRIVE_OFFLINE);
        return true;
    }
    if (io.medium) {
        check_condition_at(*answer, write ? SENSE_WRITE_ERROR : SENSE_READ_ERROR, uint32_t(io.bad));
        return true;
    }
    return false;
}

// READ and WRITE of a system drive: over its members (drive_data.h). The host's faults at the
// drive's address still apply: a medium fault stops the data before its first bad block, a
// short fault cuts the data phase.
LabError drive_read_write(LabContext& ctx, Controller& ctl, const Unit& drive, uint64_t blocks,
                          const DeviceCommand& command, const DriveCommand& c,
                          DeviceAnswer* answer) {
    const unsigned number = drive.device.drive;
    if (!direction_ok(*answer, command, c.write ? DataDirection::out : DataDirection::in))
        return {};
    if (!drive_range_ok(ctl, number, blocks, c.lba, c.count, answer)) return {};
    const uint64_t bytes = uint64_t(c.count) * LAB_BLOCK_SIZE;
    if (c.write && command.length < bytes) { // less data than the blocks need
        check_condition(*answer, SENSE_INVALID_FIELD_IN_CDB);
        return {};
    }
    uint32_t count = c.count, bad = 0;
    const bool medium =
        count > 0 && host_medium_fault(ctx, drive, c.lba, uint64_t(c.lba) + count - 1, &bad);
    if (medium) count = bad - c.lba; // the blocks before the bad one
    uint64_t moved = std::min<uint64_t>(uint64_t(count) * LAB_BLOCK_SIZE, command.length);
    Fault fired;
    if (moved > 0 &&
        take_host_fault(
            ctx, drive, Fault::DeviceFault::short_data, [](const Fault&) { return true; }, &fired))
        moved = std::min<uint64_t>(moved, fired.bytes);
    DriveIo io;
    if (c.write && moved % LAB_BLOCK_SIZE != 0) {
        // A data phase cut inside a block (a short fault): the bytes moved reach the drive,
        // and the rest of that block keeps what it held, as on a disk.
        const uint32_t whole = uint32_t((moved + LAB_BLOCK_SIZE - 1) / LAB_BLOCK_SIZE);
        std::vector<uint8_t> merged(size_t(whole) * LAB_BLOCK_SIZE);
        if (LabError failure = drive_read(ctx, ctl, number, c.lba + whole - 1, 1,
                                          merged.data() + size_t(whole - 1) * LAB_BLOCK_SIZE, &io))
            return failure;
        std::memcpy(merged.data(), command.data, size_t(moved));
        if (!io.offline && !io.medium)
            if (LabError failure =
                    recorded_write(ctx, ctl, number, c.lba, whole, merged.data(), &io))
                return failure;
    } else if (c.write) {
        if (LabError failure = recorded_write(ctx, ctl, number, c.lba,
                                              uint32_t(moved / LAB_BLOCK_SIZE), command.data, &io))
            return failure;
    } else if (moved % LAB_BLOCK_SIZE == 0) { // whole blocks: straight into the host's buffer
        if (LabError failure = drive_read(ctx, ctl, number, c.lba, uint32_t(moved / LAB_BLOCK_SIZE),
                                          command.data, &io))
            return failure;
    } else {
        const uint32_t whole = uint32_t((moved + LAB_BLOCK_SIZE - 1) / LAB_BLOCK_SIZE);
        std::vector<uint8_t> data(size_t(whole) * LAB_BLOCK_SIZE);
        if (LabError failure = drive_read(ctx, ctl, number, c.lba, whole, data.data(), &io))
            return failure;
        if (!io.offline && !io.medium && moved > 0)
            std::memcpy(command.data, data.data(), size_t(moved));
    }
    if (drive_io_answered(io, c.write, answer)) return {};
    count_drive_io(ctl, number, c.write, moved / LAB_BLOCK_SIZE);
    if (medium) check_condition_at(*answer, c.write ? SENSE_WRITE_ERROR : SENSE_READ_ERROR, bad);
    answer->moved = uint32_t(moved);
    return {};
}

// VERIFY(10) of a system drive, as the lab's disks answer it: BYTCHK 0 checks the range (and
// that the drive can serve it) and moves nothing; BYTCHK 1 reads the blocks over the members
// and compares them with the data sent: MISCOMPARE at the first block that differs. A medium
// fault at the drive's address over the blocks up to there answers MEDIUM ERROR.
LabError drive_verify(LabContext& ctx, Controller& ctl, const Unit& drive, uint64_t blocks,
                      const DeviceCommand& command, DeviceAnswer* answer) {
    const unsigned number = drive.device.drive;
    const Bytes cdb = command.cdb;
    const unsigned flags = get_u8(cdb, 1);
    const unsigned bytchk = flags >> 1 & 0x03;
    if ((flags & 0xE0) != 0 || bytchk > 1) {
        check_condition(*answer, SENSE_INVALID_FIELD_IN_CDB);
        return {};
    }
    const bool compare = bytchk == 1;
    const uint32_t lba = get_be32(cdb, 2);
    const unsigned count = get_be16(cdb, 7);
    if (compare && !direction_ok(*answer, command, DataDirection::out)) return {};
    if (!drive_range_ok(ctl, number, blocks, lba, count, answer)) return {};
    const uint64_t bytes = uint64_t(count) * LAB_BLOCK_SIZE;
    if (compare && command.length < bytes) {
        check_condition(*answer, SENSE_INVALID_FIELD_IN_CDB);
        return {};
    }
    bool differs = false;
    uint32_t at = 0;
    if (compare && count > 0) {
        std::vector<uint8_t> data(static_cast<size_t>(bytes));
        DriveIo io;
        if (LabError failure = drive_read(ctx, ctl, number, lba, count, data.data(), &io))
            return failure;
        if (drive_io_answered(io, false, answer)) return {};
        const auto differ = std::mismatch(data.begin(), data.end(), command.data);
        differs = differ.first != data.end();
        if (differs) at = lba + uint32_t(size_t(differ.first - data.begin()) / LAB_BLOCK_SIZE);
    }
    const uint64_t moved = compare ? bytes : 0;
    uint32_t bad = 0;
    if (count > 0 &&
        host_medium_fault(ctx, drive, lba, differs ? at : uint64_t(lba) + count - 1, &bad)) {
        check_condition_at(*answer, SENSE_READ_ERROR, bad);
        answer->moved = uint32_t(std::min<uint64_t>(moved, uint64_t(bad - lba) * LAB_BLOCK_SIZE));
        return {};
    }
    if (differs) {
        check_condition_at(*answer, SENSE_MISCOMPARE, at);
        return {};
    }
    answer->moved = uint32_t(moved);
    return {};
}

// SYNCHRONIZE CACHE: the members' backing files to stable storage.
void synchronize_members(LabContext& ctx, Controller& ctl, unsigned number, DeviceAnswer* answer) {
    const SystemDrive& d = ctl.model.drives[number];
    for (unsigned j = 0; j < member_count(d); ++j)
        for (unsigned s = 0; s < span_count(d.member[j]); ++s) {
            const SpanExtent& x = d.member[j].span[s];
            const LabFile* file = nullptr;
            if (channel_disk_file(ctx, ctl, x.channel, x.target, &file)) {
                check_condition(*answer, SENSE_WRITE_ERROR);
                return;
            }
            if (file != nullptr && !flush_lab_file(*file)) { // a missing file's disk holds nothing
                check_condition(*answer, SENSE_WRITE_ERROR);
                return;
            }
        }
}

// A lab of an earlier version kept a system drive's data in a file of its own,
// disks/A-B-T-L.img: at the drive's first command its data is written onto the members (its
// holes skipped), then the file goes. A drive that cannot take it now keeps the file and
// refuses every command, saying why and what to do.
LabError convert_old_data(LabContext& ctx, Controller& ctl, const Unit& drive) {
    const unsigned number = drive.device.drive;
    if (number >= 32 || (ctl.old_data_checked >> number & 1) != 0) return {};
    if (!ctx.dir.exists(drive.image)) {
        ctl.old_data_checked |= 1u << number;
        return {};
    }
    const std::string path = ctx.dir.path(drive.image);
    if (number >= drive_count(ctl.model) || !drive_serves(ctl, number))
        return lab_failure(
            EIO, lab_format("qusk lab: %s holds system drive %u's data from an earlier version "
                            "of the lab, which goes onto the drive's members, but the drive "
                            "cannot take it now (%s): bring its members online, or remove the "
                            "file (its data is lost) or reset the lab with qusklab reset",
                            path.c_str(), number,
                            number >= drive_count(ctl.model) ? "the configuration has no such drive"
                                                             : "it is offline"));
    LabFile old;
    if (LabError failure = ctx.dir.open_file(drive.image, LabOpen::read, false, &old))
        return failure;
    const uint64_t blocks = usable_blocks(ctl.model.drives[number]);
    std::vector<uint8_t> data(size_t(CONVERT_BLOCKS) * LAB_BLOCK_SIZE);
    uint64_t at = 0;
    while (at < blocks) {
        uint64_t found = 0;
        if (next_lab_file_data(old, at * LAB_BLOCK_SIZE, &found)) { // else: read on from `at`
            if (found == UINT64_MAX) break;                         // no data from there on
            at = std::max(at, found / LAB_BLOCK_SIZE);
        }
        if (at >= blocks) break;
        const uint32_t count = uint32_t(std::min<uint64_t>(CONVERT_BLOCKS, blocks - at));
        const size_t want = size_t(count) * LAB_BLOCK_SIZE;
        size_t got = 0;
        if (!read_some_at(old, data.data(), want, at * LAB_BLOCK_SIZE, &got))
            return lab_system_failure(errno, "read", path);
        if (got < want) std::memset(data.data() + got, 0, want - got);
        DriveIo io;
        if (LabError failure = recorded_write(ctx, ctl, number, at, count, data.data(), &io))
            return failure;
        if (io.offline || io.medium)
            return lab_failure(EIO, lab_format("qusk lab: %s: system drive %u's members could not "
                                               "take its data at block %llu; the file is kept",
                                               path.c_str(), number,
                                               static_cast<unsigned long long>(at)));
        at += count;
        if (got == 0) break;
    }
    old.close();
    if (LabError failure = ctx.dir.remove_file(drive.image)) return failure;
    ctx.notes.add(lab_format("qusk lab: system drive %u's data moved from %s onto its member "
                             "disks (a lab of an earlier version)",
                             number, path.c_str()));
    ctl.old_data_checked |= 1u << number;
    return {};
}

// The model, read at the controller's first command of the run, with its long operations.
LabError load_controller(Controller& ctl, LabContext& ctx, const Adapter& adapter) {
    if (!ctl.loaded) {
        ctl.adapter = adapter.number;
        if (LabError failure = load_controller_model(ctx.dir, adapter.number, adapter.channels,
                                                     adapter.targets, &ctl.model, ctx.notes))
            return failure;
        ctl.loaded = true;
        read_rebuild(ctx, ctl);
        read_check(ctx, ctl);
    }
    // A write a killed run left unfinished: its stripes made consistent before anything else
    // (until that succeeds, every command tries it again first).
    if (ctl.intent_line.bytes == nullptr) return resync_write_intent(ctx, ctl);
    return {};
}

} // namespace

LabError finish_operations(Controller& ctl, LabContext& ctx, const Adapter& adapter,
                           FinishedOperations* finished) {
    *finished = FinishedOperations{};
    if (LabError failure = load_controller(ctl, ctx, adapter)) return failure;
    if (ctl.rebuild.running) {
        finished->rebuild = true;
        finished->channel = ctl.rebuild.channel;
        finished->target = ctl.rebuild.target;
        if (LabError failure = step_rebuild(ctx, ctl, true)) return failure;
    }
    if (ctl.check.running) {
        finished->check = true;
        if (LabError failure = step_check(ctx, ctl, true)) return failure;
        finished->checked = ctl.check;
    }
    return {};
}

LabError step_operations(Controller& ctl, LabContext& ctx, const Adapter& adapter, bool* moved) {
    *moved = false;
    if (LabError failure = load_controller(ctl, ctx, adapter)) return failure;
    *moved = ctl.rebuild.running || ctl.check.running;
    if (LabError failure = step_rebuild(ctx, ctl)) return failure;
    return step_check(ctx, ctl);
}

LabError controller_drive_command(Controller& ctl, LabContext& ctx, const Adapter& adapter,
                                  const Unit& drive, DeviceState& state,
                                  const DeviceCommand& command, DeviceAnswer* answer) {
    if (LabError failure = load_controller(ctl, ctx, adapter)) return failure;
    if (LabError failure = convert_old_data(ctx, ctl, drive)) return failure;
    if (LabError failure = step_rebuild(ctx, ctl)) return failure;
    if (LabError failure = step_check(ctx, ctl)) return failure;
    const unsigned opcode = get_u8(command.cdb, 0);
    if (opcode == OP_CONTROLLER_COMMAND) {
        vendor_command(ctx, ctl, adapter, drive.device, command, answer);
        return {};
    }
    if (opcode == OP_CONTROLLER_PASS_THROUGH)
        return channel_pass_through(ctx, ctl, command, answer);
    // The drive's own commands: its capacity is the model's.
    const unsigned number = drive.device.drive;
    if (number >= drive_count(ctl.model) && opcode != OP_INQUIRY && opcode != OP_REQUEST_SENSE) {
        check_condition(*answer, SENSE_NO_SUCH_DRIVE);
        return {};
    }
    Device host = drive.device;
    host.blocks = number < drive_count(ctl.model) ? usable_blocks(ctl.model.drives[number]) : 0;
    DriveCommand c;
    if (drive_command_of(command.cdb, &c))
        return drive_read_write(ctx, ctl, drive, host.blocks, command, c, answer);
    if (opcode == OP_VERIFY_10) return drive_verify(ctx, ctl, drive, host.blocks, command, answer);
    if (opcode == OP_SYNCHRONIZE_CACHE_10) {
        synchronize_members(ctx, ctl, number, answer);
        return {};
    }
    const Unit unit{host, "", drive.buffer, drive.faulted}; // no backing file of its own
    DiskIo io;
    return unit_command(ctx, unit, state, command, answer, &io);
}

void end_controller(Controller& ctl, LabContext& ctx) {
    if (ctl.loaded) save_counts(ctx, ctl);
}

LabError remove_controller_files(const LabDirectory& dir) {
    for (unsigned a = 0; a <= LAB_MAX_ADAPTER; ++a) {
        if (LabError failure = remove_controller_store(dir, a)) return failure;
        for (const std::string& name : {rebuild_name(a), check_name(a), write_intent_name(a)}) {
            if (LabError failure = dir.remove_file(name)) return failure;
            if (LabError failure = dir.remove_file(name + ".new")) return failure;
        }
    }
    return remove_channel_files(dir);
}

DataDirection drive_command_direction(Bytes cdb) {
    const uint8_t operation = uint8_t(get_u8(cdb, 0));
    if (operation == OP_CONTROLLER_COMMAND) return vendor_command_direction(cdb);
    const uint8_t own =
        operation == OP_CONTROLLER_PASS_THROUGH ? uint8_t(get_u8(cdb, 2)) : operation;
    return data_out_operation(own) ? DataDirection::out : DataDirection::in;
}
