// The lab RAID controller's firmware: the vendor-unique commands by controller opcode, the
// pass-through to the channel devices, the rebuild, and the counters that the system
// drives' reads and writes keep.
#include "controller_firmware.h"

#include "lab.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint8_t OP_VENDOR_UNIQUE = 0x20;
constexpr uint8_t OP_PASS_THROUGH = 0x21;
constexpr uint8_t OP_WRITE_BUFFER = 0x3B;
constexpr uint8_t OP_READ_BUFFER = 0x3C;

// Fixed-format sense data, 32 bytes.
constexpr size_t SENSE_BYTES = 32;
constexpr size_t SENSE_RESPONSE_CODE = 0;
constexpr size_t SENSE_KEY_BYTE = 2;
constexpr size_t SENSE_ADDITIONAL_LENGTH = 7;
constexpr size_t SENSE_ASC = 12;
constexpr size_t SENSE_ASCQ = 13;
constexpr uint8_t SENSE_FIXED_CURRENT = 0x70;
static_assert(SENSE_BYTES <= LAB_MAX_SENSE);

// The controller CDB (20h): the controller opcode, the arguments, the transfer length.
constexpr size_t VU_OPCODE = 2;
constexpr size_t VU_ARG1 = 3; // also 01h for a six-channel variant
constexpr size_t VU_ARG2 = 4;
constexpr size_t VU_ARG3 = 5;
constexpr size_t VU_LENGTH = 7; // be16
constexpr uint8_t VU_SIX_CHANNELS = 0x01;
constexpr uint8_t RDLCD_BYTE3 = 0x50, RDLCD_BYTE4 = 0xC0;
constexpr uint8_t WRLCD_BYTE3 = 0x02, WRLCD_BYTE4 = 0x01;

// The pass-through CDB (21h).
constexpr size_t PT_BYTE1 = 1;
constexpr size_t PT_OPCODE = 2;
constexpr size_t PT_ADDRESS = 3; // channel x 16 + target
constexpr uint8_t PT_BUFFER_FORM = 0x01;

constexpr unsigned REBUILD_STEPS = CONTROLLER_REBUILD_STEPS;
constexpr uint8_t RBLD_RUNNING = 0x01; // ENQ rbld_state while a rebuild runs

// The death code a device set dead by startdev gets (ST_DEV_01).
constexpr uint8_t DEATH_START_DEVICE = 0x20;

// The addcap record (32 bytes): the system drive, the count of devices, then their
// channel:target pairs.
constexpr size_t ADDCAP_DRIVE = 0;
constexpr size_t ADDCAP_COUNT = 1;
constexpr size_t ADDCAP_DEVICES = 4; // 2 bytes each: channel, target

// What each controller command does.
enum class Action {
    good,
    rdfull,
    rdcfg,
    rdcfg2,
    enq,
    enq3,
    eci,
    err,
    pds,
    sds,
    sdi,
    mss,
    lunmap,
    lcd,
    zeros,
    getdevst,
    getsde,
    rbstat,
    rebuild,
    size,
    wrfull,
    addfull,
    wrcfg,
    wrcfg2,
    wrlunmap,
    wrcod,
    addcap,
    wrlcd,
    startdev,
    rebuildasync,
    cpureset,
};

// The controller's commands: the 56 of the catalogue, by opcode; the six-channel variants
// have flags bit 0 (CDB byte 3 = 01h).
struct VendorCommand {
    const char* name;
    uint8_t opcode;
    bool six;
    uint16_t length; // wrlcd: the CDB's own, 0 to 255
    DataDirection direction;
    Action action;
};

constexpr DataDirection NONE = DataDirection::none;
constexpr DataDirection IN = DataDirection::in;
constexpr DataDirection OUT = DataDirection::out;

