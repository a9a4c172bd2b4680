// The controller's vendor-unique commands: the table, the checks every command passes, and
// each command's handler.
#include "controller/commands.h"

#include "controller/check.h"
#include "controller/raid.h"
#include "controller/rebuild.h"
#include "controller/records.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

// The controller CDB (20h): the controller opcode, the arguments, the transfer length.
constexpr size_t VU_OPCODE = 2;
constexpr size_t VU_ARG1 = 3; // also 01h for a six-channel variant
constexpr size_t VU_ARG2 = 4;
constexpr size_t VU_ARG3 = 5;
constexpr size_t VU_LENGTH = 7;              // be16
constexpr uint8_t OP_REBUILD_CONTROL = 0x1F; // rebuildctrl: its rate in VU_ARG3
// A resized system drive's next command.
constexpr Sense SENSE_CAPACITY_CHANGED{SENSE_KEY_UNIT_ATTENTION, 0x2A, 0x09};
constexpr uint8_t VU_SIX_CHANNELS = 0x01;
constexpr uint8_t RDLCD_BYTE3 = 0x50, RDLCD_BYTE4 = 0xC0;
constexpr uint8_t WRLCD_BYTE3 = 0x02, WRLCD_BYTE4 = 0x01;

// The death code a device set dead by startdev gets (ST_DEV_01).
constexpr uint8_t DEATH_START_DEVICE = 0x20;

// The addcap record (32 bytes): the system drive, the count of devices, then their
// channel:target pairs.
constexpr size_t ADDCAP_DRIVE = 0;
constexpr size_t ADDCAP_COUNT = 1;
constexpr size_t ADDCAP_DEVICES = 4; // 2 bytes each: channel, target

constexpr size_t BAD_BLOCK_TABLE_BYTES = 808; // rebuild C T's answer

struct VendorCommand;

// The request a vendor-unique command came with, checked against its row.
struct VendorRequest {
    LabContext& ctx;
    Controller& ctl;
    const Adapter& adapter;
    const Device& drive;
    const DeviceCommand& command;
    DeviceAnswer& answer;
    const VendorCommand& row;
    Bytes sent;          // a write's record: its length of the request's data
    MutableBytes record; // a read's record: its length, zeros until the handler fills it
};

using Handler = void (*)(VendorRequest& q);

// What CDB bytes 3 to 5 must hold besides the arguments.
enum class CdbRule {
    plain,
    rdlcd, // bytes 3-4 50h C0h
    wrlcd, // bytes 3-4 02h 01h; the length is the CDB's own, at most `length`
};

// A controller command: its name in the catalogue, opcode and six-channel variant, transfer
// length and direction, the grid of its record, and its handler. After the handler, a read
// that is still GOOD returns its record, and a write that is takes its length.
struct VendorCommand {
    const char* name;
    uint8_t opcode;
    bool six;
    uint16_t length;
    DataDirection direction;
    Grid grid; // the record's grid variant (grid records only)
    CdbRule rule;
    Handler handler;
};

void refuse(VendorRequest& q, Sense sense) {
    check_condition(q.answer, sense);
}

// A device fault of the lab that fires once at the system drive `d`'s host address: how the
// firmware makes a drive's next command answer what a controller reports of it.
Fault drive_fault(const Device& d, Fault::DeviceFault kind) {
    Fault f;
    f.kind = Fault::Kind::device;
    f.device = kind;
    f.adapter = d.adapter;
    f.bus = d.bus;
    f.target = d.target;
    f.lun = d.lun;
    f.count = 1;
    return f;
}

