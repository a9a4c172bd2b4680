// The pass-through to the channel devices.
#include "controller/channels.h"

#include "controller/enclosure.h"
#include "controller/raid.h"
#include "controller/statistics.h"
#include "lab_description.h"
#include "lab_disk.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The pass-through CDB (21h).
constexpr size_t PT_BYTE1 = 1;
constexpr size_t PT_OPCODE = 2;
constexpr size_t PT_ADDRESS = 3; // channel x 16 + target
constexpr uint8_t PT_BUFFER_FORM = 0x01;

// The endings of a channel device's files: its backing file, its buffer, the enclosure's
// state (and that state while it is written).
constexpr const char* IMAGE_ENDING = ".img";
constexpr const char* BUFFER_ENDING = ".buf";
constexpr const char* ENCLOSURE_ENDING = ".saf";
constexpr const char* ENDINGS[] = {IMAGE_ENDING, BUFFER_ENDING, ENCLOSURE_ENDING, ".saf.new"};

// The device's own CDB from the controller's wrapped form: a 6-byte command (group 0) from
// bytes 2, 1, 4, 5, 8 and 9; READ BUFFER and WRITE BUFFER with byte 1 = 01h as the SAF-TE
// buffer form (mode 01h, buffer ID byte 4, length bytes 7-8); any other 10-byte command
// with bytes 4-7 as its bytes 2-5 (the LBA) and byte 8 as its byte 8 (a read's or write's
// block count).
size_t unwrap(Bytes wrapped, uint8_t* cdb) {
    const unsigned opcode = get_u8(wrapped, PT_OPCODE);
    const unsigned byte1 = get_u8(wrapped, PT_BYTE1);
    std::memset(cdb, 0, 10);
    cdb[0] = uint8_t(opcode);
    if (opcode < 0x20) {
        cdb[1] = uint8_t(byte1);
        cdb[2] = uint8_t(get_u8(wrapped, 4));
        cdb[3] = uint8_t(get_u8(wrapped, 5));
        cdb[4] = uint8_t(get_u8(wrapped, 8));
        cdb[5] = uint8_t(get_u8(wrapped, 9));
        return 6;
    }
    if ((opcode == OP_READ_BUFFER || opcode == OP_WRITE_BUFFER) && byte1 == PT_BUFFER_FORM) {
        cdb[1] = PT_BUFFER_FORM;
        cdb[2] = uint8_t(get_u8(wrapped, 4));
        cdb[7] = uint8_t(get_u8(wrapped, 7));
        cdb[8] = uint8_t(get_u8(wrapped, 8));
    } else {
        cdb[1] = uint8_t(byte1);
        for (size_t i = 0; i < 4; ++i) cdb[2 + i] = uint8_t(get_u8(wrapped, 4 + i));
        cdb[8] = uint8_t(get_u8(wrapped, 8));
    }
    cdb[9] = uint8_t(get_u8(wrapped, 9));
    return 10;
}

ChannelDevice& channel_device(Controller& ctl, unsigned channel, unsigned target) {
    for (ChannelDevice& d : ctl.channels)
        if (d.channel == channel && d.target == target) return d;
    ChannelDevice& d = ctl.channels.emplace_back();
    d.channel = channel;
    d.target = target;
    return d;
}

// A disk, as the lab's disks answer, with the capacity and the inquiry strings the model
// gives it.
Device channel_disk(unsigned adapter, const PhysicalDevice& p, unsigned channel, unsigned target) {
    Device disk;
    disk.adapter = adapter;
    disk.bus = channel;
    disk.target = target;
    disk.type = DeviceType::disk;
    disk.blocks = p.blocks;
    disk.claimed = false;
    disk.vendor = p.vendor;
    disk.product = p.product;
    disk.revision = p.revision;
    return disk;
}