constexpr VendorCommand COMMANDS[] = {
    {"addcap", 0x2A, false, 32, OUT, Action::addcap},
    {"addfull", 0x62, false, 4468, OUT, Action::addfull},
    {"addfull6", 0x62, true, 4660, OUT, Action::addfull},
    {"chk", 0x0F, false, 808, IN, Action::zeros},
    {"chkar", 0x1B, false, 0, NONE, Action::good},
    {"chkasync", 0x1E, false, 0, NONE, Action::good},
    {"chkstat", 0x24, false, 12, IN, Action::zeros},
    {"cpureset", 0x57, false, 0, NONE, Action::cpureset},
    {"egeterrs", 0x63, false, 320, IN, Action::err},
    {"egeterrs6", 0x63, true, 384, IN, Action::err},
    {"egeteci", 0x67, false, 364, IN, Action::eci},
    {"egeteci6", 0x67, true, 428, IN, Action::eci},
    {"enq", 0x05, false, 100, IN, Action::enq},
    {"enq3", 0x1C, false, 128, IN, Action::enq3},
    {"epdstat", 0x64, false, 2560, IN, Action::pds},
    {"epdstat6", 0x64, true, 3072, IN, Action::pds},
    {"failover", 0x51, false, 0, NONE, Action::good},
    {"flush", 0x0A, false, 0, NONE, Action::good},
    {"geteci", 0x42, false, 184, IN, Action::eci},
    {"geterrs", 0x17, false, 140, IN, Action::err},
    {"getmsstat", 0x55, false, 20, IN, Action::mss},
    {"getpdstats", 0x3F, false, 1120, IN, Action::pds},
    {"getrpltbl", 0x0E, false, 36, IN, Action::zeros},
    {"getsde", 0x15, false, 420, IN, Action::getsde},
    {"getsdi", 0x19, false, 64, IN, Action::sdi},
    {"getsdstats", 0x3E, false, 288, IN, Action::sds},
    {"init", 0x28, false, 0, NONE, Action::good},
    {"initstat", 0x29, false, 4, IN, Action::zeros},
    {"rbstat", 0x0C, false, 12, IN, Action::rbstat},
    {"rdbcfg", 0x38, false, 3784, IN, Action::rdcfg},
    {"rdcfg", 0x07, false, 3784, IN, Action::rdcfg},
    {"rdcfg2", 0x3D, false, 64, IN, Action::rdcfg2},
    {"rdfull", 0x61, false, 4468, IN, Action::rdfull},
    {"rdfull6", 0x61, true, 4660, IN, Action::rdfull},
    {"rdlcd", 0x40, false, 80, IN, Action::lcd},
    {"rdlunmap", 0x59, false, 32, IN, Action::lunmap},
    {"readbbt", 0x0B, false, 808, IN, Action::zeros},
    {"release", 0x54, false, 0, NONE, Action::good},
    {"relinquish", 0x53, false, 0, NONE, Action::good},
    {"size", 0x08, false, 8, IN, Action::size},
    {"wrcfg", 0x06, false, 3784, OUT, Action::wrcfg},
    {"wrcfg2", 0x3C, false, 64, OUT, Action::wrcfg2},
    {"wrcod", 0x49, false, 72, OUT, Action::wrcod},
    {"wrfull", 0x60, false, 4468, OUT, Action::wrfull},
    {"wrfull6", 0x60, true, 4660, OUT, Action::wrfull},
    {"wrlunmap", 0x58, false, 32, OUT, Action::wrlunmap},
    {"aemi", 0x52, false, 0, NONE, Action::good},
    {"getdevst", 0x14, false, 12, IN, Action::getdevst},
    {"loprate", 0x45, false, 1, IN, Action::zeros},
    {"lopstart", 0x44, false, 2, IN, Action::zeros},
    {"lopstatus", 0x43, false, 256, IN, Action::zeros},
    {"rebuild", 0x09, false, 808, IN, Action::rebuild},
    {"rebuildasync", 0x16, false, 0, NONE, Action::rebuildasync},
    {"rebuildctrl", 0x1F, false, 0, NONE, Action::rebuildasync},
    {"startdev", 0x10, false, 0, NONE, Action::startdev},
    {"wrlcd", 0x41, false, 0, OUT, Action::wrlcd},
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

// ---- The run's record of each controller.

// A device behind the controller that received a command in this run.
struct ChannelDevice {
    unsigned channel = 0, target = 0;
    DeviceState state; // its backing file, its buffer, its last sense
    EnclosureState enclosure;
};

struct Rebuild {
    bool running = false;
    unsigned channel = 0, target = 0;
    unsigned step = 0; // commands since the start, 0 to REBUILD_STEPS - 1
};

struct Controller {
    unsigned adapter = 0;
    ControllerModel model;
    bool counts_pending = false; // statistics counted since the model was last written
    Rebuild rebuild;
    std::vector<ChannelDevice> devices;
};

// One session's controllers, from its first command to a system drive of a raid adapter to
// the end of its devices' record.
struct FirmwareRun {
    const LabDevices* owner = nullptr;
    std::string dir;
    bool durable = false; // the enclosure's state and the faults reach stable storage first
    std::vector<std::unique_ptr<Controller>> controllers;
};

// Never destroyed: the sessions' records end in their destructors, which may run while the
// process's static objects go.
std::vector<std::unique_ptr<FirmwareRun>>& firmware_runs() {
    static auto* runs = new std::vector<std::unique_ptr<FirmwareRun>>;
    return *runs;
}

FirmwareRun* find_run(const LabDevices& owner) {
    for (const auto& r : firmware_runs())
        if (r->owner == &owner) return r.get();
    return nullptr;
}

FirmwareRun& run_of(LabSession& session) {
    if (FirmwareRun* r = find_run(session.devices)) return *r;
    auto run = std::make_unique<FirmwareRun>();
    run->owner = &session.devices;
    run->dir = session.dir;
    firmware_runs().push_back(std::move(run));
    return *firmware_runs().back();
}

void say(const LabError& failure) {
    std::fprintf(stderr, "%s\n", failure.message.c_str());
}

// Writes the whole model through; says why on standard error when it cannot.
bool save(const FirmwareRun& run, Controller& ctl) {
    LabError failure;
    if (!save_controller_model(run.dir, ctl.adapter, ctl.model, &failure)) {
        say(failure);
        return false;
    }
    ctl.counts_pending = false;
    return true;
}

void save_counts(const FirmwareRun& run, Controller& ctl) {
    if (ctl.counts_pending) save(run, ctl);
}

// A small text file of the lab, written whole (on stable storage first when `sync`); says
// why on standard error when it cannot.
bool write_text_file(const FirmwareRun& run, const std::string& name, const std::string& text,
                     bool sync) {
    LabError failure;
    if (lab_write_file(run.dir, name,
                       Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()), sync,
                       &failure))
        return true;
    say(failure);
    return false;
}

// ---- The model's devices and drives.

bool in_grid(const ControllerModel& m, unsigned channel, unsigned target) {
    return model_device(m, channel, target) != nullptr;
}

// A position the caller has checked to be inside the grid.
PhysicalDevice& device_at(ControllerModel& m, unsigned channel, unsigned target) {
    return m.devices[channel][target];
}

// The device at channel:target; nullptr outside the grid.
PhysicalDevice* grid_device(ControllerModel& m, unsigned channel, unsigned target) {
    return in_grid(m, channel, target) ? &m.devices[channel][target] : nullptr;
}

unsigned drive_count(const ControllerModel& m) {
    return std::min(m.drive_count, CTL_MAX_SYSTEM_DRIVES);
}

unsigned member_count(const SystemDrive& d) {
    return std::min(d.members, CTL_MAX_MEMBERS);
}

unsigned span_count(const MemberRecord& r) {
    return std::min(r.spans, CTL_MAX_SPANS);
}

bool uses(const SystemDrive& d, unsigned channel, unsigned target) {
    for (unsigned j = 0; j < member_count(d); ++j)
        for (unsigned s = 0; s < span_count(d.member[j]); ++s)
            if (d.member[j].span[s].channel == channel && d.member[j].span[s].target == target)
                return true;
    return false;
}

uint8_t device_state(const ControllerModel& m, unsigned channel, unsigned target) {
    const PhysicalDevice* d = model_device(m, channel, target);
    return d != nullptr && d->present ? d->state : PD_DEAD;
}

bool mirrored(unsigned level) {
    return level == 1 || level == 6;
}
bool with_parity(unsigned level) {
    return level == 3 || level == 5;
}
bool striped(unsigned level) {
    return level == 0 || level == 7;
}
bool redundant(unsigned level) {
    return mirrored(level) || with_parity(level);
}