// After a configuration change that resized a system drive: the next command to the drive
// ends in CHECK CONDITION, UNIT ATTENTION, CAPACITY DATA HAS CHANGED (2Ah/09h), as a pending
// `check` device fault of the lab at the drive's host address (kept in its faults file). A
// drive the configuration no longer has answers LOGICAL UNIT NOT SUPPORTED instead.
void report_capacity_changes(VendorRequest& q, const ControllerModel& before) {
    const ControllerModel& m = q.ctl.model;
    std::vector<Fault>& faults = q.ctx.faults;
    bool added = false;
    for (const Device& d : q.adapter.devices) {
        if (d.type != DeviceType::sysdrive || d.drive >= drive_count(m) ||
            d.drive >= drive_count(before))
            continue;
        if (usable_blocks(m.drives[d.drive]) == usable_blocks(before.drives[d.drive])) continue;
        Fault f = drive_fault(d, Fault::DeviceFault::check);
        f.sense.assign(FIXED_SENSE_BYTES, 0);
        fixed_sense(SENSE_CAPACITY_CHANGED, f.sense);
        faults.push_back(f);
        added = true;
    }
    if (added)
        if (LabError failure = write_lab_faults(q.ctx.dir, faults, q.ctx.durable))
            q.ctx.notes.add(failure.message);
}

// Takes a changed model: written through, or, when it cannot be, the model is put back and
// the command answers WRITE ERROR.
void commit(VendorRequest& q, const ControllerModel& before) {
    if (save_controller(q.ctx, q.ctl)) {
        check_rebuild(q.ctx, q.ctl);
        report_capacity_changes(q, before);
        return;
    }
    q.ctl.model = before;
    refuse(q, SENSE_WRITE_ERROR);
}

// ---- The reads: each fills the record (zeros where it has nothing to say).

void zeros(VendorRequest&) {}

void read_full(VendorRequest& q) {
    build_full_config(q.ctl.model, q.row.grid, q.record);
}
void read_config(VendorRequest& q) {
    build_config_5x7(q.ctl.model, q.record);
}
void read_config2(VendorRequest& q) {
    build_config2(q.ctl.model, q.record);
}
void read_enq(VendorRequest& q) {
    build_enq(q.ctl.model, q.record);
}
void read_enq3(VendorRequest& q) {
    build_enq3(q.ctl.model, q.record);
}
void read_eci(VendorRequest& q) {
    build_eci(q.ctl.model, q.row.grid, q.record);
}
void read_errors(VendorRequest& q) {
    build_err(q.ctl.model, q.row.grid, q.record);
}
// The statistics records are written through before they are returned.
void read_pdstats(VendorRequest& q) {
    save_counts(q.ctx, q.ctl);
    build_pds(q.ctl.model, q.row.grid, q.record);
}
void read_sdstats(VendorRequest& q) {
    save_counts(q.ctx, q.ctl);
    build_sds(q.ctl.model, q.record);
}
void read_sdi(VendorRequest& q) {
    build_sdi(q.ctl.model, q.record);
}
void read_msstatus(VendorRequest& q) {
    build_mss(q.ctl.model, q.record);
}
void read_lun_map(VendorRequest& q) {
    build_lun_map(q.ctl.model, q.record);
}
void read_lcd(VendorRequest& q) {
    build_lcd(q.ctl.model, q.record);
}

// getdevst C T: the P_D_E entry of a position of the controller's grid.
void read_device_entry(VendorRequest& q) {
    const unsigned channel = get_u8(q.command.cdb, VU_ARG1),
                   target = get_u8(q.command.cdb, VU_ARG2);
    if (model_device(q.ctl.model, channel, target) == nullptr)
        return refuse(q, SENSE_INVALID_FIELD_IN_CDB);
    build_device_entry(q.ctl.model, channel, target, q.record);
}

// getsde D: the system drive entry of drive D (CDB byte 3).
void read_drive_entry(VendorRequest& q) {
    const unsigned drive = get_u8(q.command.cdb, VU_ARG1);
    if (drive >= CTL_MAX_SYSTEM_DRIVES) return refuse(q, SENSE_INVALID_FIELD_IN_CDB);
    build_system_drive_entry(q.ctl.model, drive, q.record);
}