// Opens the disk's backing file for the run. With `make` (a new lab's disk, or one being
// rebuilt), the file is made, sparse, at the disk's capacity when it is missing or shorter.
// Otherwise it must be there: a missing file takes the disk out (dead, with a notice), and
// a file shorter than the disk supplies only the bytes it holds (a notice says which).
LabError open_disk_file(LabContext& ctx, Controller& ctl, const PhysicalDevice& p, ChannelDevice& d,
                        bool make) {
    const std::string image = channel_device_name(ctl.adapter, d.channel, d.target, IMAGE_ENDING);
    const std::string path = ctx.dir.path(image);
    const uint64_t size = uint64_t(p.blocks) * LAB_BLOCK_SIZE;
    if (make) {
        const Device disk = channel_disk(ctl.adapter, p, d.channel, d.target);
        const Unit unit{disk, image,
                        channel_device_name(ctl.adapter, d.channel, d.target, BUFFER_ENDING),
                        nullptr};
        if (LabError failure = open_backing_file(ctx, unit, d.state)) return failure;
        d.supplied = UINT64_MAX;
    } else {
        LabError failure = ctx.dir.open_file(image, LabOpen::modify, ctx.durable, &d.state.disk);
        if (failure.error == ENOENT) {
            d.missing = true;
            if (p.state != PD_ONLINE) return {}; // not in use: nothing to take out
            PhysicalDevice& taken = ctl.model.devices[d.channel][d.target];
            taken.state = PD_DEAD;
            taken.death = DEATH_DEVICE_FAILED;
            update_drive_states(ctl.model, d.channel, d.target);
            ++ctl.model.event_change;
            save_controller(ctx, ctl);
            ctx.notes.add(lab_format(
                "qusk lab: %s, the backing file of disk %u:%u behind the controller, is "
                "missing: the disk is taken as dead (put the file back and bring the disk "
                "online with startdev, or rebuild the disk with rebuildctrl, which makes a new "
                "file)",
                path.c_str(), d.channel, d.target));
            return {};
        }
        if (failure) return failure;
        if (!lab_file_size(d.state.disk, &d.supplied))
            return lab_system_failure(errno, "open", path);
        if (d.supplied < size)
            ctx.notes.add(lab_format(
                "qusk lab: %s, the backing file of disk %u:%u behind the controller, holds "
                "%llu of the disk's %llu bytes: its blocks from %llu on cannot be read or "
                "written, and come from the system drive's redundancy where it has one "
                "(put the whole file back, or rebuild the disk with rebuildctrl)",
                path.c_str(), d.channel, d.target, static_cast<unsigned long long>(d.supplied),
                static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(d.supplied / LAB_BLOCK_SIZE)));
    }
    // The controller reads a member's blocks before it writes them (parity), holes
    // included: without readahead the page cache keeps them in small folios, which a
    // 4 KiB write does not have to walk whole.
    advise_lab_file_random(d.state.disk);
    return {};
}

} // namespace

LabError channel_disk_file(LabContext& ctx, Controller& ctl, unsigned channel, unsigned target,
                           const LabFile** file, uint64_t* supplied) {
    *file = nullptr;
    const PhysicalDevice* p = model_device(ctl.model, channel, target);
    if (p == nullptr) return lab_failure(ENODEV, "");
    ChannelDevice& d = channel_device(ctl, channel, target);
    const bool rebuilding = p->state == PD_REBUILD; // a new disk, which its rebuild writes whole
    if (!d.state.disk.is_open() && (!d.missing || rebuilding)) { // the run's first I/O to it
        d.missing = false;
        if (LabError failure = open_disk_file(ctx, ctl, *p, d, rebuilding)) return failure;
    } else if (rebuilding && d.supplied != UINT64_MAX) { // a short file, rebuilt at its size
        if (!set_lab_file_size(d.state.disk, uint64_t(p->blocks) * LAB_BLOCK_SIZE))
            return lab_system_failure(
                errno, "write",
                ctx.dir.path(channel_device_name(ctl.adapter, channel, target, IMAGE_ENDING)));
        d.supplied = UINT64_MAX;
    }
    *file = d.state.disk.is_open() ? &d.state.disk : nullptr;
    if (supplied != nullptr) *supplied = d.supplied;
    return {};
}