// A drive's state from its members: a member is down when a device of its spans is not
// online (a device being rebuilt included). RAID 0 and 7 go offline with one member down;
// RAID 3 and 5 are critical with one and offline with more; RAID 1 and 6 are critical until
// every member is down.
uint8_t drive_state(const ControllerModel& m, const SystemDrive& d) {
    unsigned down = 0;
    for (unsigned j = 0; j < member_count(d); ++j) {
        bool member_down = false;
        for (unsigned s = 0; s < span_count(d.member[j]); ++s) {
            const SpanExtent& x = d.member[j].span[s];
            member_down = member_down || device_state(m, x.channel, x.target) != PD_ONLINE;
        }
        if (member_down) ++down;
    }
    if (down == 0) return SD_ONLINE;
    if (mirrored(d.raid_level)) return down < member_count(d) ? SD_CRITICAL : SD_OFFLINE;
    if (with_parity(d.raid_level)) return down == 1 ? SD_CRITICAL : SD_OFFLINE;
    if (striped(d.raid_level)) return SD_OFFLINE;
    return d.state; // a level the controller does not know keeps what it was given
}

// After the state of the device at channel:target changed: the drives it belongs to.
void update_drives(ControllerModel& m, unsigned channel, unsigned target) {
    for (unsigned i = 0; i < drive_count(m); ++i)
        if (uses(m.drives[i], channel, target)) m.drives[i].state = drive_state(m, m.drives[i]);
}

// The first redundant drive the device belongs to that can be rebuilt (not offline).
const SystemDrive* rebuildable_drive(const ControllerModel& m, unsigned channel, unsigned target,
                                     unsigned* number) {
    for (unsigned i = 0; i < drive_count(m); ++i) {
        const SystemDrive& d = m.drives[i];
        if (uses(d, channel, target) && redundant(d.raid_level) && d.state != SD_OFFLINE) {
            if (number != nullptr) *number = i;
            return &d;
        }
    }
    return nullptr;
}

// Whether [start, start + blocks) on channel:target overlaps a span of one of the first
// `drives` drives of `m`.
bool overlaps(const ControllerModel& m, unsigned drives, unsigned channel, unsigned target,
              uint64_t start, uint64_t blocks) {
    for (unsigned i = 0; i < drives && i < CTL_MAX_SYSTEM_DRIVES; ++i) {
        const SystemDrive& d = m.drives[i];
        for (unsigned j = 0; j < member_count(d); ++j)
            for (unsigned s = 0; s < span_count(d.member[j]); ++s) {
                const SpanExtent& x = d.member[j].span[s];
                if (x.channel == channel && x.target == target && start < x.start + x.blocks &&
                    x.start < start + blocks)
                    return true;
            }
    }
    return false;
}

// ---- The rebuild in progress, kept in DIR/controller-A.rebuild while it runs.

void write_rebuild(const FirmwareRun& run, const Controller& ctl) {
    char text[64];
    std::snprintf(text, sizeof text, "%u %u %u\n", ctl.rebuild.channel, ctl.rebuild.target,
                  ctl.rebuild.step);
    // On stable storage like the store beside it, whose REBUILD state it goes with.
    write_text_file(run, rebuild_name(ctl.adapter), text, true);
}

void remove_rebuild(const FirmwareRun& run, const Controller& ctl) {
    LabError failure;
    if (!lab_remove_file(run.dir, rebuild_name(ctl.adapter), &failure)) say(failure);
}

// At the model's load: the rebuild the file names, when its device is still being rebuilt.
void read_rebuild(const FirmwareRun& run, Controller& ctl) {
    unsigned channel = 0, target = 0, step = 0;
    if (!controller_rebuild(run.dir, ctl.adapter, &channel, &target, &step)) {
        if (lab_file_exists(run.dir, rebuild_name(ctl.adapter)))
            remove_rebuild(run, ctl); // a file that names nothing
        return;
    }
    if (in_grid(ctl.model, channel, target) &&
        device_state(ctl.model, channel, target) == PD_REBUILD && step < REBUILD_STEPS) {
        ctl.rebuild = Rebuild{true, channel, target, step};
        return;
    }
    remove_rebuild(run, ctl); // it names no rebuild the model shows
}

// The rebuild ends: the device is online again when it `finished`.
void end_rebuild(const FirmwareRun& run, Controller& ctl, bool finished) {
    ControllerModel& m = ctl.model;
    const Rebuild r = ctl.rebuild;
    ctl.rebuild = Rebuild{};
    if (finished) {
        PhysicalDevice& d = device_at(m, r.channel, r.target);
        d.state = PD_ONLINE;
        d.death = 0;
        update_drives(m, r.channel, r.target);
    }
    m.rbld_state = 0;
    m.stby_rbld = 0;
    ++m.event_change;
    save(run, ctl);
    remove_rebuild(run, ctl);
}

// A rebuild whose device a write or startdev took out of REBUILD ends there.
void check_rebuild(const FirmwareRun& run, Controller& ctl) {
    if (ctl.rebuild.running &&
        device_state(ctl.model, ctl.rebuild.channel, ctl.rebuild.target) != PD_REBUILD)
        end_rebuild(run, ctl, false);
}

// Every command the controller receives takes a running rebuild one step on.
void step_rebuild(const FirmwareRun& run, Controller& ctl) {
    check_rebuild(run, ctl);
    if (!ctl.rebuild.running) return;
    if (++ctl.rebuild.step >= REBUILD_STEPS) {
        end_rebuild(run, ctl, true);
        return;
    }
    write_rebuild(run, ctl);
}

// ---- Finding the controller.

const Adapter* raid_adapter(const LabSession& session, unsigned number) {
    for (const Adapter& a : session.lab.adapters)
        if (a.number == number) return a.kind == AdapterKind::raid ? &a : nullptr;
    return nullptr;
}

// The run's controller of the raid adapter, its model read at its first use; nullptr (with
// the error number) when the store cannot be read.
Controller* controller_of(FirmwareRun& run, const Adapter& adapter, int* error) {
    for (const auto& c : run.controllers)
        if (c->adapter == adapter.number) return c.get();
    auto ctl = std::make_unique<Controller>();
    ctl->adapter = adapter.number;
    LabError failure;
    if (!load_controller_model(run.dir, adapter.number, adapter.channels, adapter.targets,
                               &ctl->model, &failure)) {
        say(failure);
        *error = failure.error != 0 ? failure.error : EINVAL;
        return nullptr;
    }
    read_rebuild(run, *ctl);
    run.controllers.push_back(std::move(ctl));
    return run.controllers.back().get();
}

// ---- Answers.