// size D: system drive D's usable size and the blocks it takes on each member (member 0's
// spans), 32 bits each; zeros for a drive the controller does not have.
void read_drive_size(VendorRequest& q) {
    const unsigned drive = get_u8(q.command.cdb, VU_ARG1);
    if (drive >= CTL_MAX_SYSTEM_DRIVES) return refuse(q, SENSE_INVALID_FIELD_IN_CDB);
    const ControllerModel& m = q.ctl.model;
    if (drive >= drive_count(m)) return;
    const SystemDrive& d = m.drives[drive];
    uint64_t raw = 0;
    for (unsigned s = 0; s < span_count(d.member[0]); ++s) raw += d.member[0].span[s].blocks;
    put_le32(q.record, 0, usable_blocks(d));
    put_le32(q.record, 4, uint32_t(std::min<uint64_t>(raw, 0xFFFFFFFF)));
}

// rbstat: the rebuild in progress.
void read_rebuild_status(VendorRequest& q) {
    rebuild_status(q.ctl, q.record);
}

// rebuild C T: the rebuild runs to its end before the command completes; the record is its
// bad block table, empty.
void rebuild_now(VendorRequest& q) {
    const unsigned channel = get_u8(q.command.cdb, VU_ARG1),
                   target = get_u8(q.command.cdb, VU_ARG2);
    if (Refusal refusal = rebuild_refused(q.ctl, channel, target)) return refuse(q, refusal.sense);
    if (!start_rebuild(q.ctx, q.ctl, channel, target, 0)) return refuse(q, SENSE_WRITE_ERROR);
    if (step_rebuild(q.ctx, q.ctl, true)) refuse(q, SENSE_WRITE_ERROR);
}

// chkasync: a consistency check of the drive the command was sent to; chkstat its progress.
void check_later(VendorRequest& q) {
    if (Refusal refusal = start_check(q.ctx, q.ctl, q.drive.drive)) refuse(q, refusal.sense);
}
void read_check_status(VendorRequest& q) {
    check_status(q.ctl, q.record);
}

// init: the drive the command was sent to is zeroed at once; initstat has nothing left.
void initialize(VendorRequest& q) {
    if (q.ctl.rebuild.running || q.ctl.check.running)
        return refuse(q, SENSE_COMMAND_SEQUENCE_ERROR);
    if (q.drive.drive >= drive_count(q.ctl.model)) return refuse(q, SENSE_INVALID_FIELD_IN_CDB);
    if (!initialize_drive(q.ctx, q.ctl, q.drive.drive).done) refuse(q, SENSE_WRITE_ERROR);
}

// ---- The writes: each checks the record and changes the model, written through.

// A record the model's parse function takes whole; a configuration counts a change.
void take_record(VendorRequest& q, Refusal (*parse)(Bytes, ControllerModel*), bool change) {
    const ControllerModel before = q.ctl.model;
    ControllerModel& m = q.ctl.model;
    if (Refusal refusal = parse(q.sent, &m)) {
        m = before; // the parse functions leave it so; this keeps it so whatever they do
        return refuse(q, refusal.sense);
    }
    if (change) ++m.event_change;
    commit(q, before);
}

void write_full(VendorRequest& q) {
    take_record(q, parse_full_config, true);
}
void write_config(VendorRequest& q) {
    take_record(q, parse_config_5x7, true);
}
void write_config2(VendorRequest& q) {
    take_record(q, parse_config2, false);
}
void write_lun_map(VendorRequest& q) {
    take_record(q, parse_lun_map, false);
}
void write_label(VendorRequest& q) {
    take_record(q, parse_label, false);
}
void write_lcd(VendorRequest& q) {
    take_record(q, parse_lcd_text, false);
}

