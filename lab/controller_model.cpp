// The controller's model: its default, its store in the lab directory and its text.
#include "controller_model.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Counted in 512-byte blocks: 4194304 >> 11 is 2048, the same shift the printing functions use for
// MB. The default drives' spans use the whole of it, so a change here resizes disks and system
// drives together.
constexpr uint32_t DEFAULT_DISK_BLOCKS = 4194304; // 2048 MB

// The default controller parameters, checksum word aside.
constexpr uint8_t DEFAULT_CONFIG2[CONFIG2_BYTES - 2] = {
    0x00, 0x00, 0x00, 0x00,             // hdw.hctl, vendor_flags, OEM_code, rsvd
    0x00, 0x00, 0x08, 0x01,             // phy.phy_sector, log_sector, blk_factor (8), fw_ctl (RDA)
    0x32, 0x00, 0x00, 0x00,             // phy.rc_rate (50), cod_ctl, b_p_c, b_p_s
    0x90, 0x90, 0x90, 0x90, 0x90, 0x90, // sxf.schn_pm: tagged, 40 mega-transfers
    0x20, 0x01,                         // sxf.tag_limit (32), dev_Q_flag (COMB_ENABLE)
    0x00, 0x02, 0x06, 0x0c,             // spn.start_mode (AUTO), ndevs, dly1, dly2
    0x00, 0x00, 0x00, 0x00,             // spn.rsvd
    0x00, 0x00, 0x00, 0x00,             // stg.flag0, flag1, scdcmd, scdcdb
    0x00, 0x00, 0x00, 0x00,             // stg.rsvd
    0x00, 0x00, 0x40, 0x00,             // hcf.flag0, hcfgCtrl1, maxIOP (64), hcfgCtrl2
    0x03, 0x05, 0x10, 0x00, 0x00, 0x00, // slp[0]: SLP/VT100, B9600, 8 bits no parity
    0x01, 0x05, 0x10, 0x00, 0x00, 0x00, // slp[1]: DEBUG, B9600
    0x01,                               // bios_ctl
    0x00, 0x00, 0x00, 0x00,             // MSCfg.PingTime, MSPCtl, aaConfig, msFlags
    0x00,                               // FibreConfig.fibreControl
    0x00, 0x00, 0x00, 0x00,             // FibreConfig.hardLoopId
};

// Fills the whole fixed-width line: positions past the end of `text` become blanks, a longer text
// is cut at LCD_LINE_BYTES, and no terminating zero is stored. `line` is not checked, so it must
// be below LCD_LINES.
void set_lcd_line(ControllerModel* m, size_t line, const char* text) {
    for (size_t i = 0; i < LCD_LINE_BYTES; ++i)
        m->lcd[line][i] = uint8_t(i < std::strlen(text) ? text[i] : ' ');
}

// Marks the position as an online, configured disk. The indices are not checked against the grid;
// default_controller_model tests the grid's size before it gets here.
void add_disk(ControllerModel* m, unsigned channel, unsigned target) {
    PhysicalDevice& d = m->devices[channel][target];
    d.present = true;
    d.type = DEVICE_TYPE_DISK;
    d.cfgstat = CFGSTAT_CONFIGURED;
    d.state = PD_ONLINE;
    d.blocks = DEFAULT_DISK_BLOCKS;
    d.vendor = "QLAB";
    d.product = "VIRTUAL DISK";
    d.revision = "1.00";
}

// A system drive over the disks of `channel`, targets 0 to members - 1, one span each of
// the whole disk.
void add_drive(ControllerModel* m, uint8_t level, unsigned channel, unsigned members) {
    // Takes the next free entry and counts it in one step, so the order of the calls gives the
    // drive numbers. There is no check against the table's size; the default adds two drives at
    // most.
    SystemDrive& d = m->drives[m->drive_count++];
    d.state = SD_ONLINE;
    d.raid_level = level;
    d.members = members;
    for (unsigned j = 0; j < members; ++j) {
        // The disk and the member that refers to it are made together, so a default span cannot
        // name an empty position. Member j is target j of the channel.
        add_disk(m, channel, j);
        d.member[j].spans = 1;
        // The span starts at block 0 and covers the whole disk. usable_blocks later sizes the
        // drive from member 0's spans alone, so the members need equal extents.
        d.member[j].span[0] = SpanExtent{uint8_t(channel), uint8_t(j), 0, DEFAULT_DISK_BLOCKS};
    }
}