// The request a vendor-unique command came with.
struct VendorRequest {
    LabSession& session;
    FirmwareRun& run;
    Controller& ctl;
    const Device& drive;
    const DeviceCommand& command;
    DeviceAnswer& answer;
};

void refuse(VendorRequest& q, FirmwareSense sense) {
    firmware_check(q.answer, sense);
}

// Data in, at most what a short fault on the system drive lets through.
void reply(VendorRequest& q, Bytes bytes) {
    Bytes b = bytes;
    Fault fired;
    const Device& d = q.drive;
    if (!b.empty() && !q.session.lab.faults.empty() &&
        take_fault(
            q.session,
            [&](const Fault& f) {
                return f.kind == Fault::Kind::device && f.adapter == d.adapter && f.bus == d.bus &&
                       f.target == d.target && f.lun == d.lun &&
                       f.device == Fault::DeviceFault::short_data;
            },
            &fired))
        b = b.first(std::min<size_t>(b.size(), fired.bytes));
    firmware_give(q.answer, q.command, b);
}

// Takes a changed model: written through, or, when it cannot be, the model is put back and
// the command answers WRITE ERROR.
void commit(VendorRequest& q, const ControllerModel& before) {
    if (save(q.run, q.ctl)) {
        check_rebuild(q.run, q.ctl);
        return;
    }
    q.ctl.model = before;
    refuse(q, FW_WRITE_ERROR);
}

void refuse_parameters(VendorRequest& q, const Refusal& refusal) {
    refuse(q, FirmwareSense{SENSE_KEY_ILLEGAL_REQUEST, refusal.asc, refusal.ascq});
}