// addfull, addfull6: the record's system drives are added after the drives the controller
// has; the rest of the record (header, devices, parameters, label) is not taken. The drives
// then must pass the configuration's check, so no new span meets a span of another drive.
void add_drives(VendorRequest& q) {
    const ControllerModel before = q.ctl.model;
    ControllerModel given = before;
    if (Refusal refusal = parse_full_config(q.sent, &given)) return refuse(q, refusal.sense);
    ControllerModel m = before;
    const unsigned first = drive_count(m);
    const unsigned added = drive_count(given);
    if (first + added > CTL_MAX_SYSTEM_DRIVES) return refuse(q, SENSE_INVALID_FIELD_IN_PARAMETERS);
    for (unsigned i = 0; i < added; ++i) {
        SystemDrive d = given.drives[i];
        d.reads = d.read_secs = d.writes = d.write_secs = d.read_hits = 0;
        m.drives[first + i] = d;
    }
    m.drive_count = first + added;
    if (Refusal refusal = check_system_drives(m)) return refuse(q, refusal.sense);
    for (unsigned i = first; i < first + added; ++i) {
        SystemDrive& d = m.drives[i];
        for (unsigned j = 0; j < member_count(d); ++j)
            for (unsigned s = 0; s < span_count(d.member[j]); ++s)
                m.devices[d.member[j].span[s].channel][d.member[j].span[s].target].cfgstat |=
                    CFGSTAT_CONFIGURED;
        d.state = drive_state(m, d);
    }
    if (added > 0) ++m.event_change;
    q.ctl.model = m;
    commit(q, before);
}

// addcap: the devices the record names join system drive D as new members, each with the
// spans of member 0 laid one after the other from its block 0. Online and standby disks
// only; a standby disk goes online.
void add_capacity(VendorRequest& q) {
    const Bytes record = q.sent;
    const ControllerModel before = q.ctl.model;
    ControllerModel m = before;
    const unsigned drive = get_u8(record, ADDCAP_DRIVE);
    const unsigned count = get_u8(record, ADDCAP_COUNT);
    if (drive >= drive_count(m)) return refuse(q, SENSE_INVALID_FIELD_IN_PARAMETERS);
    SystemDrive& d = m.drives[drive];
    if (count == 0 || member_count(d) + count > CTL_MAX_MEMBERS || member_count(d) == 0 ||
        !known_raid_level(d.raid_level))
        return refuse(q, SENSE_INVALID_FIELD_IN_PARAMETERS);
    const MemberRecord model_member = d.member[0];
    for (unsigned k = 0; k < count; ++k) {
        const unsigned channel = get_u8(record, ADDCAP_DEVICES + 2 * k);
        const unsigned target = get_u8(record, ADDCAP_DEVICES + 2 * k + 1);
        const PhysicalDevice* p = model_device(m, channel, target);
        if (p == nullptr || !p->present || p->type != PERIPHERAL_DISK ||
            (p->state != PD_ONLINE && p->state != PD_STANDBY) || drive_uses(d, channel, target))
            return refuse(q, SENSE_INVALID_FIELD_IN_PARAMETERS);
        MemberRecord r;
        r.spans = span_count(model_member);
        uint64_t start = 0;
        for (unsigned s = 0; s < r.spans; ++s) {
            const uint64_t blocks = model_member.span[s].blocks;
            if (start + blocks > p->blocks) return refuse(q, SENSE_INVALID_FIELD_IN_PARAMETERS);
            r.span[s] =
                SpanExtent{uint8_t(channel), uint8_t(target), uint32_t(start), uint32_t(blocks)};
            start += blocks;
        }
        d.member[d.members++] = r; // a device named twice is already a member the second time
        PhysicalDevice& joined = m.devices[channel][target];
        joined.cfgstat |= CFGSTAT_CONFIGURED;
        if (joined.state == PD_STANDBY) joined.state = PD_ONLINE;
    }
    // the drive's new spans meet no other span, and its level takes its new member count
    if (Refusal refusal = check_system_drives(m)) return refuse(q, refusal.sense);
    d.state = drive_state(m, d);
    ++m.event_change;
    q.ctl.model = m;
    commit(q, before);
}

// ---- The commands without data.

void good(VendorRequest&) {}

// startdev C T S: the device's state; dead gives it the start-device death code, online
// clears its death code. REBUILD is the rebuild commands' own.
void start_device(VendorRequest& q) {
    const Bytes cdb = q.command.cdb;
    const unsigned channel = get_u8(cdb, VU_ARG1), target = get_u8(cdb, VU_ARG2);
    const unsigned state = get_u8(cdb, VU_ARG3);
    ControllerModel& m = q.ctl.model;
    const PhysicalDevice* p = model_device(m, channel, target);
    if (p == nullptr || !p->present ||
        (state != PD_DEAD && state != PD_ONLINE && state != PD_STANDBY && state != PD_OFFLINE))
        return refuse(q, SENSE_INVALID_FIELD_IN_CDB);
    const ControllerModel before = m;
    PhysicalDevice& d = m.devices[channel][target];
    d.state = uint8_t(state);
    if (state == PD_DEAD) d.death = DEATH_START_DEVICE;
    if (state == PD_ONLINE) d.death = 0;
    update_drive_states(m, channel, target);
    ++m.event_change;
    commit(q, before);
}