// Declared apart from its definition because GCC does not take the attribute in this place on a
// definition. With it the compiler checks the arguments against the printf format.
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // At most 511 characters and the terminating zero are written, so a message with a very long
    // path is cut short and does not overrun the buffer.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// The result is false in every case, so that a caller can record the error and leave with one
// `return fail(...)`. `failure` may be null here, and the message is then dropped.
bool fail(LabError* failure, int error, std::string message) {
    if (failure != nullptr) {
        failure->error = error;
        failure->message = std::move(message);
    }
    return false;
}

// The files of an earlier version's store, DIR/controller-A/NAME: one per record.
constexpr const char* EARLIER_STORE_FILES[] = {"lunmap",  "lcd",    "msstatus", "enq",
                                               "enq3",    "errors", "pdstats",  "sdstats",
                                               "inquiry", "config"};

// controller-A/NAME, in the lab.
std::string store_name(unsigned adapter, const char* name) {
    // The name is relative to the lab directory, as the lab_ file functions take it together with
    // `dir`; lab_file joins the two for messages.
    return CTL_STORE_PREFIX + std::to_string(adapter) + "/" + name;
}

// The bytes of a store file, exactly `size` of them; EINVAL when it holds another count.
bool read_exactly(const std::string& dir, const std::string& name, size_t size,
                  std::vector<uint8_t>* bytes, LabError* failure) {
    // Set when the file goes on past `size` bytes. Without it a file that is too long would look
    // like one of exactly the right size.
    bool more = false;
    if (!lab_read_file(dir, name, size, bytes, &more, failure)) {
        // The error number is read back from `failure`, so it must not be null here, unlike in
        // fail().
        if (failure->error == ENOENT) failure->error = EINVAL; // a part of the store is missing
        return false;
    }
    if (!more && bytes->size() == size) return true;
    return fail(failure, EINVAL,
                format("qusk lab: %s holds %s%zu bytes, not %zu", lab_file(dir, name).c_str(),
                       more ? "more than " : "", bytes->size(), size));
}

// Reads an earlier version's store (DIR/controller-A/config and the nine files beside it),
// writes it as one store and removes its files.
bool convert_earlier_store(const std::string& dir, unsigned adapter, unsigned channels,
                           unsigned targets, ControllerModel* model, LabError* failure) {
    // Owns the bytes of all the records. `records` only holds views into these vectors, so they
    // must live until restore_store has returned.
    std::vector<std::vector<uint8_t>> bytes(std::size(CTL_STORE_RECORDS));
    StoreRecords records;
    for (size_t i = 0; i < std::size(CTL_STORE_RECORDS); ++i) {
        const std::string name = store_name(adapter, CTL_STORE_RECORDS[i].name);
        // The first file that is missing or of the wrong size ends the conversion; nothing has
        // been written or removed by then, so the earlier store stays as it was.
        if (!read_exactly(dir, name, CTL_STORE_RECORDS[i].bytes, &bytes[i], failure)) return false;
        records.record[i] = bytes[i];
    }
    std::string problem;
    // The model is restored into a local one and moved to the caller's at the end, so every
    // failure on the way leaves *model untouched.
    ControllerModel m;
    if (!restore_store(records, channels, targets, true, &m, &problem))
        return fail(failure, EINVAL,
                    format("qusk lab: %s: %s", lab_file(dir, store_name(adapter, "config")).c_str(),
                           problem.c_str()));
    // The new store must be written before any earlier file is removed. If this fails, the earlier
    // files are still there and the next load tries the conversion again; in the other order a
    // failed write would lose the configuration.
    if (!save_controller_model(dir, adapter, m, failure)) return false;
    // The store is written: a file of the earlier one that stays is said, and no longer read.
    for (const char* name : EARLIER_STORE_FILES)
        for (const std::string& n :
             {store_name(adapter, name), store_name(adapter, name) + ".new"}) {
            // Its own error record keeps a failed removal out of `failure`: the conversion still
            // succeeds, since load_controller_model looks for the new store first and no longer
            // comes to the leftover.
            LabError left;
            if (!lab_remove_file(dir, n, &left)) std::fprintf(stderr, "%s\n", left.message.c_str());
        }
    std::fprintf(stderr, "qusk lab: %s: the store of an earlier version is now %s\n",
                 controller_store_dir(dir, adapter).c_str(),
                 lab_file(dir, store_name(adapter, CTL_STORE_FILE)).c_str());
    *model = std::move(m);
    return true;
}

