// quskmon's readers of the controller's records.
#include "records.h"

namespace {

// ENQ.
constexpr size_t ENQ_FW_VER = 40;    // u16
constexpr size_t ENQ_STBY_RBLD = 42; // channel << 4 | target
constexpr size_t ENQ_RBLD_STATE = 53;
constexpr unsigned REBUILD_RUNNING = 0x01;

// The full configuration: the system drive table, then the device entries.
constexpr size_t FULL_SYS_DRIVES = 8;
constexpr size_t FULL_DEVICES = 3372;
constexpr size_t SD_N_SYSDRVS = 0;
constexpr size_t SD_ENTRIES = 4;
constexpr size_t SD_ENTRY_SIZE = 420;
constexpr unsigned SD_MAX_DRIVES = 8;
constexpr size_t ENTRY_STATE = 0;
constexpr size_t ENTRY_LEVEL = 1; // bits 0 to 6
constexpr size_t ENTRY_N_VDRVS = 2;
constexpr size_t ENTRY_MEMBER_0 = 4;
constexpr unsigned MAX_MEMBERS = 8;
constexpr size_t MEMBER_SIZE = 52;
constexpr size_t MEMBER_NS = 0;
constexpr size_t MEMBER_SPANS = 4;
constexpr size_t SPAN_SIZE = 12;
constexpr size_t SPAN_CHANNEL = 0;
constexpr size_t SPAN_TARGET = 1;
constexpr size_t SPAN_BLKS = 8;
constexpr unsigned MAX_SPANS = 4;

// A device entry (P_D_E).
constexpr size_t PDE_SIZE = 12;
constexpr size_t PDE_PRES = 0;
constexpr size_t PDE_TYPE = 1;
constexpr size_t PDE_STAT = 3;
constexpr size_t PDE_BLOCKS = 8;

// The error table: four counters per position.
constexpr size_t ERR_ENTRY_SIZE = 4;

// rbstat and chkstat.
constexpr size_t OP_DRIVE = 0;
constexpr size_t OP_BLOCKS = 4;
constexpr size_t OP_LEFT = 8;

// SAF-TE enclosure configuration and status.
constexpr size_t CONFIG_FANS = 0;
constexpr size_t CONFIG_POWER_SUPPLIES = 1;
constexpr size_t CONFIG_SLOTS = 2;
constexpr size_t CONFIG_TEMPERATURES = 4;

unsigned at_most(unsigned n, unsigned max) {
    return n < max ? n : max;
}

// The usable blocks of a drive from member 0's spans and its member count, as the RAID level
// lays them: RAID 3 and 5 keep one member's worth for parity, RAID 1 and 6 two copies.
uint64_t usable_blocks(Bytes entry, unsigned level, unsigned members) {
    const unsigned spans = at_most(get_u8(entry, ENTRY_MEMBER_0 + MEMBER_NS), MAX_SPANS);
    uint64_t total = 0;
    for (unsigned s = 0; s < spans; ++s) {
        const uint64_t blocks =
            get_le32(entry, ENTRY_MEMBER_0 + MEMBER_SPANS + SPAN_SIZE * s + SPAN_BLKS);
        if (level == 0 || level == 7) total += blocks * members;
        if (level == 1 || level == 6) total += blocks * members / 2;
        if ((level == 3 || level == 5) && members > 0) total += blocks * (members - 1);
    }
    return total;
}

} // namespace

void read_enquiry(Bytes enq, ControllerHealth* health) {
    health->firmware = get_le16(enq, ENQ_FW_VER);
    health->rebuild_device_known = get_u8(enq, ENQ_RBLD_STATE) == REBUILD_RUNNING;
    const unsigned device = get_u8(enq, ENQ_STBY_RBLD);
    health->rebuild_channel = device >> 4;
    health->rebuild_target = device & 0x0f;
}

void read_full_config(Bytes full, unsigned channels, ControllerHealth* health) {
    const Bytes sd = full.subspan(FULL_SYS_DRIVES < full.size() ? FULL_SYS_DRIVES : full.size());
    const unsigned drives = at_most(get_u8(sd, SD_N_SYSDRVS), SD_MAX_DRIVES);
    for (unsigned i = 0; i < drives; ++i) {
        const size_t start = SD_ENTRIES + SD_ENTRY_SIZE * i;
        const Bytes entry = sd.subspan(start < sd.size() ? start : sd.size());
        DriveHealth d;
        d.number = i;
        d.state = get_u8(entry, ENTRY_STATE);
        d.level = get_u8(entry, ENTRY_LEVEL) & 0x7f;
        d.members = at_most(get_u8(entry, ENTRY_N_VDRVS), MAX_MEMBERS);
        d.blocks = usable_blocks(entry, d.level, d.members);
        for (unsigned m = 0; m < d.members; ++m) {
            const size_t spans = ENTRY_MEMBER_0 + MEMBER_SIZE * m + MEMBER_SPANS;
            d.member_devices.push_back(
                {get_u8(entry, spans + SPAN_CHANNEL), get_u8(entry, spans + SPAN_TARGET)});
        }
        health->drives.push_back(d);
    }
    for (unsigned c = 0; c < channels; ++c) {
        for (unsigned t = 0; t < GRID_TARGETS; ++t) {
            const size_t at = FULL_DEVICES + PDE_SIZE * (c * GRID_TARGETS + t);
            if (get_u8(full, at + PDE_PRES) == 0) continue;
            DeviceHealth d;
            d.channel = c;
            d.target = t;
            d.type = get_u8(full, at + PDE_TYPE);
            d.state = get_u8(full, at + PDE_STAT);
            d.blocks = get_le32(full, at + PDE_BLOCKS);
            health->devices.push_back(d);
        }
    }
}

void read_errors(Bytes errors, unsigned channels, ControllerHealth* health) {
    for (DeviceHealth& d : health->devices) {
        if (d.channel >= channels) continue;
        const size_t at = ERR_ENTRY_SIZE * (d.channel * GRID_TARGETS + d.target);
        d.parity = get_u8(errors, at);
        d.soft = get_u8(errors, at + 1);
        d.hard = get_u8(errors, at + 2);
        d.misc = get_u8(errors, at + 3);
    }
}

OperationHealth read_operation(Bytes status) {
    OperationHealth op;
    op.drive = get_le32(status, OP_DRIVE);
    op.blocks = get_le32(status, OP_BLOCKS);
    op.left = get_le32(status, OP_LEFT);
    op.running = op.blocks != 0;
    return op;
}

void read_enclosure(Bytes config, Bytes status, EnclosureHealth* enclosure) {
    const unsigned fans = get_u8(config, CONFIG_FANS);
    const unsigned supplies = get_u8(config, CONFIG_POWER_SUPPLIES);
    const unsigned slots = get_u8(config, CONFIG_SLOTS);
    const unsigned temperatures = get_u8(config, CONFIG_TEMPERATURES);
    // The status: a byte per fan, per power supply, per slot (the SCSI ID it holds), the door lock,
    // the speaker, then a byte per temperature sensor; only what the enclosure moved is taken.
    size_t at = 0;
    for (unsigned i = 0; i < fans && at < status.size(); ++i)
        enclosure->fans.push_back(status[at++]);
    for (unsigned i = 0; i < supplies && at < status.size(); ++i)
        enclosure->power_supplies.push_back(status[at++]);
    for (unsigned i = 0; i < slots && at < status.size(); ++i)
        enclosure->slots.push_back(status[at++]);
    at += 2;
    for (unsigned i = 0; i < temperatures && at < status.size(); ++i)
        enclosure->temperatures.push_back(status[at++]);
}