// rebuildasync C T, rebuildctrl C T RATE: the device goes to REBUILD and the rebuild runs
// for the next commands, RATE stripes each (rebuildasync, or RATE 0: the default).
void rebuild_later(VendorRequest& q) {
    const unsigned channel = get_u8(q.command.cdb, VU_ARG1),
                   target = get_u8(q.command.cdb, VU_ARG2);
    const unsigned rate = q.row.opcode == OP_REBUILD_CONTROL ? get_u8(q.command.cdb, VU_ARG3) : 0;
    if (Refusal refusal = rebuild_refused(q.ctl, channel, target)) return refuse(q, refusal.sense);
    if (!start_rebuild(q.ctx, q.ctl, channel, target, rate)) refuse(q, SENSE_WRITE_ERROR);
}

// cpureset: the next command to each of the adapter's system drives ends in a unit
// attention, as a pending `ua 1` fault of the lab (kept in its faults file).
void cpu_reset(VendorRequest& q) {
    std::vector<Fault>& faults = q.ctx.faults;
    for (const Device& d : q.adapter.devices) {
        if (d.type != DeviceType::sysdrive) continue;
        faults.push_back(drive_fault(d, Fault::DeviceFault::ua));
    }
    if (LabError failure = write_lab_faults(q.ctx.dir, faults, q.ctx.durable))
        q.ctx.notes.add(failure.message);
}

// ---- The table.

constexpr DataDirection NONE = DataDirection::none;
constexpr DataDirection IN = DataDirection::in;
constexpr DataDirection OUT = DataDirection::out;
constexpr Grid NO_GRID{};
constexpr CdbRule PLAIN = CdbRule::plain;