// ---- The text

void print_hex_bytes(FILE* out, const uint8_t* bytes, size_t count) {
    // The blank goes before each byte but the first, so the list has none at its ends and can
    // follow a `name=` directly.
    for (size_t i = 0; i < count; ++i) std::fprintf(out, "%s%02x", i == 0 ? "" : " ", bytes[i]);
}

// N is taken from the array's type, so the count printed follows the field's declared size and is
// not repeated at the calls.
template <size_t N>
void print_array(FILE* out, const char* name, const std::array<uint8_t, N>& a) {
    std::fprintf(out, " %s=", name);
    print_hex_bytes(out, a.data(), N);
}

// Mixes the fixed identity with values the model holds elsewhere, such as the rebuild state and
// the grid's size, because the enquiry lines show both.
void print_identity(FILE* out, const ControllerModel& m) {
    const ControllerIdentity& id = m.identity;
    // The high byte of fw_ver is the major number and the low byte the minor, in two decimal
    // digits: 0x0508 prints as 0508 (5.08).
    std::fprintf(out, "  enquiry: fw_ver=%04x (%u.%02u) max_iop=%02x (%u) rbld_state=%02x",
                 id.fw_ver, unsigned(id.fw_ver >> 8), unsigned(id.fw_ver & 0xff), id.max_iop,
                 id.max_iop, m.rbld_state);
    // The byte is shown as its high and low halves and then whole, so 0x12 prints as 1:2(12).
    std::fprintf(out, " stby_rbld=%x:%x(%02x) eventChngCnter=%02x\n", m.stby_rbld >> 4,
                 m.stby_rbld & 0xf, m.stby_rbld, m.event_change);
    std::fprintf(out,
                 "  enquiry: sd_flags=%02x age_flash=%04x wbk_error_flag=%02x "
                 "free_chg_count=%02x COD_state=%02x MS_state=%02x n_trans_devs=%02x "
                 "misc_flags=%02x\n",
                 id.sd_flags, id.age_flash, id.wbk_error_flag, id.free_chg_count, id.cod_state,
                 id.ms_state, id.n_trans_devs, id.misc_flags);
    std::fprintf(out, "  enquiry 3: brd_hid=%08x fw_maj=%02x fw_min=%02x fw_turn=%02x fw_type=%02x",
                 id.brd_hid, unsigned(id.fw_ver >> 8), unsigned(id.fw_ver & 0xff), id.fw_turn,
                 id.fw_type);
    print_array(out, "id", id.id);
    // Configured and active channels both come from m.channels; the model keeps a single count for
    // the two.
    std::fprintf(out, " cfg_chns=%02x act_chns=%02x max_tgts=%02x max_tag=%02x", m.channels,
                 m.channels, m.targets, id.max_tag);
    // The first three limits are the constants that size the model's arrays, not fields, so they
    // are the same for every model.
    std::fprintf(out, " max_sdrv=%02x max_vdrv=%02x max_span=%02x span_algo=%02x",
                 CTL_MAX_SYSTEM_DRIVES, CTL_MAX_MEMBERS, CTL_MAX_SPANS, id.span_algo);
    print_array(out, "cf", id.cf);
    std::fprintf(out, "\n");
    std::fprintf(out,
                 "  enquiry 3: dram_size=%08x cache_size=%08x eep_size=%08x nvr_size=%08x "
                 "cpu_type=%04x clk_sp=%04x mem_sp=%04x hdw_sp=%04x hd=%04x %04x %04x %04x\n",
                 unsigned(id.dram_size), unsigned(id.cache_size), unsigned(id.eep_size),
                 unsigned(id.nvr_size), id.cpu_type, id.clk_sp, id.mem_sp, id.hdw_sp, id.hd[0],
                 id.hd[1], id.hd[2], id.hd[3]);
    std::fprintf(out, "  enquiry 3: ar5limit=%02x r5algo=%02x", id.ar5limit, id.r5algo);
    print_array(out, "al", id.al);
    std::fprintf(out,
                 " max_iop=%04x max_sg=%04x max_dp=%04x max_iod=%04x max_comb=%04x "
                 "latency=%02x wtmo=%02x scsi_tmo=%02x sked_thresh=%02x min_freelines=%04x",
                 unsigned(id.max_iop), id.max_sg, id.max_dp, id.max_iod, id.max_comb, id.latency,
                 id.wtmo, id.scsi_tmo, id.sked_thresh, id.min_freelines);
    print_array(out, "pm0", id.pm0);
    std::fprintf(out, "\n");
    std::fprintf(out, "  enquiry 3: rate_const=%02x unit_size=%02x on_unit=%02x off_unit=%02x",
                 id.rate_const, id.unit_size, id.on_unit, id.off_unit);
    print_array(out, "pm1", id.pm1);
    std::fprintf(out, " phy_sec=%04x log_sec=%04x max_rw_secs=%04x blk_factor=%04x trk_size=%04x",
                 id.phy_sec, id.log_sec, id.max_rw_secs, id.blk_factor, id.trk_size);
    print_array(out, "ci", id.ci);
    std::fprintf(out, " build_number=%08x", unsigned(id.build_number));
    print_array(out, "mac_addr", id.mac_addr);
    print_array(out, "ms", id.ms);
    std::fprintf(out, "\n");
}