// addfull, addfull6: the record's system drives are added after the drives the controller
// has; the rest of the record (header, devices, parameters, label) is not taken. Each new
// span must lie on a disk inside its blocks and overlap no span of another drive.
void add_drives(VendorRequest& q, Bytes record) {
    const ControllerModel before = q.ctl.model;
    ControllerModel given = before;
    Refusal refusal;
    if (!parse_full_config(record, &given, &refusal)) return refuse_parameters(q, refusal);
    ControllerModel m = before;
    const unsigned first = drive_count(m);
    const unsigned added = drive_count(given);
    if (first + added > CTL_MAX_SYSTEM_DRIVES) return refuse(q, FW_INVALID_FIELD_IN_PARAMETERS);
    for (unsigned i = 0; i < added; ++i) {
        SystemDrive d = given.drives[i];
        for (unsigned j = 0; j < member_count(d); ++j)
            for (unsigned s = 0; s < span_count(d.member[j]); ++s) {
                const SpanExtent& x = d.member[j].span[s];
                const PhysicalDevice* p = model_device(m, x.channel, x.target);
                if (p == nullptr || !p->present || p->type != DEVICE_TYPE_DISK ||
                    uint64_t(x.start) + x.blocks > p->blocks ||
                    overlaps(m, first + i, x.channel, x.target, x.start, x.blocks))
                    return refuse(q, FW_INVALID_FIELD_IN_PARAMETERS);
            }
        d.reads = d.read_secs = d.writes = d.write_secs = d.read_hits = 0;
        m.drives[first + i] = d;
        m.drive_count = first + i + 1;
        // a drive at a time, so the next one's spans are checked against it too
    }
    for (unsigned i = first; i < first + added; ++i) {
        SystemDrive& d = m.drives[i];
        for (unsigned j = 0; j < member_count(d); ++j)
            for (unsigned s = 0; s < span_count(d.member[j]); ++s)
                device_at(m, d.member[j].span[s].channel, d.member[j].span[s].target).cfgstat |=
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
void add_capacity(VendorRequest& q, Bytes record) {
    const ControllerModel before = q.ctl.model;
    ControllerModel m = before;
    const unsigned drive = get_u8(record, ADDCAP_DRIVE);
    const unsigned count = get_u8(record, ADDCAP_COUNT);
    if (drive >= drive_count(m)) return refuse(q, FW_INVALID_FIELD_IN_PARAMETERS);
    SystemDrive& d = m.drives[drive];
    if (count == 0 || member_count(d) + count > CTL_MAX_MEMBERS || member_count(d) == 0 ||
        !known_raid_level(d.raid_level))
        return refuse(q, FW_INVALID_FIELD_IN_PARAMETERS);
    const MemberRecord model_member = d.member[0];
    for (unsigned k = 0; k < count; ++k) {
        const unsigned channel = get_u8(record, ADDCAP_DEVICES + 2 * k);
        const unsigned target = get_u8(record, ADDCAP_DEVICES + 2 * k + 1);
        const PhysicalDevice* p = model_device(m, channel, target);
        if (p == nullptr || !p->present || p->type != DEVICE_TYPE_DISK ||
            (p->state != PD_ONLINE && p->state != PD_STANDBY) || uses(d, channel, target))
            return refuse(q, FW_INVALID_FIELD_IN_PARAMETERS);
        MemberRecord r;
        r.spans = span_count(model_member);
        uint64_t start = 0;
        for (unsigned s = 0; s < r.spans; ++s) {
            const uint64_t blocks = model_member.span[s].blocks;
            if (start + blocks > p->blocks ||
                overlaps(m, drive_count(m), channel, target, start, blocks))
                return refuse(q, FW_INVALID_FIELD_IN_PARAMETERS);
            r.span[s] =
                SpanExtent{uint8_t(channel), uint8_t(target), uint32_t(start), uint32_t(blocks)};
            start += blocks;
        }
        d.member[d.members++] = r; // a device named twice is already a member the second time
        PhysicalDevice& joined = device_at(m, channel, target);
        joined.cfgstat |= CFGSTAT_CONFIGURED;
        if (joined.state == PD_STANDBY) joined.state = PD_ONLINE;
    }
    d.state = drive_state(m, d);
    ++m.event_change;
    q.ctl.model = m;
    commit(q, before);
}

// The writes the model's parse functions take whole.
void write_record(VendorRequest& q, Action action, Bytes record) {
    const ControllerModel before = q.ctl.model;
    Refusal refusal;
    ControllerModel& m = q.ctl.model;
    bool ok = false;
    switch (action) {
    case Action::wrfull:
        ok = parse_full_config(record, &m, &refusal);
        if (ok) ++m.event_change;
        break;
    case Action::wrcfg:
        ok = parse_config_5x7(record, &m, &refusal);
        if (ok) ++m.event_change;
        break;
    case Action::wrcfg2:
        ok = parse_config2(record, &m, &refusal);
        break;
    case Action::wrlunmap:
        ok = parse_lun_map(record, &m, &refusal);
        break;
    case Action::wrcod:
        ok = parse_label(record, &m, &refusal);
        break;
    default: // wrlcd
        ok = parse_lcd_text(record, &m, &refusal);
        break;
    }
    if (!ok) {
        m = before; // the parse functions leave it so; this keeps it so whatever they do
        return refuse_parameters(q, refusal);
    }
    commit(q, before);
}

// startdev C T S: the device's state; dead gives it the start-device death code, online
// clears its death code. REBUILD is the rebuild commands' own.
void start_device(VendorRequest& q) {
    const Bytes cdb = q.command.cdb;
    const unsigned channel = get_u8(cdb, VU_ARG1), target = get_u8(cdb, VU_ARG2);
    const unsigned state = get_u8(cdb, VU_ARG3);
    ControllerModel& m = q.ctl.model;
    if (!in_grid(m, channel, target) || !device_at(m, channel, target).present ||
        (state != PD_DEAD && state != PD_ONLINE && state != PD_STANDBY && state != PD_OFFLINE))
        return refuse(q, FW_INVALID_FIELD_IN_CDB);
    const ControllerModel before = m;
    PhysicalDevice& d = device_at(m, channel, target);
    d.state = uint8_t(state);
    if (state == PD_DEAD) d.death = DEATH_START_DEVICE;
    if (state == PD_ONLINE) d.death = 0;
    update_drives(m, channel, target);
    ++m.event_change;
    commit(q, before);
}

// Why the device at channel:target cannot be rebuilt now; false when it can.
bool rebuild_refused(VendorRequest& q, unsigned channel, unsigned target) {
    const ControllerModel& m = q.ctl.model;
    if (q.ctl.rebuild.running) {
        refuse(q, FW_COMMAND_SEQUENCE_ERROR);
        return true;
    }
    const PhysicalDevice* d = model_device(m, channel, target);
    if (d == nullptr || !d->present || d->type != DEVICE_TYPE_DISK ||
        (d->state != PD_DEAD && d->state != PD_STANDBY) ||
        rebuildable_drive(m, channel, target, nullptr) == nullptr) {
        refuse(q, FW_INVALID_FIELD_IN_CDB);
        return true;
    }
    return false;
}

// A device being rebuilt (REBUILD) or rebuilt (ONLINE): no death code, and the states of its
// drives follow.
void set_rebuilt_state(ControllerModel& m, unsigned channel, unsigned target, uint8_t state) {
    PhysicalDevice& d = device_at(m, channel, target);
    d.state = state;
    d.death = 0;
    update_drives(m, channel, target);
}

// rebuildasync C T, rebuildctrl C T RATE: the device goes to REBUILD and the rebuild runs
// for the next REBUILD_STEPS commands. The rate is taken and not modelled.
void start_rebuild(VendorRequest& q) {
    const unsigned channel = get_u8(q.command.cdb, VU_ARG1);
    const unsigned target = get_u8(q.command.cdb, VU_ARG2);
    if (rebuild_refused(q, channel, target)) return;
    ControllerModel& m = q.ctl.model;
    const ControllerModel before = m;
    set_rebuilt_state(m, channel, target, PD_REBUILD);
    m.rbld_state = RBLD_RUNNING;
    m.stby_rbld = uint8_t(channel << 4 | target);
    ++m.event_change;
    if (!save(q.run, q.ctl)) {
        m = before;
        return refuse(q, FW_WRITE_ERROR);
    }
    q.ctl.rebuild = Rebuild{true, channel, target, 0};
    write_rebuild(q.run, q.ctl);
}

// rebuild C T: the rebuild runs to its end before the command completes; the 808 bytes are
// its bad block table, empty.
void rebuild_now(VendorRequest& q) {
    const unsigned channel = get_u8(q.command.cdb, VU_ARG1);
    const unsigned target = get_u8(q.command.cdb, VU_ARG2);
    if (rebuild_refused(q, channel, target)) return;
    ControllerModel& m = q.ctl.model;
    const ControllerModel before = m;
    set_rebuilt_state(m, channel, target, PD_ONLINE);
    ++m.event_change;
    commit(q, before);
    if (q.answer.status != SCSI_STATUS_GOOD) return;
    uint8_t table[808] = {};
    reply(q, table);
}

// rbstat: the drive being rebuilt, its size and the blocks still to rebuild, 32 bits each;
// all zero when no rebuild runs.
void rebuild_status(VendorRequest& q) {
    uint8_t status[12] = {};
    const Rebuild& r = q.ctl.rebuild;
    unsigned number = 0;
    const SystemDrive* d =
        r.running ? rebuildable_drive(q.ctl.model, r.channel, r.target, &number) : nullptr;
    if (d != nullptr) {
        const uint64_t size = usable_blocks(*d);
        put_le32(status, 0, number);
        put_le32(status, 4, uint32_t(size));
        put_le32(status, 8, uint32_t(size * (REBUILD_STEPS - r.step) / REBUILD_STEPS));
    }
    reply(q, status);
}

// size: system drive D (CDB byte 3): its usable size and the blocks it takes on each member
// (member 0's spans), 32 bits each; zeros for a drive the controller does not have.
void drive_size(VendorRequest& q) {
    const unsigned drive = get_u8(q.command.cdb, VU_ARG1);
    if (drive >= CTL_MAX_SYSTEM_DRIVES) return refuse(q, FW_INVALID_FIELD_IN_CDB);
    uint8_t sizes[8] = {};
    const ControllerModel& m = q.ctl.model;
    if (drive < drive_count(m)) {
        const SystemDrive& d = m.drives[drive];
        uint64_t raw = 0;
        for (unsigned s = 0; s < span_count(d.member[0]); ++s) raw += d.member[0].span[s].blocks;
        put_le32(sizes, 0, usable_blocks(d));
        put_le32(sizes, 4, uint32_t(std::min<uint64_t>(raw, 0xFFFFFFFF)));
    }
    reply(q, sizes);
}

// cpureset: the next command to each of the adapter's system drives ends in a unit
// attention, as a pending `ua 1` fault of the lab (kept in its faults file).
void cpu_reset(VendorRequest& q) {
    std::vector<Fault>& faults = q.session.lab.faults;
    for (const Adapter& a : q.session.lab.adapters) {
        if (a.number != q.ctl.adapter) continue;
        for (const Device& d : a.devices) {
            if (d.type != DeviceType::sysdrive) continue;
            Fault f;
            f.kind = Fault::Kind::device;
            f.device = Fault::DeviceFault::ua;
            f.adapter = d.adapter;
            f.bus = d.bus;
            f.target = d.target;
            f.lun = d.lun;
            f.count = 1;
            faults.push_back(f);
        }
    }
    LabError failure;
    if (!write_lab_faults(q.session.dir, faults, &failure, q.session.lab.durable)) say(failure);
}

// Whether the CDB and the request agree with the command: its fixed bytes, the length in
// bytes 7-8, the direction and the data phase.
bool request_agrees(VendorRequest& q, const VendorCommand& c, uint32_t* length) {
    const Bytes cdb = q.command.cdb;
    const DeviceCommand& r = q.command;
    uint32_t own = c.length;
    if (c.action == Action::lcd &&
        (get_u8(cdb, VU_ARG1) != RDLCD_BYTE3 || get_u8(cdb, VU_ARG2) != RDLCD_BYTE4))
        return false;
    if (c.action == Action::wrlcd) {
        if (get_u8(cdb, VU_ARG1) != WRLCD_BYTE3 || get_u8(cdb, VU_ARG2) != WRLCD_BYTE4 ||
            get_be16(cdb, VU_LENGTH) > LCD_WRITE_MAX_BYTES)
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

void vendor_command(VendorRequest& q) {
    const VendorCommand* c = find_command(q.command.cdb);
    if (c == nullptr) return refuse(q, FW_INVALID_OPCODE);
    uint32_t length = 0;
    if (!request_agrees(q, *c, &length)) return refuse(q, FW_INVALID_FIELD_IN_CDB);
    if (c->direction == DataDirection::out && q.command.length < length)
        return refuse(q, FW_PARAMETER_LIST_LENGTH);
    const Bytes cdb = q.command.cdb;
    ControllerModel& m = q.ctl.model;
    const Grid grid = c->six ? GRID_6x16 : GRID_5x16;
    const Bytes sent(q.command.data, c->direction == DataDirection::out ? length : 0);
    uint8_t record[LARGEST_READ] = {};
    const MutableBytes out(record, c->direction == DataDirection::in ? length : 0);
    bool data_in = c->direction == DataDirection::in;

    switch (c->action) {
    case Action::good:
        break;
    case Action::rdfull:
        build_full_config(m, grid, out);
        break;
    case Action::rdcfg:
        build_config_5x7(m, out);
        break;
    case Action::rdcfg2:
        build_config2(m, out);
        break;
    case Action::enq:
        build_enq(m, out);
        break;
    case Action::enq3:
        build_enq3(m, out);
        break;
    case Action::eci:
        build_eci(m, c->opcode == 0x42 ? GRID_5x7 : grid, out);
        break;
    case Action::err:
        build_err(m, c->opcode == 0x17 ? GRID_5x7 : grid, out);
        break;
    case Action::pds:
        save_counts(q.run, q.ctl);
        build_pds(m, c->opcode == 0x3F ? GRID_5x7 : grid, out);
        break;
    case Action::sds:
        save_counts(q.run, q.ctl);
        build_sds(m, out);
        break;
    case Action::sdi:
        build_sdi(m, out);
        break;
    case Action::mss:
        build_mss(m, out);
        break;
    case Action::lunmap:
        build_lun_map(m, out);
        break;
    case Action::lcd:
        build_lcd(m, out);
        break;
    case Action::zeros:
        break;
    case Action::getdevst: {
        const unsigned channel = get_u8(cdb, VU_ARG1), target = get_u8(cdb, VU_ARG2);
        if (!in_grid(m, channel, target)) return refuse(q, FW_INVALID_FIELD_IN_CDB);
        build_device_entry(m, channel, target, out);
        break;
    }
    case Action::getsde: {
        const unsigned drive = get_u8(cdb, VU_ARG1);
        if (drive >= CTL_MAX_SYSTEM_DRIVES) return refuse(q, FW_INVALID_FIELD_IN_CDB);
        build_system_drive_entry(m, drive, out);
        break;
    }
    case Action::rbstat:
        return rebuild_status(q);
    case Action::rebuild:
        return rebuild_now(q);
    case Action::size:
        return drive_size(q);
    case Action::wrfull:
    case Action::wrcfg:
    case Action::wrcfg2:
    case Action::wrlunmap:
    case Action::wrcod:
    case Action::wrlcd:
        write_record(q, c->action, sent);
        data_in = false;
        break;
    case Action::addfull:
        add_drives(q, sent);
        data_in = false;
        break;
    case Action::addcap:
        add_capacity(q, sent);
        data_in = false;
        break;
    case Action::startdev:
        return start_device(q);
    case Action::rebuildasync:
        return start_rebuild(q);
    case Action::cpureset:
        return cpu_reset(q);
    }
    if (data_in) return reply(q, out);
    if (c->direction == DataDirection::out && q.answer.status == SCSI_STATUS_GOOD)
        q.answer.moved = length;
}

// ---- The pass-through.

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
    for (ChannelDevice& d : ctl.devices)
        if (d.channel == channel && d.target == target) return d;
    ChannelDevice& d = ctl.devices.emplace_back();
    d.channel = channel;
    d.target = target;
    d.state.adapter = ctl.adapter;
    d.state.bus = channel;
    d.state.target = target;
    return d;
}

int pass_through(LabSession& session, FirmwareRun& run, Controller& ctl,
                 const DeviceCommand& command, DeviceAnswer* answer) {
    const ControllerModel& m = ctl.model;
    const unsigned address = get_u8(command.cdb, PT_ADDRESS);
    const unsigned channel = address >> 4, target = address & 0x0F;
    const PhysicalDevice* p = model_device(m, channel, target);
    if (p == nullptr) {
        firmware_check(*answer, FW_INVALID_FIELD_IN_CDB); // the controller has no such channel
        return 0;
    }
    if (!p->present || p->state == PD_DEAD || p->state == PD_OFFLINE) {
        firmware_check(*answer, FW_NO_SELECTION);
        return 0;
    }
    uint8_t cdb[10];
    const size_t length = unwrap(command.cdb, cdb);
    const DeviceCommand own{Bytes(cdb, length), command.direction, command.length, command.data};
    ChannelDevice& d = channel_device(ctl, channel, target);
    if (p->type == DEVICE_TYPE_PROCESSOR) {
        const EnclosureFile file{run.dir, channel_device_name(ctl.adapter, channel, target, ".saf"),
                                 run.durable};
        enclosure_command(m, channel, target, file, d.enclosure, d.state, own, answer);
        return 0;
    }
    Device disk;
    disk.adapter = ctl.adapter;
    disk.bus = channel;
    disk.target = target;
    disk.type = DeviceType::disk;
    disk.blocks = p->blocks;
    disk.claimed = false;
    disk.vendor = p->vendor;
    disk.product = p->product;
    disk.revision = p->revision;
    const ChannelFiles files{channel_device_name(ctl.adapter, channel, target, ".img"),
                             channel_device_name(ctl.adapter, channel, target, ".buf")};
    return lab_channel_disk_command(session, disk, d.state, files, own, answer);
}

// ---- Statistics.

struct Share {
    unsigned channel, target;
    uint32_t secs;
};

// The sectors of a command that each member device takes, gathered per device.
struct Shares {
    Share share[CTL_MAX_MEMBERS * CTL_MAX_SPANS];
    size_t count = 0;

    void add(unsigned channel, unsigned target, uint64_t secs) {
        if (secs == 0) return;
        for (size_t i = 0; i < count; ++i)
            if (share[i].channel == channel && share[i].target == target) {
                share[i].secs += uint32_t(secs);
                return;
            }
        if (count < std::size(share)) share[count++] = Share{channel, target, uint32_t(secs)};
    }
};

// The usable blocks one span row of a drive holds.
uint64_t span_blocks(const SystemDrive& d, unsigned s) {
    const uint64_t blocks = d.member[0].span[s].blocks, n = member_count(d);
    if (striped(d.raid_level)) return blocks * n;
    if (mirrored(d.raid_level)) return blocks * n / 2;
    if (with_parity(d.raid_level)) return blocks * (n - 1);
    return 0;
}

// Whether a member's device takes part: online, and for a write also being rebuilt.
bool takes_part(const ControllerModel& m, const SpanExtent& x, bool write) {
    const uint8_t state = device_state(m, x.channel, x.target);
    return state == PD_ONLINE || (write && state == PD_REBUILD);
}

// The members' shares of `count` sectors from `offset` within span row s. Mirrors: a read
// goes to the first member that takes part, a write to every one. Stripes and parity: the
// sectors go round the members one by one from member offset mod n; a parity write also
// writes ceil(count / (n - 1)) parity sectors, continuing round. The share of a member that
// takes no part is lost.
void spread(const ControllerModel& m, const SystemDrive& d, unsigned s, uint64_t offset,
            uint64_t count, bool write, Shares* shares) {
    const unsigned n = member_count(d);
    if (mirrored(d.raid_level)) {
        for (unsigned j = 0; j < n; ++j) {
            const SpanExtent& x = d.member[j].span[s];
            if (!takes_part(m, x, write)) continue;
            shares->add(x.channel, x.target, count);
            if (!write) return;
        }
        return;
    }
    uint64_t total = count;
    if (with_parity(d.raid_level) && write && n > 1) total += (count + n - 2) / (n - 1);
    const unsigned first = unsigned(offset % n);
    for (unsigned k = 0; k < n; ++k) {
        const unsigned j = (first + k) % n;
        const SpanExtent& x = d.member[j].span[s];
        if (takes_part(m, x, write)) shares->add(x.channel, x.target, total / n + (k < total % n));
    }
}

// The member device that holds block `offset` of span row s: a mirror's first member that
// takes part, else member offset mod n. False when none does.
bool holder(const ControllerModel& m, const SystemDrive& d, unsigned s, uint64_t offset, bool write,
            unsigned* channel, unsigned* target) {
    const unsigned n = member_count(d);
    if (n == 0) return false;
    if (!mirrored(d.raid_level)) {
        const SpanExtent& x = d.member[offset % n].span[s];
        *channel = x.channel;
        *target = x.target;
        return true;
    }
    for (unsigned j = 0; j < n; ++j) {
        const SpanExtent& x = d.member[j].span[s];
        if (!takes_part(m, x, write)) continue;
        *channel = x.channel;
        *target = x.target;
        return true;
    }
    return false;
}

uint32_t add32(uint32_t a, uint64_t b) {
    return uint32_t(a + b); // the counters wrap, as 32-bit counters do
}

uint8_t add8(uint8_t a) {
    return a == 0xFF ? a : uint8_t(a + 1); // the error counters stop at FFh
}

} // namespace

// ---- Shared answers.

void firmware_check(DeviceAnswer& answer, FirmwareSense sense) {
    answer.status = SCSI_STATUS_CHECK_CONDITION;
    const MutableBytes s(answer.sense, SENSE_BYTES);
    std::fill(s.begin(), s.end(), uint8_t(0));
    put_u8(s, SENSE_RESPONSE_CODE, SENSE_FIXED_CURRENT);
    put_u8(s, SENSE_KEY_BYTE, sense.key);
    put_u8(s, SENSE_ADDITIONAL_LENGTH, SENSE_BYTES - 8);
    put_u8(s, SENSE_ASC, sense.asc);
    put_u8(s, SENSE_ASCQ, sense.ascq);
    answer.sense_length = SENSE_BYTES;
    answer.moved = 0;
}

void firmware_give(DeviceAnswer& answer, const DeviceCommand& command, Bytes bytes) {
    const size_t moved = std::min<size_t>(bytes.size(), command.length);
    if (moved > 0) std::memcpy(command.data, bytes.data(), moved);
    answer.moved = uint32_t(moved);
}

// ---- The hooks.

int controller_command(LabSession& session, const Device& drive, const DeviceCommand& command,
                       DeviceAnswer* answer, bool* handled) {
    *handled = false;
    const Adapter* adapter = raid_adapter(session, drive.adapter);
    if (adapter == nullptr) return 0;
    FirmwareRun& run = run_of(session);
    run.durable = session.lab.durable;
    int error = 0;
    Controller* ctl = controller_of(run, *adapter, &error);
    if (ctl == nullptr) return error;
    step_rebuild(run, *ctl);
    const unsigned opcode = get_u8(command.cdb, 0);
    if (opcode == OP_VENDOR_UNIQUE) {
        *handled = true;
        VendorRequest q{session, run, *ctl, drive, command, *answer};
        vendor_command(q);
        return 0;
    }
    if (opcode == OP_PASS_THROUGH) {
        *handled = true;
        return pass_through(session, run, *ctl, command, answer);
    }
    return 0;
}

void controller_drive_io(LabSession& session, const Device& drive, bool write, uint32_t lba,
                         uint32_t moved, bool medium, uint32_t bad) {
    FirmwareRun* run = find_run(session.devices);
    if (run == nullptr) return;
    Controller* ctl = nullptr;
    for (const auto& c : run->controllers)
        if (c->adapter == drive.adapter) ctl = c.get();
    if (ctl == nullptr) return;
    ControllerModel& m = ctl->model;
    if (drive.drive >= drive_count(m)) return; // a drive the controller's model does not have
    const uint64_t secs = (uint64_t(moved) + LAB_BLOCK_SIZE - 1) / LAB_BLOCK_SIZE;
    if (secs == 0 && !medium) return;
    SystemDrive& d = m.drives[drive.drive];
    if (write) {
        d.writes = add32(d.writes, 1);
        d.write_secs = add32(d.write_secs, secs);
    } else {
        d.reads = add32(d.reads, 1);
        d.read_secs = add32(d.read_secs, secs);
    }

    // the members' shares, span row by span row
    Shares shares;
    uint64_t row_start = 0;
    const uint64_t first = lba, end = uint64_t(lba) + secs;
    bool counted_error = false;
    for (unsigned s = 0; s < span_count(d.member[0]) && member_count(d) > 0; ++s) {
        const uint64_t row_end = row_start + span_blocks(d, s);
        const uint64_t from = std::max(first, row_start), to = std::min(end, row_end);
        if (from < to) spread(m, d, s, from - row_start, to - from, write, &shares);
        unsigned channel = 0, target = 0;
        if (medium && !counted_error && bad >= row_start && bad < row_end &&
            holder(m, d, s, bad - row_start, write, &channel, &target)) {
            if (PhysicalDevice* p = grid_device(m, channel, target)) {
                p->hard = add8(p->hard);
                p->errcnt = add8(p->errcnt);
                counted_error = true;
            }
        }
        row_start = row_end;
    }
    for (size_t i = 0; i < shares.count; ++i) {
        PhysicalDevice* p = grid_device(m, shares.share[i].channel, shares.share[i].target);
        if (p == nullptr) continue;
        if (write) {
            p->wts = add32(p->wts, 1);
            p->wtsecs = add32(p->wtsecs, shares.share[i].secs);
        } else {
            p->rds = add32(p->rds, 1);
            p->rdsecs = add32(p->rdsecs, shares.share[i].secs);
        }
    }
    ctl->counts_pending = true;
    if (counted_error) save(*run, *ctl); // an error count is written through at once
}

void controller_devices_ended(const LabDevices& devices) {
    auto& runs = firmware_runs();
    for (size_t i = 0; i < runs.size(); ++i) {
        if (runs[i]->owner != &devices) continue;
        for (const auto& c : runs[i]->controllers) save_counts(*runs[i], *c);
        runs.erase(runs.begin() + long(i));
        return;
    }
}

void controller_devices_moved(const LabDevices& from, const LabDevices& to) {
    if (&from == &to) return;
    controller_devices_ended(to);
    if (FirmwareRun* r = find_run(from)) r->owner = &to;
}

void controller_rescanned(LabSession& session) {
    FirmwareRun* run = find_run(session.devices);
    if (run == nullptr) return;
    for (const auto& c : run->controllers) save_counts(*run, *c);
    run->controllers.clear();
}

std::string channel_device_name(unsigned adapter, unsigned channel, unsigned target,
                                const char* ending) {
    char name[64];
    std::snprintf(name, sizeof name, "%s/%u-c%u-t%u%s", LAB_DISKS, adapter, channel, target,
                  ending);
    return name;
}

std::string rebuild_name(unsigned adapter) {
    return CTL_STORE_PREFIX + std::to_string(adapter) + ".rebuild";
}

bool controller_rebuild(const std::string& dir, unsigned adapter, unsigned* channel,
                        unsigned* target, unsigned* step) {
    std::vector<uint8_t> bytes;
    bool more = false;
    LabError failure;
    if (!lab_read_file(dir, rebuild_name(adapter), 63, &bytes, &more, &failure) || more)
        return false;
    const std::string text(bytes.begin(), bytes.end());
    char end = 0;
    return !text.empty() &&
           std::sscanf(text.c_str(), "%u %u %u%c", channel, target, step, &end) == 4 &&
           end == '\n' && *channel < CTL_MAX_CHANNELS && *target < CTL_MAX_TARGETS &&
           *step < REBUILD_STEPS;
}

bool remove_controller_files(const std::string& dir, LabError* failure) {
    for (unsigned a = 0; a <= LAB_MAX_ADAPTER; ++a) {
        if (!remove_controller_store(dir, a, failure)) return false;
        const std::string rebuild = rebuild_name(a);
        if (!lab_remove_file(dir, rebuild, failure) ||
            !lab_remove_file(dir, rebuild + ".new", failure))
            return false;
    }

    // disks/: the names the firmware gives, A-cC-tT.img, .buf and .saf (and .saf.new)
    std::vector<std::string> names;
    if (!lab_list_directory(dir, LAB_DISKS, &names, failure)) return false;
    for (const std::string& name : names) {
        for (const char* ending : {".img", ".buf", ".saf", ".saf.new"}) {
            const size_t n = std::strlen(ending);
            if (name.size() <= n || name.compare(name.size() - n, n, ending) != 0) continue;
            unsigned a = 0, c = 0, t = 0;
            char rest = 0;
            const std::string stem = name.substr(0, name.size() - n);
            const std::string own = std::string(LAB_DISKS) + "/" + name;
            if (std::sscanf(stem.c_str(), "%u-c%u-t%u%c", &a, &c, &t, &rest) == 3 &&
                a <= LAB_MAX_ADAPTER && c < LAB_MAX_CHANNELS && t < LAB_MAX_CHANNEL_TARGETS &&
                channel_device_name(a, c, t, ending) == own && !lab_remove_file(dir, own, failure))
                return false;
        }
    }
    return true;
}