// The 56 commands of the catalogue, by opcode; the six-channel variants have byte 3 = 01h.
constexpr VendorCommand COMMANDS[] = {
    {"addcap", 0x2A, false, 32, OUT, NO_GRID, PLAIN, add_capacity},
    {"addfull", 0x62, false, 4468, OUT, NO_GRID, PLAIN, add_drives},
    {"addfull6", 0x62, true, 4660, OUT, NO_GRID, PLAIN, add_drives},
    {"chk", 0x0F, false, 808, IN, NO_GRID, PLAIN, zeros},
    {"chkar", 0x1B, false, 0, NONE, NO_GRID, PLAIN, good},
    {"chkasync", 0x1E, false, 0, NONE, NO_GRID, PLAIN, check_later},
    {"chkstat", 0x24, false, 12, IN, NO_GRID, PLAIN, read_check_status},
    {"cpureset", 0x57, false, 0, NONE, NO_GRID, PLAIN, cpu_reset},
    {"egeterrs", 0x63, false, 320, IN, GRID_5x16, PLAIN, read_errors},
    {"egeterrs6", 0x63, true, 384, IN, GRID_6x16, PLAIN, read_errors},
    {"egeteci", 0x67, false, 364, IN, GRID_5x16, PLAIN, read_eci},
    {"egeteci6", 0x67, true, 428, IN, GRID_6x16, PLAIN, read_eci},
    {"enq", 0x05, false, 100, IN, NO_GRID, PLAIN, read_enq},
    {"enq3", 0x1C, false, 128, IN, NO_GRID, PLAIN, read_enq3},
    {"epdstat", 0x64, false, 2560, IN, GRID_5x16, PLAIN, read_pdstats},
    {"epdstat6", 0x64, true, 3072, IN, GRID_6x16, PLAIN, read_pdstats},
    {"failover", 0x51, false, 0, NONE, NO_GRID, PLAIN, good},
    {"flush", 0x0A, false, 0, NONE, NO_GRID, PLAIN, good},
    {"geteci", 0x42, false, 184, IN, GRID_5x7, PLAIN, read_eci},
    {"geterrs", 0x17, false, 140, IN, GRID_5x7, PLAIN, read_errors},
    {"getmsstat", 0x55, false, 20, IN, NO_GRID, PLAIN, read_msstatus},
    {"getpdstats", 0x3F, false, 1120, IN, GRID_5x7, PLAIN, read_pdstats},
    {"getrpltbl", 0x0E, false, 36, IN, NO_GRID, PLAIN, zeros},
    {"getsde", 0x15, false, 420, IN, NO_GRID, PLAIN, read_drive_entry},
    {"getsdi", 0x19, false, 64, IN, NO_GRID, PLAIN, read_sdi},
    {"getsdstats", 0x3E, false, 288, IN, NO_GRID, PLAIN, read_sdstats},
    {"init", 0x28, false, 0, NONE, NO_GRID, PLAIN, initialize},
    {"initstat", 0x29, false, 4, IN, NO_GRID, PLAIN, zeros},
    {"rbstat", 0x0C, false, 12, IN, NO_GRID, PLAIN, read_rebuild_status},
    {"rdbcfg", 0x38, false, 3784, IN, NO_GRID, PLAIN, read_config},
    {"rdcfg", 0x07, false, 3784, IN, NO_GRID, PLAIN, read_config},
    {"rdcfg2", 0x3D, false, 64, IN, NO_GRID, PLAIN, read_config2},
    {"rdfull", 0x61, false, 4468, IN, GRID_5x16, PLAIN, read_full},
    {"rdfull6", 0x61, true, 4660, IN, GRID_6x16, PLAIN, read_full},
    {"rdlcd", 0x40, false, 80, IN, NO_GRID, CdbRule::rdlcd, read_lcd},
    {"rdlunmap", 0x59, false, 32, IN, NO_GRID, PLAIN, read_lun_map},
    {"readbbt", 0x0B, false, 808, IN, NO_GRID, PLAIN, zeros},
    {"release", 0x54, false, 0, NONE, NO_GRID, PLAIN, good},
    {"relinquish", 0x53, false, 0, NONE, NO_GRID, PLAIN, good},
    {"size", 0x08, false, 8, IN, NO_GRID, PLAIN, read_drive_size},
    {"wrcfg", 0x06, false, 3784, OUT, NO_GRID, PLAIN, write_config},
    {"wrcfg2", 0x3C, false, 64, OUT, NO_GRID, PLAIN, write_config2},
    {"wrcod", 0x49, false, 72, OUT, NO_GRID, PLAIN, write_label},
    {"wrfull", 0x60, false, 4468, OUT, NO_GRID, PLAIN, write_full},
    {"wrfull6", 0x60, true, 4660, OUT, NO_GRID, PLAIN, write_full},
    {"wrlunmap", 0x58, false, 32, OUT, NO_GRID, PLAIN, write_lun_map},
    {"aemi", 0x52, false, 0, NONE, NO_GRID, PLAIN, good},
    {"getdevst", 0x14, false, 12, IN, NO_GRID, PLAIN, read_device_entry},
    {"loprate", 0x45, false, 1, IN, NO_GRID, PLAIN, zeros},
    {"lopstart", 0x44, false, 2, IN, NO_GRID, PLAIN, zeros},
    {"lopstatus", 0x43, false, 256, IN, NO_GRID, PLAIN, zeros},
    {"rebuild", 0x09, false, BAD_BLOCK_TABLE_BYTES, IN, NO_GRID, PLAIN, rebuild_now},
    {"rebuildasync", 0x16, false, 0, NONE, NO_GRID, PLAIN, rebuild_later},
    {"rebuildctrl", 0x1F, false, 0, NONE, NO_GRID, PLAIN, rebuild_later},
    {"startdev", 0x10, false, 0, NONE, NO_GRID, PLAIN, start_device},
    {"wrlcd", 0x41, false, LCD_WRITE_MAX_BYTES, OUT, NO_GRID, CdbRule::wrlcd, write_lcd},
};
static_assert(std::size(COMMANDS) == 56);