void print_device(FILE* out, unsigned c, unsigned t, const PhysicalDevice& d) {
    // The size is given three ways: a default disk prints as 00400000 (4194304 blocks, 2048 MB).
    // The state is given by name and by number, so a value with no name can still be read.
    std::fprintf(out,
                 "  device %x:%x type=%02x cfgstat=%02x state=%s(%02x) death=%02x per=%02x "
                 "off=%02x errcnt=%02x size=%08x (%u blocks, %u MB)",
                 c, t, d.type, d.cfgstat, device_state_name(d.state), d.state, d.death, d.per,
                 d.off, d.errcnt, unsigned(d.blocks), unsigned(d.blocks), unsigned(d.blocks >> 11));
    std::fprintf(out, " pari=%02x soft=%02x hard=%02x misc=%02x", d.pari, d.soft, d.hard, d.misc);
    std::fprintf(out, " rds=%08x rdsecs=%08x wts=%08x wtsecs=%08x", unsigned(d.rds),
                 unsigned(d.rdsecs), unsigned(d.wts), unsigned(d.wtsecs));
    std::fprintf(out, " vendor=\"%s\" product=\"%s\" revision=\"%s\"\n",
                 escaped_text(d.vendor).c_str(), escaped_text(d.product).c_str(),
                 escaped_text(d.revision).c_str());
}

void print_drive(FILE* out, unsigned i, const SystemDrive& d) {
    // The size is not stored in the drive but worked out from its level and spans at each
    // printing, so it follows a change of either.
    const uint32_t size = usable_blocks(d);
    std::fprintf(out,
                 "  drive %u RAID %u write-%s state=%s(%02x) affinity=%02x size=%08x (%u "
                 "blocks, %u MB) members=",
                 i, unsigned(d.raid_level), d.write_back ? "back" : "through",
                 system_drive_state_name(d.state), d.state, d.affinity, unsigned(size),
                 unsigned(size), unsigned(size >> 11));
    // The loop also stops at CTL_MAX_MEMBERS, the length of `member`, so a larger count in the
    // model does not read past it. Each member is shown by its first span's device only; the lines
    // below give all its spans.
    for (unsigned j = 0; j < d.members && j < CTL_MAX_MEMBERS; ++j) {
        const MemberRecord& r = d.member[j];
        std::fprintf(out, "%s%x:%x", j == 0 ? "" : ",", r.span[0].channel, r.span[0].target);
    }
    if (d.members == 0) std::fprintf(out, "none");
    std::fprintf(out, " reads=%08x read_secs=%08x writes=%08x write_secs=%08x read_hits=%08x\n",
                 unsigned(d.reads), unsigned(d.read_secs), unsigned(d.writes),
                 unsigned(d.write_secs), unsigned(d.read_hits));
    for (unsigned j = 0; j < d.members && j < CTL_MAX_MEMBERS; ++j)
        for (unsigned s = 0; s < d.member[j].spans && s < CTL_MAX_SPANS; ++s) {
            const SpanExtent& x = d.member[j].span[s];
            std::fprintf(out, "    member %u span %u: %x:%x st=%08x blks=%08x (%u MB)\n", j, s,
                         x.channel, x.target, unsigned(x.start), unsigned(x.blocks),
                         unsigned(x.blocks >> 11));
        }
}

} // namespace

// ---- The model