LabError make_channel_disk_files(LabContext& ctx, Controller& ctl) {
    for (unsigned c = 0; c < ctl.model.channels; ++c)
        for (unsigned t = 0; t < ctl.model.targets; ++t) {
            const PhysicalDevice* p = model_device(ctl.model, c, t);
            if (p == nullptr || !p->present || p->type != PERIPHERAL_DISK) continue;
            ChannelDevice& d = channel_device(ctl, c, t);
            if (!d.state.disk.is_open())
                if (LabError failure = open_disk_file(ctx, ctl, *p, d, true)) return failure;
        }
    return {};
}

std::string channel_device_name(unsigned adapter, unsigned channel, unsigned target,
                                const char* ending) {
    return lab_format("%s/%u-c%u-t%u%s", LAB_DISKS, adapter, channel, target, ending);
}

LabError channel_pass_through(LabContext& ctx, Controller& ctl, const DeviceCommand& command,
                              DeviceAnswer* answer) {
    const ControllerModel& m = ctl.model;
    const unsigned address = get_u8(command.cdb, PT_ADDRESS);
    const unsigned channel = address >> 4, target = address & 0x0F;
    const PhysicalDevice* p = model_device(m, channel, target);
    if (p == nullptr) {
        check_condition(*answer, SENSE_INVALID_FIELD_IN_CDB); // the controller has no such channel
        return {};
    }
    if (!p->present || p->state == PD_DEAD || p->state == PD_OFFLINE) {
        check_condition(*answer, SENSE_NO_SELECTION);
        return {};
    }
    uint8_t cdb[10];
    const size_t length = unwrap(command.cdb, cdb);
    const DeviceCommand own{Bytes(cdb, length), command.direction, command.length, command.data};
    ChannelDevice& d = channel_device(ctl, channel, target);
    if (p->type == PERIPHERAL_PROCESSOR) {
        enclosure_command(ctx, m, channel, target,
                          channel_device_name(ctl.adapter, channel, target, ENCLOSURE_ENDING),
                          d.enclosure, d.state, own, answer);
        return {};
    }
    const LabFile* file = nullptr; // opened as the controller opens it: a missing file is a
                                   // disk taken out
    if (LabError failure = channel_disk_file(ctx, ctl, channel, target, &file)) return failure;
    if (file == nullptr) {
        check_condition(*answer, SENSE_NO_SELECTION);
        return {};
    }
    const Device disk = channel_disk(ctl.adapter, *p, channel, target);
    const Unit unit{disk, channel_device_name(ctl.adapter, channel, target, IMAGE_ENDING),
                    channel_device_name(ctl.adapter, channel, target, BUFFER_ENDING), nullptr};
    DiskIo io;
    if (LabError failure = unit_command(ctx, unit, d.state, own, answer, &io)) return failure;
    if (io.done) count_member_io(ctl, channel, target, io.write, io.moved / LAB_BLOCK_SIZE);
    keep_sense(d.state, *answer);
    return {};
}

LabError remove_channel_files(const LabDirectory& dir) {
    // disks/: the names the firmware gives, A-cC-tT.img, .buf and .saf (and .saf.new)
    std::vector<std::string> names;
    if (LabError failure = dir.list_directory(LAB_DISKS, &names)) return failure;
    for (const std::string& name : names) {
        for (const char* ending : ENDINGS) {
            const size_t n = std::strlen(ending);
            if (name.size() <= n || name.compare(name.size() - n, n, ending) != 0) continue;
            unsigned a = 0, c = 0, t = 0;
            char rest = 0;
            const std::string stem = name.substr(0, name.size() - n);
            const std::string own = std::string(LAB_DISKS) + "/" + name;
            if (std::sscanf(stem.c_str(), "%u-c%u-t%u%c", &a, &c, &t, &rest) == 3 &&
                a <= LAB_MAX_ADAPTER && c < LAB_MAX_CHANNELS && t < LAB_MAX_CHANNEL_TARGETS &&
                channel_device_name(a, c, t, ending) == own)
                if (LabError failure = dir.remove_file(own)) return failure;
        }
    }
    return {};
}