constexpr size_t LARGEST_READ = FULL_CONFIG_6x16_BYTES;

// Whether the opcode has a six-channel variant.
constexpr bool has_six_variant(unsigned opcode) {
    for (const VendorCommand& c : COMMANDS)
        if (c.opcode == opcode && c.six) return true;
    return false;
}

// The command a controller CDB names; nullptr for an opcode outside the catalogue.
const VendorCommand* find_command(Bytes cdb) {
    const unsigned opcode = get_u8(cdb, VU_OPCODE);
    const bool six = has_six_variant(opcode) && get_u8(cdb, VU_ARG1) == VU_SIX_CHANNELS;
    for (const VendorCommand& c : COMMANDS)
        if (c.opcode == opcode && c.six == six) return &c;
    return nullptr;
}

// Whether the CDB and the request agree with the command: its fixed bytes, the length in
// bytes 7-8 (`*length`), the direction and the data phase.
bool request_agrees(const VendorCommand& c, const DeviceCommand& r, uint32_t* length) {
    const Bytes cdb = r.cdb;
    uint32_t own = c.length;
    if (c.rule == CdbRule::rdlcd &&
        (get_u8(cdb, VU_ARG1) != RDLCD_BYTE3 || get_u8(cdb, VU_ARG2) != RDLCD_BYTE4))
        return false;
    if (c.rule == CdbRule::wrlcd) {
        if (get_u8(cdb, VU_ARG1) != WRLCD_BYTE3 || get_u8(cdb, VU_ARG2) != WRLCD_BYTE4 ||
            get_be16(cdb, VU_LENGTH) > c.length)
            return false;
        own = get_be16(cdb, VU_LENGTH);
    }
    if (get_be16(cdb, VU_LENGTH) != own) return false;
    *length = own;
    switch (c.direction) {
    case DataDirection::in:
        return r.direction == DataDirection::in && r.length == own;
    case DataDirection::out:
        return r.direction != DataDirection::in; // a short data phase is checked after
    default:
        return true; // nothing moves, whatever the request offers
    }
}

// Data in, at most what a short fault on the system drive lets through.
void reply(VendorRequest& q, Bytes bytes) {
    Bytes b = bytes;
    Fault fired;
    const DeviceAddress at = q.drive.address();
    if (!b.empty() && take_fault(
                          q.ctx,
                          [&](const Fault& f) {
                              return fault_at(f, at) && f.device == Fault::DeviceFault::short_data;
                          },
                          &fired))
        b = b.first(std::min<size_t>(b.size(), fired.bytes));
    give_data(q.answer, q.command, b);
}

} // namespace

void vendor_command(LabContext& ctx, Controller& ctl, const Adapter& adapter, const Device& drive,
                    const DeviceCommand& command, DeviceAnswer* answer) {
    const VendorCommand* c = find_command(command.cdb);
    if (c == nullptr) return check_condition(*answer, SENSE_INVALID_OPCODE);
    uint32_t length = 0;
    if (!request_agrees(*c, command, &length))
        return check_condition(*answer, SENSE_INVALID_FIELD_IN_CDB);
    if (c->direction == DataDirection::out && command.length < length)
        return check_condition(*answer, SENSE_PARAMETER_LIST_LENGTH);
    uint8_t record[LARGEST_READ] = {};
    VendorRequest q{ctx,
                    ctl,
                    adapter,
                    drive,
                    command,
                    *answer,
                    *c,
                    Bytes(command.data, c->direction == DataDirection::out ? length : 0),
                    MutableBytes(record, c->direction == DataDirection::in ? length : 0)};
    c->handler(q);
    if (answer->status != SCSI_GOOD) return;
    if (c->direction == DataDirection::in) reply(q, q.record);
    if (c->direction == DataDirection::out) answer->moved = length;
}

DataDirection vendor_command_direction(Bytes cdb) {
    const VendorCommand* c = find_command(cdb);
    return c != nullptr ? c->direction : DataDirection::none;
}