ControllerModel default_controller_model(unsigned channels, unsigned targets) {
    // Builds the model that load_controller_model hands out when the lab has no store. Nothing is
    // written here, so the default reaches a file only once someone saves it.
    ControllerModel m;
    // The grid is cut to the fixed size of the device table, so that loops up to m.channels and
    // m.targets stay inside it.
    m.channels = std::min(channels, CTL_MAX_CHANNELS);
    m.targets = std::min(targets, CTL_MAX_TARGETS);

    // RAID 5 over channel 0's four disks, RAID 1 over channel 1's two, where the grid has them
    if (m.channels >= 1 && m.targets >= 4) add_drive(&m, 5, 0, 4);
    // The entries are taken in order, so this is drive 1 after the RAID 5 drive, but drive 0 on a
    // grid too narrow for that one, such as 2 channels of 3 targets.
    if (m.channels >= 2 && m.targets >= 2) add_drive(&m, 1, 1, 2);
    // Target 6 exists only where there are at least 7 targets. The RAID 5 drive uses targets 0 to
    // 3 of this channel, so the two do not meet.
    if (m.channels >= 1 && m.targets >= 7) {
        PhysicalDevice& e = m.devices[0][6];
        e.present = true;
        e.type = DEVICE_TYPE_PROCESSOR;
        e.state = PD_ONLINE;
        e.vendor = "QLAB";
        e.product = "SAF-TE ENCLOSURE";
        e.revision = "1.00";
    }

    m.version = 0x00000001;
    // Fills bytes 0 to 61; the last two are left for the checksum word.
    std::copy(std::begin(DEFAULT_CONFIG2), std::end(DEFAULT_CONFIG2), m.config2.begin());
    // Must come after the copy, since the sum is taken over what config2 holds now. Whoever
    // changes a parameter byte later has to compute and store the word again.
    const uint16_t sum = controller_config2_sum(m.config2);
    // The low byte goes first: a sum of 0x1234 is stored as 34 12.
    m.config2[62] = uint8_t(sum & 0xff);
    m.config2[63] = uint8_t(sum >> 8);

    m.label_name = "QLAB DEFAULT CONFIGURATION";
    m.config_id = 0x51ab0001;
    m.seq_num = 1;

    // system drive i on port c0p0 (column 0 of row i), by its bit from the top
    for (unsigned i = 0; i < m.drive_count; ++i) m.lun_map[4 * i] = uint8_t(0x80 >> i);

    // Fixed text, not derived from the model: the version on the second line repeats fw_ver below,
    // and the two have to be changed together.
    set_lcd_line(&m, 0, "QLAB RAID CONTROLLER");
    set_lcd_line(&m, 1, "FIRMWARE 5.08");
    set_lcd_line(&m, 2, "SYSTEM DRIVES ONLINE");
    set_lcd_line(&m, 3, "READY");

    m.ms_status.format = 0x01;
    m.ms_status.length = uint8_t(MSS_BYTES);
    m.ms_status.controller_info = 0x00001700; // slot 0, native TID 7

    ControllerIdentity& id = m.identity;
    id.fw_ver = 0x0508;
    // Matches maxIOP (64) in DEFAULT_CONFIG2, as max_tag below matches tag_limit (32) and
    // blk_factor matches its own entry (8). Nothing ties them, so a change to one needs the same
    // change to the other.
    id.max_iop = 64;
    id.brd_hid = 0x00010960;
    id.fw_type = 0x42;
    id.max_tag = 32;
    id.dram_size = 0x02000000;  // 32 MB
    id.cache_size = 0x01800000; // 24 MB
    id.eep_size = 0x00002000;
    id.nvr_size = 0x00008000;
    id.cpu_type = 0x0960;
    id.clk_sp = 100;
    id.mem_sp = 60;
    id.hdw_sp = 33;
    id.max_sg = 17;
    id.max_dp = 64;
    id.max_iod = 64;
    id.max_comb = 16;
    id.wtmo = 20;
    id.scsi_tmo = 10;
    id.min_freelines = 64;
    id.phy_sec = 512;
    id.log_sec = 512;
    id.max_rw_secs = 128;
    id.blk_factor = 8;
    id.trk_size = 128;
    id.build_number = 1;
    id.mac_addr = {0x02, 0x00, 0x51, 0x4c, 0x41, 0x42};
    return m;
}

