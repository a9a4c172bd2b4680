// The pass-through to the channel devices.
#include "controller/channels.h"

#include "controller/statistics.h"
#include "lab_description.h"
#include "lab_disk.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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

} // namespace

LabError channel_disk_file(LabContext& ctx, Controller& ctl, unsigned channel, unsigned target,
                           int* fd) {
    const PhysicalDevice* p = model_device(ctl.model, channel, target);
    if (p == nullptr) return lab_failure(ENODEV, "");
    ChannelDevice& d = channel_device(ctl, channel, target);
    if (d.state.disk.fd < 0) { // the first I/O of the run to this disk
        const Device disk = channel_disk(ctl.adapter, *p, channel, target);
        const Unit unit{disk, channel_device_name(ctl.adapter, channel, target, IMAGE_ENDING),
                        channel_device_name(ctl.adapter, channel, target, BUFFER_ENDING),
                        nullptr};
        if (LabError failure = open_backing_file(ctx, unit, d.state)) return failure;
        // The controller reads a member's blocks before it writes them (parity), holes
        // included: without readahead the page cache keeps them in small folios, which a
        // 4 KiB write does not have to walk whole.
        posix_fadvise(d.state.disk.fd, 0, 0, POSIX_FADV_RANDOM);
    }
    *fd = d.state.disk.fd;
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
    if (p->type == DEVICE_TYPE_PROCESSOR) {
        enclosure_command(ctx, m, channel, target,
                          channel_device_name(ctl.adapter, channel, target, ENCLOSURE_ENDING),
                          d.enclosure, d.state, own, answer);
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