// Null means that the position lies outside the grid. An empty position inside it gives a valid
// pointer with `present` false, so callers must test both.
const PhysicalDevice* model_device(const ControllerModel& model, unsigned channel,
                                   unsigned target) {
    // The model's own counts are tested and the table's fixed size as well, so a model whose
    // counts exceed the table still cannot index past it.
    if (channel >= model.channels || target >= model.targets || channel >= CTL_MAX_CHANNELS ||
        target >= CTL_MAX_TARGETS)
        return nullptr;
    return &model.devices[channel][target];
}

// Levels 2 and 4 are refused. Each level accepted here has its own case in usable_blocks, and a
// new one must be added in both places.
bool known_raid_level(unsigned level) {
    return level == 0 || level == 1 || level == 3 || level == 5 || level == 6 || level == 7;
}

// Adds up the spans of member 0 and takes the other members to be alike. The default RAID 5 drive
// gives 4194304 * 3 = 12582912 blocks, and the default RAID 1 pair 4194304 * 2 / 2 = 4194304.
uint32_t usable_blocks(const SystemDrive& drive) {
    // Besides giving an empty drive no size, this keeps n at 1 or more, so that n - 1 below cannot
    // wrap around.
    if (drive.members == 0) return 0;
    // 64 bits wide so that the products and the sum do not overflow on large disks; the result is
    // cut to 32 bits only at the end.
    const uint64_t n = std::min(drive.members, CTL_MAX_MEMBERS);
    const MemberRecord& first = drive.member[0];
    uint64_t total = 0;
    for (unsigned s = 0; s < first.spans && s < CTL_MAX_SPANS; ++s) {
        const uint64_t blocks = first.span[s].blocks;
        switch (drive.raid_level) {
        case 0:
        case 7:
            // Level 7 is sized like level 0: all the members' blocks count and none go to
            // redundancy.
            total += blocks * n;
            break;
        case 1:
        case 6:
            // Level 6 is sized as a mirror here, not as double parity. Multiplying before halving
            // keeps odd member counts right: 3 members of 100 blocks give 150, not 100.
            total += blocks * n / 2;
            break;
        case 3:
        case 5:
            // One member's worth of blocks goes to parity, so a drive with a single member has
            // size 0.
            total += blocks * (n - 1);
            break;
        default:
            // An unknown level adds nothing, and the drive's size comes out as 0.
            break;
        }
    }
    // A total too large for 32 bits is held at 0xfffffffe and does not wrap to a small number:
    // 0x100000000 blocks would otherwise become 0.
    return uint32_t(std::min<uint64_t>(total, 0xfffffffe));
}

const char* device_state_name(uint8_t state) {
    switch (state) {
    case PD_DEAD:
        return "DEAD";
    case PD_REBUILD:
        return "REBUILD";
    case PD_ONLINE:
        return "ONLINE";
    case PD_STANDBY:
        return "STANDBY";
    case PD_OFFLINE:
        return "OFFLINE";
    default:
        return "UNK";
    }
}

const char* system_drive_state_name(uint8_t state) {
    switch (state) {
    case SD_ONLINE:
        return "ONLINE";
    case SD_CRITICAL:
        return "CRITICAL";
    case SD_OFFLINE:
        return "OFFLINE";
    default:
        return "UNK";
    }
}

// ---- The store

std::string controller_store_dir(const std::string& dir, unsigned adapter) {
    // The full path, for messages; remove_controller_store builds the name relative to the lab
    // instead.
    return dir + "/" + CTL_STORE_PREFIX + std::to_string(adapter);
}

// Reads the one-file store and checks it from the outside in: length, header, CRC, then the
// records themselves. Each check relies on the ones before it. `failure` must not be null, since
// its error number decides what a failed read means.
bool load_controller_model(const std::string& dir, unsigned adapter, unsigned channels,
                           unsigned targets, ControllerModel* model, LabError* failure) {
    const std::string name = store_name(adapter, CTL_STORE_FILE);
    const std::string path = lab_file(dir, name);
    std::vector<uint8_t> bytes;
    bool more = false;
    if (!lab_read_file(dir, name, CTL_STORE_BYTES, &bytes, &more, failure)) {
        // Only a missing file may lead on to the earlier store or the default. On any other read
        // error the default would hide a configuration that still exists, and a later save would
        // overwrite it.
        if (failure->error != ENOENT) return false;
        // The file `config` alone marks an earlier store; if another of its files is missing, the
        // conversion fails and no default is used.
        if (lab_file_exists(dir, store_name(adapter, "config")))
            return convert_earlier_store(dir, adapter, channels, targets, model, failure);
        *model = default_controller_model(channels, targets); // no store: the default
        return true;
    }
    // From here on the length is exact, so the fixed offsets below need no bounds checks of their
    // own.
    if (more || bytes.size() != CTL_STORE_BYTES)
        return fail(failure, EINVAL,
                    format("qusk lab: %s holds %s%zu bytes, not %zu", path.c_str(),
                           more ? "more than " : "", bytes.size(), CTL_STORE_BYTES));
    const Bytes store = bytes;
    // Tested before the CRC so that a foreign file or another version is reported as that and not
    // as damage.
    if (!std::equal(CTL_STORE_MAGIC, CTL_STORE_MAGIC + 8, store.begin()) ||
        get_le32(store, 8) != CTL_STORE_VERSION || get_le32(store, 12) != CTL_STORE_BYTES)
        return fail(failure, EINVAL,
                    format("qusk lab: %s is not a controller store of this version (it does "
                           "not begin with \"%s\", version %u, size %zu)",
                           path.c_str(), CTL_STORE_MAGIC, unsigned(CTL_STORE_VERSION),
                           CTL_STORE_BYTES));
    // The last four bytes hold the CRC of everything before them, the header included.
    const uint32_t stored = get_le32(store, CTL_STORE_BYTES - 4);
    const uint32_t crc = controller_store_crc(store.first(CTL_STORE_BYTES - 4));
    if (stored != crc)
        return fail(failure, EINVAL,
                    format("qusk lab: %s is damaged: its CRC-32 is %08x, its bytes give %08x",
                           path.c_str(), unsigned(stored), unsigned(crc)));
    StoreRecords records;
    // The records follow the header without gaps, in the order of CTL_STORE_RECORDS, so reordering
    // that table or changing a size in it changes the file's layout and calls for a new
    // CTL_STORE_VERSION.
    size_t at = CTL_STORE_HEADER_BYTES;
    for (size_t i = 0; i < std::size(CTL_STORE_RECORDS); ++i) {
        records.record[i] = store.subspan(at, CTL_STORE_RECORDS[i].bytes);
        at += CTL_STORE_RECORDS[i].bytes;
    }
    std::string problem;
    // The records are restored straight into the caller's model, so after a failure here *model
    // should not be relied on to be unchanged.
    if (!restore_store(records, channels, targets, false, model, &problem))
        return fail(failure, EINVAL, format("qusk lab: %s: %s", path.c_str(), problem.c_str()));
    return true;
}

// The counterpart of load_controller_model: magic at byte 0, version at 8, total size at 12, the
// records after the header and the CRC in the last four bytes. The offsets in the two functions
// must stay the same.
bool save_controller_model(const std::string& dir, unsigned adapter, const ControllerModel& model,
                           LabError* failure) {
    std::vector<uint8_t> bytes(CTL_STORE_BYTES, 0);
    // A view of `bytes`: what is put through it lands in the vector that is written below.
    const MutableBytes store = bytes;
    std::copy(CTL_STORE_MAGIC, CTL_STORE_MAGIC + 8, store.begin());
    put_le32(store, 8, CTL_STORE_VERSION);
    put_le32(store, 12, uint32_t(CTL_STORE_BYTES));
    build_store_records(model, store.subspan(CTL_STORE_HEADER_BYTES, CTL_STORE_RECORD_BYTES));
    // Has to be the last step, as the CRC covers every byte before it; a change to the buffer
    // after this would make the next load report damage.
    put_le32(store, CTL_STORE_BYTES - 4, controller_store_crc(store.first(CTL_STORE_BYTES - 4)));
    return lab_write_file(dir, store_name(adapter, CTL_STORE_FILE), bytes, true, failure);
}

// Removes the present store and the earlier one's files too: a `config` left behind would be
// converted at the next load and bring the old configuration back. It stops at the first file that
// cannot be removed.
bool remove_controller_store(const std::string& dir, unsigned adapter, LabError* failure) {
    const std::string own = store_name(adapter, CTL_STORE_FILE);
    for (const std::string& name : {own, own + ".new"})
        if (!lab_remove_file(dir, name, failure)) return false;
    for (const char* name : EARLIER_STORE_FILES)
        for (const std::string& n : {store_name(adapter, name), store_name(adapter, name) + ".new"})
            if (!lab_remove_file(dir, n, failure)) return false;
    // The result is ignored: a directory that still holds something else stays, and the removal
    // counts as done.
    lab_remove_directory(dir, CTL_STORE_PREFIX + std::to_string(adapter)); // when empty
    return true;
}

// The usual reflected CRC-32, one bit at a time: it starts from all ones and is inverted at the
// end. The nine characters 123456789 give cbf43926, and no bytes at all give 0.
uint32_t controller_store_crc(Bytes bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (const uint8_t b : bytes) {
        crc ^= b;
        // 0u - (crc & 1) is all ones when the low bit is set and 0 when it is not, so the
        // polynomial is applied only for a set bit, without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

// ---- The text

void print_controller_model(FILE* out, const ControllerModel& m) {
    // These counts are not kept in the model but taken from the states at each printing, so they
    // agree with the device and drive lines below.
    unsigned dead = 0, offline = 0, critical = 0;
    for (unsigned c = 0; c < m.channels; ++c)
        for (unsigned t = 0; t < m.targets; ++t)
            if (m.devices[c][t].present && m.devices[c][t].state == PD_DEAD) ++dead;
    for (unsigned i = 0; i < m.drive_count && i < CTL_MAX_SYSTEM_DRIVES; ++i) {
        if (m.drives[i].state == SD_OFFLINE) ++offline;
        if (m.drives[i].state == SD_CRITICAL) ++critical;
    }
    std::fprintf(out, "  grid: %u channels of %u targets\n", m.channels, m.targets);
    std::fprintf(out, "  counts: n_sysdrvs=%02x n_dead_devs=%02x n_offline=%02x n_critical=%02x\n",
                 m.drive_count, dead, offline, critical);
    print_identity(out, m);
    std::fprintf(out, "  header: version=%08x\n", unsigned(m.version));
    for (unsigned c = 0; c < m.channels; ++c)
        for (unsigned t = 0; t < m.targets; ++t)
            if (m.devices[c][t].present) print_device(out, c, t, m.devices[c][t]);
    std::fprintf(out, "  system drives: n_sysdrvs=%02x flags=%02x\n", m.drive_count,
                 m.sd_table_flags);
    for (unsigned i = 0; i < m.drive_count && i < CTL_MAX_SYSTEM_DRIVES; ++i)
        print_drive(out, i, m.drives[i]);
    std::fprintf(out, "  statistics: etime=%04x perrs=%02x\n", m.sds_etime, m.sds_perrs);
    // Rows of 16 bytes, each headed by its offset in hex. The inner loop has no bound of its own,
    // so CONFIG2_BYTES must stay a multiple of 16; its 64 bytes give rows 00 to 30.
    for (size_t row = 0; row < CONFIG2_BYTES; row += 16) {
        std::fprintf(out, "  config2 %02zx:", row);
        for (size_t i = row; i < row + 16; ++i) std::fprintf(out, " %02x", m.config2[i]);
        std::fprintf(out, "\n");
    }
    std::fprintf(out, "  label: name=\"%s\" config_id=%08x seq_num=%04x\n",
                 escaped_text(m.label_name).c_str(), unsigned(m.config_id), m.seq_num);
    // Four bytes a row, one row per system drive. The default model puts 80 first in row 0 for
    // drive 0 and 40 first in row 1 for drive 1.
    for (unsigned row = 0; row < LUN_MAP_BYTES / 4; ++row)
        std::fprintf(out, "  lun map %u: %02x %02x %02x %02x\n", row, m.lun_map[4 * row],
                     m.lun_map[4 * row + 1], m.lun_map[4 * row + 2], m.lun_map[4 * row + 3]);
    for (size_t line = 0; line < LCD_LINES; ++line) {
        // Built from the whole range because a line has no terminating zero; the bars around the
        // text make its trailing blanks visible.
        const std::string text(m.lcd[line].begin(), m.lcd[line].end());
        std::fprintf(out, "  lcd %zu: |%s|\n", line + 1, escaped_text(text).c_str());
    }
    const MsStatus& s = m.ms_status;
    std::fprintf(out,
                 "  ms status: Format=%02x LUN=%02x SysDrive=%02x Length=%u State=%08x "
                 "StateInfo=%08x PartnerStatus=%08x ControllerInfo=%08x\n",
                 s.format, s.lun, s.sys_drive, s.length, unsigned(s.state), unsigned(s.state_info),
                 unsigned(s.partner_status), unsigned(s.controller_info));
}
