// The controller's records: built from the model for the read commands, checked and taken
// into the model for the write commands, and read back by the store.
#include "controller/records.h"

#include "controller/raid.h"
#include "lab_error.h"

#include <algorithm>
#include <cstdarg>
#include <string>

namespace {

// The full configuration header.
constexpr size_t HDR_VERSION = 0;
// Written by build_full_config but not read back: the parse and the restore go by the record's
// length alone.
constexpr size_t HDR_CONFIG_SIZE = 4;

// SYS_DRIVES: the table head, then 8 system drive entries.
constexpr size_t SD_N_SYSDRVS = 0;
constexpr size_t SD_FLAGS = 3;
// The entries follow one another from here, SYSTEM_DRIVE_ENTRY_BYTES apart.
constexpr size_t SD_FIRST_ENTRY = 4;
// A system drive entry.
constexpr size_t SDE_STATE = 0;
constexpr size_t SDE_LEVEL = 1; // bits 0-6 RAID level, bit 7 write-back
constexpr size_t SDE_N_VDRVS = 2;
constexpr size_t SDE_AFFINITY = 3;
// The member records follow one another from here, MEMBER_RECORD_BYTES apart; only the first
// `members` of them are filled.
constexpr size_t SDE_FIRST_MEMBER = 4;
// A member record and its span extents.
constexpr size_t MBR_NS = 0;
constexpr size_t MBR_FIRST_SPAN = 4;
// The SPAN offsets count from the start of a span extent, not of the member record.
constexpr size_t SPAN_CHANNEL = 0;
constexpr size_t SPAN_TARGET = 1;
constexpr size_t SPAN_ST = 4;
constexpr size_t SPAN_BLKS = 8;
constexpr uint8_t WRITE_BACK_BIT = 0x80;

// P_D_E.
constexpr size_t PDE_PRES = 0;
constexpr size_t PDE_TYPE = 1;
constexpr size_t PDE_CFGSTAT = 2;
constexpr size_t PDE_STAT = 3;
constexpr size_t PDE_DEATH = 4;
constexpr size_t PDE_PER = 5;
constexpr size_t PDE_OFF = 6;
// A configuration write leaves the error count and the size alone; restore_full_config takes them
// from the stored record.
constexpr size_t PDE_ERRCNT = 7;
constexpr size_t PDE_SIZE = 8;

// CONFIG_LABEL.
constexpr size_t LBL_NAME = 0;
constexpr size_t LBL_CONFIG_ID = 64;
constexpr size_t LBL_SEQ_NUM = 68;

// CONFIG2: the checksum word.
constexpr size_t C2_CHKSUM = CONFIG2_CHECKSUM;

// ENQ.
constexpr size_t ENQ_N_SYSDRVS = 0;
constexpr size_t ENQ_SD_FLAGS = 1;
constexpr size_t ENQ_EVENT_CHNG_CNTER = 2;
// Eight 32-bit sizes fill bytes 4 to 35, right up to ENQ_AGE_FLASH.
constexpr size_t ENQ_SDRVSIZ = 4; // u32[8]
constexpr size_t ENQ_AGE_FLASH = 36;
constexpr size_t ENQ_WBK_ERROR_FLAG = 38;
constexpr size_t ENQ_FREE_CHG_COUNT = 39;
constexpr size_t ENQ_FW_VER = 40;
// The channel is in the high four bits and the target in the low four, as start_rebuild packs
// them.
constexpr size_t ENQ_STBY_RBLD = 42;
constexpr size_t ENQ_MAX_IOP = 43;
constexpr size_t ENQ_N_OFFLINE = 44;
constexpr size_t ENQ_COD_STATE = 45;
constexpr size_t ENQ_MS_STATE = 46;
constexpr size_t ENQ_N_CRITICAL = 48;
constexpr size_t ENQ_N_DEAD_DEVS = 52;
constexpr size_t ENQ_RBLD_STATE = 53;
constexpr size_t ENQ_N_TRANS_DEVS = 54;
constexpr size_t ENQ_MISC_FLAGS = 55;
constexpr size_t ENQ_DEAD_DEV_LIST = 56; // u16[21]
constexpr unsigned DEAD_LIST_END = 0xffff;

// ENQ3.
constexpr size_t E3_BRD_HID = 0;
constexpr size_t E3_FW_MAJ = 4;
constexpr size_t E3_FW_MIN = 5;
constexpr size_t E3_FW_TURN = 6;
constexpr size_t E3_FW_TYPE = 7;
constexpr size_t E3_ID = 8; // u8[4]
constexpr size_t E3_CFG_CHNS = 12;
constexpr size_t E3_ACT_CHNS = 13;
constexpr size_t E3_MAX_TGTS = 14;
constexpr size_t E3_MAX_TAG = 15;
constexpr size_t E3_MAX_SDRV = 16;
constexpr size_t E3_MAX_VDRV = 17;
constexpr size_t E3_MAX_SPAN = 18;
constexpr size_t E3_SPAN_ALGO = 19;
constexpr size_t E3_CF = 20; // u8[4]
constexpr size_t E3_DRAM_SIZE = 24;
constexpr size_t E3_CACHE_SIZE = 28;
constexpr size_t E3_EEP_SIZE = 32;
constexpr size_t E3_NVR_SIZE = 36;
constexpr size_t E3_CPU_TYPE = 40;
constexpr size_t E3_CLK_SP = 42;
constexpr size_t E3_MEM_SP = 44;
constexpr size_t E3_HDW_SP = 46;
constexpr size_t E3_HD = 48; // u16[4]
constexpr size_t E3_AR5LIMIT = 56;
constexpr size_t E3_R5ALGO = 57;
constexpr size_t E3_AL = 58; // u8[2]
// The same max_iop as in ENQ, here in 16 bits. restore_enq takes it back from ENQ's byte, and
// restore_enq3 passes over this one.
constexpr size_t E3_MAX_IOP = 60;
constexpr size_t E3_MAX_SG = 62;
constexpr size_t E3_MAX_DP = 64;
constexpr size_t E3_MAX_IOD = 66;
constexpr size_t E3_MAX_COMB = 68;
constexpr size_t E3_LATENCY = 70;
constexpr size_t E3_WTMO = 71;
constexpr size_t E3_SCSI_TMO = 72;
constexpr size_t E3_SKED_THRESH = 73;
constexpr size_t E3_MIN_FREELINES = 74;
constexpr size_t E3_PM0 = 76; // u8[8]
constexpr size_t E3_RATE_CONST = 84;
constexpr size_t E3_UNIT_SIZE = 85;
constexpr size_t E3_ON_UNIT = 86;
constexpr size_t E3_OFF_UNIT = 87;
constexpr size_t E3_PM1 = 88; // u8[8]
constexpr size_t E3_PHY_SEC = 96;
constexpr size_t E3_LOG_SEC = 98;
constexpr size_t E3_MAX_RW_SECS = 100;
constexpr size_t E3_BLK_FACTOR = 102;
constexpr size_t E3_TRK_SIZE = 104;
constexpr size_t E3_CI = 106; // u8[6]
constexpr size_t E3_BUILD_NUMBER = 112;
constexpr size_t E3_MAC_ADDR = 116; // u8[6]
constexpr size_t E3_MS = 122;       // u8[6]

// ECI: the head, 8 LUN state entries, then the device state grid.
constexpr size_t ECI_MAX_LUN = 0;
constexpr size_t ECI_NCHNS = 1;
constexpr size_t ECI_MAX_TGT = 2;
constexpr size_t ECI_CONFIG_ID = 4;
constexpr size_t ECI_CONFIG_SEQ_NO = 8;
// Eight entries of 4 bytes take 12 to 43, so the device grid starts at 44.
constexpr size_t ECI_LUN_STATE = 12;
constexpr size_t ECI_PD_STATE = 44;
constexpr size_t ECI_ENTRY_BYTES = 4;
// Set in the second byte of each defined drive's entry, beside the state nibble.
constexpr uint8_t LUN_ENH_CFG = 0x80;
// The PD_MOD1 bits go into the third byte of a device entry, the PD_MOD2 bit into the fourth.
constexpr uint8_t PD_MOD1_ERROR = 0x80;
constexpr uint8_t PD_MOD1_CONN = 0x40;
constexpr uint8_t PD_MOD1_RBLDON = 0x01;
constexpr uint8_t PD_MOD2_FAILED = 0x08;

// ERR and PDS entries.
constexpr size_t ERR_ENTRY_BYTES = 4;
constexpr size_t PDS_ENTRY_BYTES = 32;
constexpr size_t PDS_RDS = 0;
constexpr size_t PDS_RDSECS = 4;
constexpr size_t PDS_WTS = 8;
constexpr size_t PDS_WTSECS = 12;

// SDS.
constexpr size_t SDS_ETIME = 0;
constexpr size_t SDS_PERRS = 2;
// The head takes 32 bytes, then each drive 32 more: drive 2 starts at 32 + 2 x 32 = 96.
constexpr size_t SDS_FIRST_DRIVE = 32;
constexpr size_t SDS_DRIVE_BYTES = 32;
constexpr size_t SDS_READS = 0;
constexpr size_t SDS_READ_SECS = 4;
constexpr size_t SDS_WRITES = 8;
constexpr size_t SDS_WRITE_SECS = 12;
constexpr size_t SDS_READ_HITS = 16;

// SDI: 8 entries of 8 bytes.
constexpr size_t SDI_ENTRY_BYTES = 8;
constexpr size_t SDI_SIZE = 0;
constexpr size_t SDI_STATE = 4;
constexpr size_t SDI_LEVEL = 5;
constexpr size_t SDI_VD = 6;
constexpr size_t SDI_LAFF = 7;
// Stands in the size field of entries past the last drive. usable_blocks gives at most 0xFFFFFFFE,
// so a real drive's size cannot be mistaken for it.
constexpr uint32_t SDI_END = 0xffffffff;

// MSS.
constexpr size_t MSS_FORMAT = 0;
constexpr size_t MSS_LUN = 1;
constexpr size_t MSS_SYSDRIVE = 2;
constexpr size_t MSS_LENGTH = 3;
constexpr size_t MSS_STATE = 4;
constexpr size_t MSS_STATE_INFO = 8;
constexpr size_t MSS_PARTNER_STATUS = 12;
constexpr size_t MSS_CONTROLLER_INFO = 16;

// The store's inquiry record: per position, vendor, product and revision, zero-padded.
constexpr size_t INQ_VENDOR = 0;
constexpr size_t INQ_PRODUCT = 8;
// The texts lie end to end: 8 bytes of vendor, 16 of product from byte 8, then 4 of revision from
// byte 24.
constexpr size_t INQ_REVISION = 24;

// The number of entries in a device grid: 6 x 16 gives 96 and 5 x 7 gives 35. Grids lie channel by
// channel, so an entry's index is channel x targets + target.
size_t positions(Grid grid) {
    return size_t(grid.channels) * grid.targets;
}

// The builds start with this, so a field they skip, such as an absent device or an unused drive
// entry, reads as zero.
void clear(MutableBytes out) {
    std::fill(out.begin(), out.end(), uint8_t(0));
}

// The part of `b` from `off` on, `len` bytes at most; empty past its end.
Bytes part(Bytes b, size_t off, size_t len) {
    // The test comes first because b.size() - off would wrap for an offset past the end. Of 100
    // bytes, a part of 32 from offset 90 has 10.
    if (off >= b.size()) return {};
    return b.subspan(off, std::min(len, b.size() - off));
}
MutableBytes part(MutableBytes b, size_t off, size_t len) {
    if (off >= b.size()) return {};
    return b.subspan(off, std::min(len, b.size() - off));
}

// A longer text is cut at `len`. A shorter one leaves the rest of the field as it was, so the
// record must be cleared beforehand. A text of exactly `len` characters has no zero after it.
void put_text(MutableBytes b, size_t off, const std::string& text, size_t len) {
    for (size_t i = 0; i < len && i < text.size(); ++i) put_u8(b, off + i, uint8_t(text[i]));
}
// The characters at `off`, up to the first zero byte or `len` bytes.
std::string get_text(Bytes b, size_t off, size_t len) {
    // Reads what put_text writes, including a text that fills its field and so has no zero byte at
    // its end.
    std::string text;
    for (size_t i = 0; i < len; ++i) {
        const unsigned c = get_u8(b, off + i);
        if (c == 0) break;
        text.push_back(char(c));
    }
    return text;
}

// The field's length comes from the array's type, so changing an array's size in the model also
// changes how much of the record is written or read.
template <size_t N>
void put_bytes(MutableBytes b, size_t off, const std::array<uint8_t, N>& a) {
    for (size_t i = 0; i < N; ++i) put_u8(b, off + i, a[i]);
}
template <size_t N>
void get_bytes(Bytes b, size_t off, std::array<uint8_t, N>* a) {
    for (size_t i = 0; i < N; ++i) (*a)[i] = uint8_t(get_u8(b, off + i));
}

// A refusal, ILLEGAL REQUEST with its additional sense code (ASCQ 00h), and its reason.
[[gnu::format(LAB_PRINTF, 2, 3)]] Refusal refuse(uint8_t asc, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Refusal refusal{Sense{SENSE_KEY_ILLEGAL_REQUEST, asc, 0}, lab_vformat(format, args)};
    va_end(args);
    return refusal;
}

// The length must match exactly; a longer record is refused as well as a shorter one. The empty
// Refusal tests false, which lets the callers pass on only a real refusal.
Refusal length_ok(Bytes record, size_t expected, const char* what) {
    if (record.size() == expected) return {};
    return refuse(ASC_PARAMETER_LIST_LENGTH_ERROR, "%s of %zu bytes, not %zu", what, record.size(),
                  expected);
}

// The device at channel:target when it is inside the model's grid and present.
const PhysicalDevice* present_device(const ControllerModel& model, unsigned channel,
                                     unsigned target) {
    // model_device gives null outside the model's grid, so `d` is tested before it is read.
    const PhysicalDevice* d = model_device(model, channel, target);
    return d != nullptr && d->present ? d : nullptr;
}

// ---- SYS_DRIVES

void build_member(const MemberRecord& m, MutableBytes out) {
    put_u8(out, MBR_NS, m.spans);
    // The count byte is written as the model has it, but the loop also stops at CTL_MAX_SPANS, the
    // size of the span array.
    for (unsigned s = 0; s < m.spans && s < CTL_MAX_SPANS; ++s) {
        const size_t at = MBR_FIRST_SPAN + SPAN_EXTENT_BYTES * s;
        put_u8(out, at + SPAN_CHANNEL, m.span[s].channel);
        put_u8(out, at + SPAN_TARGET, m.span[s].target);
        put_le32(out, at + SPAN_ST, m.span[s].start);
        put_le32(out, at + SPAN_BLKS, m.span[s].blocks);
    }
}

void build_drive(const SystemDrive& d, MutableBytes out) {
    put_u8(out, SDE_STATE, d.state);
    // Level and write-back share one byte: RAID 5 with write-back is 0x85, without it 0x05.
    // read_system_drives splits it with the same two masks.
    put_u8(out, SDE_LEVEL, (d.raid_level & 0x7f) | (d.write_back ? WRITE_BACK_BIT : 0));
    put_u8(out, SDE_N_VDRVS, d.members);
    put_u8(out, SDE_AFFINITY, d.affinity);
    for (unsigned j = 0; j < d.members && j < CTL_MAX_MEMBERS; ++j)
        build_member(d.member[j],
                     part(out, SDE_FIRST_MEMBER + MEMBER_RECORD_BYTES * j, MEMBER_RECORD_BYTES));
}

// Whether two extents share a block of the same device.
bool meet(const SpanExtent& a, const SpanExtent& b) {
    // The ends are exclusive: blocks 0 to 99 and an extent starting at 100 do not meet. The sums
    // are made in 64 bits because start + blocks can pass 32 bits, and a wrapped end would hide an
    // overlap.
    return a.channel == b.channel && a.target == b.target &&
           uint64_t(a.start) < uint64_t(b.start) + b.blocks &&
           uint64_t(b.start) < uint64_t(a.start) + a.blocks;
}

// The first extent before drive i's member j span s (in the table's order) that shares a block
// with it; false when none does.
bool met_before(const ControllerModel& m, unsigned i, unsigned j, unsigned s, unsigned* at_drive,
                unsigned* at_member, unsigned* at_span) {
    // Only extents before this one are searched. check_system_drives asks for each extent in turn,
    // so a pair that overlaps is found when the later of the two is checked. The indices must be
    // in range.
    const SpanExtent& x = m.drives[i].member[j].span[s];
    for (unsigned a = 0; a <= i; ++a) {
        const SystemDrive& d = m.drives[a];
        // Earlier drives are searched whole, the extent's own drive only up to its own member.
        for (unsigned b = 0; b < member_count(d) && (a < i || b <= j); ++b)
            for (unsigned c = 0; c < span_count(d.member[b]); ++c) {
                // Within its own member the search stops at the extent itself, which would
                // otherwise meet itself. The member's earlier spans are still compared.
                if (a == i && b == j && c >= s) break;
                if (!meet(d.member[b].span[c], x)) continue;
                *at_drive = a;
                *at_member = b;
                *at_span = c;
                return true;
            }
    }
    return false;
}

// Reads the system drive table into `model`'s drives, checking its counts (the drives must
// then pass check_system_drives). `model` is changed only when the table is accepted.
Refusal read_system_drives(Bytes table, ControllerModel* model) {
    const unsigned n = get_u8(table, SD_N_SYSDRVS);
    // The count is checked before it is used as a loop bound over the fixed drive array.
    if (n > CTL_MAX_SYSTEM_DRIVES)
        return refuse(ASC_INVALID_FIELD_IN_PARAMETER_LIST, "n_sysdrvs %u is more than %u", n,
                      CTL_MAX_SYSTEM_DRIVES);
    // The copy brings the devices along, because check_system_drives looks up each extent's
    // device. They must be in `model` before this is called, which is why restore_full_config
    // reads its grid first.
    ControllerModel next = *model;
    std::array<SystemDrive, CTL_MAX_SYSTEM_DRIVES>& drives = next.drives;
    // Every slot is emptied first, so drives past the new count keep nothing of the old table.
    drives = {};
    for (unsigned i = 0; i < n; ++i) {
        const Bytes e =
            part(table, SD_FIRST_ENTRY + SYSTEM_DRIVE_ENTRY_BYTES * i, SYSTEM_DRIVE_ENTRY_BYTES);
        SystemDrive& d = drives[i];
        // what the controller keeps of a drive the table still defines: its statistics
        const SystemDrive& old = model->drives[i];
        // The statistics are carried over by position: drive 2 of the new table takes those of the
        // old drive 2, even when its members or level differ.
        d.reads = old.reads;
        d.read_secs = old.read_secs;
        d.writes = old.writes;
        d.write_secs = old.write_secs;
        d.read_hits = old.read_hits;

        // The state is taken as the record gives it; it is not worked out from the members here.
        d.state = uint8_t(get_u8(e, SDE_STATE));
        const unsigned level = get_u8(e, SDE_LEVEL);
        d.raid_level = uint8_t(level & 0x7f);
        d.write_back = (level & WRITE_BACK_BIT) != 0;
        d.affinity = uint8_t(get_u8(e, SDE_AFFINITY));
        d.members = get_u8(e, SDE_N_VDRVS);
        // The count must be within the array before the loop below indexes d.member with it.
        if (d.members > CTL_MAX_MEMBERS)
            return refuse(ASC_INVALID_FIELD_IN_PARAMETER_LIST,
                          "system drive %u: n_vdrvs %u is more than %u", i, d.members,
                          CTL_MAX_MEMBERS);
        // Member 0's span count is the one the others must match. It is judged only when the drive
        // has members, since otherwise the byte belongs to no member.
        const unsigned ns = get_u8(e, SDE_FIRST_MEMBER + MBR_NS);
        if (d.members > 0 && ns > CTL_MAX_SPANS)
            return refuse(ASC_INVALID_FIELD_IN_PARAMETER_LIST,
                          "system drive %u: ns %u is more than %u", i, ns, CTL_MAX_SPANS);
        for (unsigned j = 0; j < d.members; ++j) {
            const Bytes m =
                part(e, SDE_FIRST_MEMBER + MEMBER_RECORD_BYTES * j, MEMBER_RECORD_BYTES);
            MemberRecord& r = d.member[j];
            r.spans = get_u8(m, MBR_NS);
            // Equality with the checked `ns` also bounds this member's span count, so the loop
            // below stays inside r.span.
            if (r.spans != ns)
                return refuse(ASC_INVALID_FIELD_IN_PARAMETER_LIST,
                              "system drive %u member %u: ns %u disagrees with member 0's %u", i, j,
                              r.spans, ns);
            for (unsigned s = 0; s < ns; ++s) {
                const size_t at = MBR_FIRST_SPAN + SPAN_EXTENT_BYTES * s;
                SpanExtent& x = r.span[s];
                x.channel = uint8_t(get_u8(m, at + SPAN_CHANNEL));
                x.target = uint8_t(get_u8(m, at + SPAN_TARGET));
                // The extents are taken unchecked here. Their device, range and overlaps are
                // judged once the whole table is read, since an overlap can involve two drives.
                x.start = get_le32(m, at + SPAN_ST);
                x.blocks = get_le32(m, at + SPAN_BLKS);
            }
        }
    }
    // This must be set before the check, which goes through the drives by the model's count.
    next.drive_count = n;
    if (Refusal refusal = check_system_drives(next)) return refusal;
    // Only the count, the flags and the drives are handed over. The first two writes come after
    // the last refusal, so a refused table leaves `model` unchanged.
    model->drive_count = n;
    model->sd_table_flags = uint8_t(get_u8(table, SD_FLAGS));
    model->drives = drives;
    return {};
}

// ---- P_D_E

void build_entry(const PhysicalDevice& d, MutableBytes out) {
    // Nothing is written here, so the zeros come from the caller's cleared record.
    if (!d.present) return; // an empty position: all zero
    put_u8(out, PDE_PRES, 1);
    put_u8(out, PDE_TYPE, d.type);
    put_u8(out, PDE_CFGSTAT, d.cfgstat);
    put_u8(out, PDE_STAT, d.state);
    put_u8(out, PDE_DEATH, d.death);
    put_u8(out, PDE_PER, d.per);
    put_u8(out, PDE_OFF, d.off);
    put_u8(out, PDE_ERRCNT, d.errcnt);
    put_le32(out, PDE_SIZE, d.blocks);
}

// What a configuration write sets of a present device; the rest is the device's own.
void take_entry(Bytes e, PhysicalDevice* d) {
    // Presence, type, error count and size are left alone, so a configuration write cannot change
    // what a device is or how large. restore_full_config sets those four itself.
    d->cfgstat = uint8_t(get_u8(e, PDE_CFGSTAT));
    d->state = uint8_t(get_u8(e, PDE_STAT));
    d->death = uint8_t(get_u8(e, PDE_DEATH));
    d->per = uint8_t(get_u8(e, PDE_PER));
    d->off = uint8_t(get_u8(e, PDE_OFF));
}

// The loops stop at the smaller of the record's grid and the model's. Devices outside either one
// keep their state.
void take_grid(Bytes grid_bytes, Grid grid, ControllerModel* model) {
    for (unsigned c = 0; c < grid.channels && c < model->channels; ++c)
        for (unsigned t = 0; t < grid.targets && t < model->targets; ++t) {
            PhysicalDevice& d = model->devices[c][t];
            // Entries for empty positions are passed over, so a configuration write cannot make a
            // device appear.
            if (!d.present) continue;
            // The index uses the record's own number of targets. Device 2:3 is entry 2 x 7 + 3 =
            // 17 in a 5 x 7 grid but 2 x 16 + 3 = 35 in one of 16 targets.
            take_entry(
                part(grid_bytes, DEVICE_ENTRY_BYTES * (c * grid.targets + t), DEVICE_ENTRY_BYTES),
                &d);
        }
}

// Compares the record's 16-bit checksum word with the sum worked out afresh. The word is never
// corrected: a record that disagrees is refused.
Refusal check_config2(Bytes record) {
    const unsigned stored = get_le16(record, C2_CHKSUM);
    const unsigned sum = controller_config2_sum(record);
    if (stored == sum) return {};
    return refuse(ASC_INVALID_FIELD_IN_PARAMETER_LIST,
                  "the config2 checksum word %04x is not the sum %04x of the words before it",
                  stored, sum);
}

// It has no refusal of its own, so callers use it after their last check. The name ends at its
// first zero byte.
void take_label(Bytes label, ControllerModel* model) {
    model->label_name = get_text(label, LBL_NAME, LABEL_NAME_BYTES);
    model->config_id = get_le32(label, LBL_CONFIG_ID);
    model->seq_num = uint16_t(get_le16(label, LBL_SEQ_NUM));
}

// The length alone tells which grid a full configuration has. For another length the grid is
// empty, and parse_full_config refuses it by its channel count of 0.
Grid full_grid(size_t size) {
    if (size == FULL_CONFIG_6x16_BYTES) return GRID_6x16;
    if (size == FULL_CONFIG_5x16_BYTES) return GRID_5x16;
    return Grid{};
}

// The offsets of the sections of a full configuration of `grid`.
struct FullLayout {
    size_t sys_drives, grid, config2, label;
};
// Each section starts where the one before it ends, so a grid with fewer channels moves config2
// and the label forward. full_config_size adds up the same parts, and the two must change
// together.
FullLayout full_layout(Grid grid) {
    FullLayout l{};
    l.sys_drives = FULL_HEADER_BYTES;
    l.grid = l.sys_drives + SYS_DRIVES_BYTES;
    l.config2 = l.grid + DEVICE_ENTRY_BYTES * positions(grid);
    l.label = l.config2 + CONFIG2_BYTES;
    return l;
}

// build_eci ORs this with LUN_ENH_CFG, so a critical drive gives 0x80 | 0x4 = 0x84. A state
// without a case keeps its low four bits and so cannot spill into the flag.
uint8_t lun_state_nibble(uint8_t state) {
    switch (state) {
    case SD_ONLINE:
        return 0x3;
    case SD_CRITICAL:
        return 0x4;
    case SD_OFFLINE:
        return 0xf;
    default:
        return state & 0x0f;
    }
}

} // namespace

// Full configurations are recognised by length, so the sum must equal the FULL_CONFIG constant of
// the same grid, or a record built here would not be accepted back.
size_t full_config_size(Grid grid) {
    return FULL_HEADER_BYTES + SYS_DRIVES_BYTES + DEVICE_ENTRY_BYTES * positions(grid) +
           CONFIG2_BYTES + LABEL_BYTES;
}
// A 6 x 16 grid gives 44 + 4 x 96 = 428 bytes.
size_t eci_size(Grid grid) {
    return ECI_PD_STATE + ECI_ENTRY_BYTES * positions(grid);
}
size_t err_size(Grid grid) {
    return ERR_ENTRY_BYTES * positions(grid);
}
// A 6 x 16 grid gives 32 x 96 = 3072 bytes.
size_t pds_size(Grid grid) {
    return PDS_ENTRY_BYTES * positions(grid);
}

// ---- Builds

void build_system_drives(const ControllerModel& model, MutableBytes out) {
    clear(out);
    // The count written is the limited one, so it matches the number of entries that follow.
    // Entries past it stay zero.
    const unsigned n = std::min(model.drive_count, CTL_MAX_SYSTEM_DRIVES);
    put_u8(out, SD_N_SYSDRVS, n);
    put_u8(out, SD_FLAGS, model.sd_table_flags);
    for (unsigned i = 0; i < n; ++i)
        build_drive(model.drives[i], part(out, SD_FIRST_ENTRY + SYSTEM_DRIVE_ENTRY_BYTES * i,
                                          SYSTEM_DRIVE_ENTRY_BYTES));
}

void build_system_drive_entry(const ControllerModel& model, unsigned drive, MutableBytes out) {
    clear(out);
    // Two limits are needed: drive_count tells a defined drive, and CTL_MAX_SYSTEM_DRIVES guards
    // the array. A drive past either one gives an all-zero entry.
    if (drive < model.drive_count && drive < CTL_MAX_SYSTEM_DRIVES)
        build_drive(model.drives[drive], out);
}

void build_device_entry(const ControllerModel& model, unsigned channel, unsigned target,
                        MutableBytes out) {
    clear(out);
    // A position outside the model's grid and an empty one give the same answer, an all-zero
    // entry.
    if (const PhysicalDevice* d = model_device(model, channel, target)) build_entry(*d, out);
}

void build_device_grid(const ControllerModel& model, Grid grid, MutableBytes out) {
    clear(out);
    // The grid is the one the record's format asks for, not the model's. Positions the model lacks
    // stay zero, and devices outside the format's grid are left out.
    for (unsigned c = 0; c < grid.channels; ++c)
        for (unsigned t = 0; t < grid.targets; ++t)
            if (const PhysicalDevice* d = model_device(model, c, t))
                build_entry(
                    *d, part(out, DEVICE_ENTRY_BYTES * (c * grid.targets + t), DEVICE_ENTRY_BYTES));
}

void build_label(const ControllerModel& model, MutableBytes out) {
    clear(out);
    // A name longer than the field is cut, and one of exactly LABEL_NAME_BYTES has no zero after
    // it; get_text reads both forms.
    put_text(out, LBL_NAME, model.label_name, LABEL_NAME_BYTES);
    put_le32(out, LBL_CONFIG_ID, model.config_id);
    put_le16(out, LBL_SEQ_NUM, model.seq_num);
}

void build_config2(const ControllerModel& model, MutableBytes out) {
    clear(out);
    // The bytes go out as the model holds them, checksum word included. Code that changes a byte
    // of model.config2 must renew that word itself, or check_config2 refuses the record when it is
    // read back.
    put_bytes(out, 0, model.config2);
}

void build_full_config(const ControllerModel& model, Grid grid, MutableBytes out) {
    clear(out);
    const FullLayout l = full_layout(grid);
    put_le32(out, HDR_VERSION, model.version);
    // The size is that of the grid asked for, so the same model gives another value in the 5 x 16
    // form than in the 6 x 16 form.
    put_le32(out, HDR_CONFIG_SIZE, uint32_t(full_config_size(grid)));
    build_system_drives(model, part(out, l.sys_drives, SYS_DRIVES_BYTES));
    build_device_grid(model, grid, part(out, l.grid, DEVICE_ENTRY_BYTES * positions(grid)));
    build_config2(model, part(out, l.config2, CONFIG2_BYTES));
    build_label(model, part(out, l.label, LABEL_BYTES));
}

void build_config_5x7(const ControllerModel& model, MutableBytes out) {
    clear(out);
    // This form has no header, config2 or label: the drive table starts at byte 0 and the 5 x 7
    // grid follows it.
    build_system_drives(model, part(out, 0, SYS_DRIVES_BYTES));
    build_device_grid(model, GRID_5x7,
                      part(out, SYS_DRIVES_BYTES, DEVICE_ENTRY_BYTES * positions(GRID_5x7)));
}

void build_enq(const ControllerModel& model, MutableBytes out) {
    clear(out);
    const ControllerIdentity& id = model.identity;
    // The sizes, the offline and critical counts and the dead list are worked out at each call
    // from the drives and devices. restore_enq therefore leaves them out, and they cannot disagree
    // with the model.
    const unsigned n = std::min(model.drive_count, CTL_MAX_SYSTEM_DRIVES);
    unsigned offline = 0, critical = 0;
    put_u8(out, ENQ_N_SYSDRVS, n);
    for (unsigned i = 0; i < n; ++i) {
        put_le32(out, ENQ_SDRVSIZ + 4 * i, usable_blocks(model.drives[i]));
        if (model.drives[i].state == SD_OFFLINE) ++offline;
        if (model.drives[i].state == SD_CRITICAL) ++critical;
    }
    put_u8(out, ENQ_SD_FLAGS, id.sd_flags);
    put_u8(out, ENQ_EVENT_CHNG_CNTER, model.event_change);
    put_le16(out, ENQ_AGE_FLASH, id.age_flash);
    put_u8(out, ENQ_WBK_ERROR_FLAG, id.wbk_error_flag);
    put_u8(out, ENQ_FREE_CHG_COUNT, id.free_chg_count);
    put_le16(out, ENQ_FW_VER, id.fw_ver);
    // This and rbld_state are the rebuild's mark in the model. They come back with restore_enq,
    // and read_rebuild falls back on them when the rebuild file cannot be read.
    put_u8(out, ENQ_STBY_RBLD, model.stby_rbld);
    put_u8(out, ENQ_MAX_IOP, id.max_iop);
    put_u8(out, ENQ_N_OFFLINE, offline);
    put_u8(out, ENQ_COD_STATE, id.cod_state);
    put_u8(out, ENQ_MS_STATE, id.ms_state);
    put_u8(out, ENQ_N_CRITICAL, critical);
    put_u8(out, ENQ_RBLD_STATE, model.rbld_state);
    put_u8(out, ENQ_N_TRANS_DEVS, id.n_trans_devs);
    put_u8(out, ENQ_MISC_FLAGS, id.misc_flags);

    // the dead devices in grid order; the list ends at the first 0xFFFF
    unsigned dead = 0;
    for (unsigned c = 0; c < model.channels; ++c)
        for (unsigned t = 0; t < model.targets; ++t) {
            const PhysicalDevice* d = present_device(model, c, t);
            if (d == nullptr || d->state != PD_DEAD) continue;
            // Each entry has the channel in the high byte and the target in the low one: 2:5 is
            // 0x0205.
            if (dead < CTL_MAX_DEAD_LIST) put_le16(out, ENQ_DEAD_DEV_LIST + 2 * dead, c << 8 | t);
            // Counting goes on after the list is full. With 25 dead devices and room for 21, the
            // count says 25 and the list holds the first 21 with no end mark.
            ++dead;
        }
    // The rest of the list is filled, not just one entry after the last device; a cleared entry
    // would read as device 0:0.
    for (unsigned i = dead; i < CTL_MAX_DEAD_LIST; ++i)
        put_le16(out, ENQ_DEAD_DEV_LIST + 2 * i, DEAD_LIST_END);
    // The count is one byte, so it is held at 255 and does not wrap to a small number.
    put_u8(out, ENQ_N_DEAD_DEVS, std::min(dead, 255u));
}

void build_enq3(const ControllerModel& model, MutableBytes out) {
    clear(out);
    const ControllerIdentity& id = model.identity;
    put_le32(out, E3_BRD_HID, id.brd_hid);
    // ENQ carries fw_ver whole and ENQ3 carries it in halves: 0x0407 gives major 4 and minor 7.
    // Only restore_enq reads it back, so both records follow the one value.
    put_u8(out, E3_FW_MAJ, id.fw_ver >> 8);
    put_u8(out, E3_FW_MIN, id.fw_ver & 0xff);
    put_u8(out, E3_FW_TURN, id.fw_turn);
    put_u8(out, E3_FW_TYPE, id.fw_type);
    put_bytes(out, E3_ID, id.id);
    // Both channel fields come from the model's one count. enq3_grid reads back the first of them,
    // together with the targets below.
    put_u8(out, E3_CFG_CHNS, model.channels);
    put_u8(out, E3_ACT_CHNS, model.channels);
    put_u8(out, E3_MAX_TGTS, model.targets);
    put_u8(out, E3_MAX_TAG, id.max_tag);
    // These three are the limits compiled into the model's arrays. They are reported but not
    // restored.
    put_u8(out, E3_MAX_SDRV, CTL_MAX_SYSTEM_DRIVES);
    put_u8(out, E3_MAX_VDRV, CTL_MAX_MEMBERS);
    put_u8(out, E3_MAX_SPAN, CTL_MAX_SPANS);
    put_u8(out, E3_SPAN_ALGO, id.span_algo);
    put_bytes(out, E3_CF, id.cf);
    put_le32(out, E3_DRAM_SIZE, id.dram_size);
    put_le32(out, E3_CACHE_SIZE, id.cache_size);
    put_le32(out, E3_EEP_SIZE, id.eep_size);
    put_le32(out, E3_NVR_SIZE, id.nvr_size);
    put_le16(out, E3_CPU_TYPE, id.cpu_type);
    put_le16(out, E3_CLK_SP, id.clk_sp);
    put_le16(out, E3_MEM_SP, id.mem_sp);
    put_le16(out, E3_HDW_SP, id.hdw_sp);
    // put_bytes takes only arrays of bytes, so these 16-bit values are written one at a time in
    // little-endian order.
    for (size_t i = 0; i < id.hd.size(); ++i) put_le16(out, E3_HD + 2 * i, id.hd[i]);
    put_u8(out, E3_AR5LIMIT, id.ar5limit);
    put_u8(out, E3_R5ALGO, id.r5algo);
    put_bytes(out, E3_AL, id.al);
    put_le16(out, E3_MAX_IOP, id.max_iop);
    put_le16(out, E3_MAX_SG, id.max_sg);
    put_le16(out, E3_MAX_DP, id.max_dp);
    put_le16(out, E3_MAX_IOD, id.max_iod);
    put_le16(out, E3_MAX_COMB, id.max_comb);
    put_u8(out, E3_LATENCY, id.latency);
    put_u8(out, E3_WTMO, id.wtmo);
    put_u8(out, E3_SCSI_TMO, id.scsi_tmo);
    put_u8(out, E3_SKED_THRESH, id.sked_thresh);
    put_le16(out, E3_MIN_FREELINES, id.min_freelines);
    put_bytes(out, E3_PM0, id.pm0);
    put_u8(out, E3_RATE_CONST, id.rate_const);
    put_u8(out, E3_UNIT_SIZE, id.unit_size);
    put_u8(out, E3_ON_UNIT, id.on_unit);
    put_u8(out, E3_OFF_UNIT, id.off_unit);
    put_bytes(out, E3_PM1, id.pm1);
    put_le16(out, E3_PHY_SEC, id.phy_sec);
    put_le16(out, E3_LOG_SEC, id.log_sec);
    put_le16(out, E3_MAX_RW_SECS, id.max_rw_secs);
    put_le16(out, E3_BLK_FACTOR, id.blk_factor);
    put_le16(out, E3_TRK_SIZE, id.trk_size);
    put_bytes(out, E3_CI, id.ci);
    put_le32(out, E3_BUILD_NUMBER, id.build_number);
    put_bytes(out, E3_MAC_ADDR, id.mac_addr);
    put_bytes(out, E3_MS, id.ms);
}

void build_eci(const ControllerModel& model, Grid grid, MutableBytes out) {
    clear(out);
    put_u8(out, ECI_MAX_LUN, CTL_MAX_SYSTEM_DRIVES);
    // The head gives the smaller of the record's grid and the model's, while the entries below
    // still lie by the record's grid.
    put_u8(out, ECI_NCHNS, std::min(grid.channels, model.channels));
    put_u8(out, ECI_MAX_TGT, std::min(grid.targets, model.targets));
    put_le32(out, ECI_CONFIG_ID, model.config_id);
    put_le16(out, ECI_CONFIG_SEQ_NO, model.seq_num);
    for (unsigned i = 0; i < model.drive_count && i < CTL_MAX_SYSTEM_DRIVES; ++i) {
        const size_t at = ECI_LUN_STATE + ECI_ENTRY_BYTES * i;
        const uint8_t state = model.drives[i].state;
        // The first byte has the drive's state as the model holds it, this one the translated
        // nibble with its flag.
        put_u8(out, at, state);
        put_u8(out, at + 1, LUN_ENH_CFG | lun_state_nibble(state));
    }
    for (unsigned c = 0; c < grid.channels; ++c)
        for (unsigned t = 0; t < grid.targets; ++t) {
            const PhysicalDevice* d = present_device(model, c, t);
            // An empty position stays zero and so lacks PD_MOD1_CONN, which each present device
            // has whatever its state.
            if (d == nullptr) continue;
            const size_t at = ECI_PD_STATE + ECI_ENTRY_BYTES * (c * grid.targets + t);
            const bool dead = d->state == PD_DEAD;
            put_u8(out, at, d->state);
            put_u8(out, at + 1, d->state);
            // An online device gives 0x40, one being rebuilt 0x40 | 0x01 = 0x41 and a dead one
            // 0x40 | 0x80 = 0xC0.
            put_u8(out, at + 2,
                   PD_MOD1_CONN | (dead ? PD_MOD1_ERROR : 0) |
                       (d->state == PD_REBUILD ? PD_MOD1_RBLDON : 0));
            put_u8(out, at + 3, dead ? PD_MOD2_FAILED : 0);
        }
}

void build_err(const ControllerModel& model, Grid grid, MutableBytes out) {
    clear(out);
    for (unsigned c = 0; c < grid.channels; ++c)
        for (unsigned t = 0; t < grid.targets; ++t)
            if (const PhysicalDevice* d = model_device(model, c, t)) {
                // The counters are written without asking whether the device is present, so those
                // of an empty position within the model's grid appear in the record too.
                const size_t at = ERR_ENTRY_BYTES * (c * grid.targets + t);
                put_u8(out, at, d->pari);
                put_u8(out, at + 1, d->soft);
                put_u8(out, at + 2, d->hard);
                put_u8(out, at + 3, d->misc);
            }
}

void build_pds(const ControllerModel& model, Grid grid, MutableBytes out) {
    clear(out);
    for (unsigned c = 0; c < grid.channels; ++c)
        for (unsigned t = 0; t < grid.targets; ++t)
            if (const PhysicalDevice* d = model_device(model, c, t)) {
                // As in build_err, a position in the model's grid is written whether or not a
                // device is present there.
                const size_t at = PDS_ENTRY_BYTES * (c * grid.targets + t);
                put_le32(out, at + PDS_RDS, d->rds);
                put_le32(out, at + PDS_RDSECS, d->rdsecs);
                put_le32(out, at + PDS_WTS, d->wts);
                put_le32(out, at + PDS_WTSECS, d->wtsecs);
            }
}

void build_sds(const ControllerModel& model, MutableBytes out) {
    clear(out);
    put_le16(out, SDS_ETIME, model.sds_etime);
    put_u8(out, SDS_PERRS, model.sds_perrs);
    // All the drive slots are written, not just the defined ones, so restore_sds can read each
    // slot back without knowing the count.
    for (unsigned i = 0; i < CTL_MAX_SYSTEM_DRIVES; ++i) {
        const SystemDrive& d = model.drives[i];
        const size_t at = SDS_FIRST_DRIVE + SDS_DRIVE_BYTES * i;
        put_le32(out, at + SDS_READS, d.reads);
        put_le32(out, at + SDS_READ_SECS, d.read_secs);
        put_le32(out, at + SDS_WRITES, d.writes);
        put_le32(out, at + SDS_WRITE_SECS, d.write_secs);
        put_le32(out, at + SDS_READ_HITS, d.read_hits);
    }
}

void build_sdi(const ControllerModel& model, MutableBytes out) {
    clear(out);
    for (unsigned i = 0; i < CTL_MAX_SYSTEM_DRIVES; ++i) {
        const size_t at = SDI_ENTRY_BYTES * i;
        // Past the last drive only the size field is set; the state, level and the rest stay zero.
        if (i >= model.drive_count) {
            put_le32(out, at + SDI_SIZE, SDI_END);
            continue;
        }
        const SystemDrive& d = model.drives[i];
        put_le32(out, at + SDI_SIZE, usable_blocks(d));
        put_u8(out, at + SDI_STATE, d.state);
        put_u8(out, at + SDI_LEVEL, (d.raid_level & 0x7f) | (d.write_back ? WRITE_BACK_BIT : 0));
        put_u8(out, at + SDI_VD, d.members);
        put_u8(out, at + SDI_LAFF, d.affinity);
    }
}

void build_mss(const ControllerModel& model, MutableBytes out) {
    clear(out);
    const MsStatus& m = model.ms_status;
    put_u8(out, MSS_FORMAT, m.format);
    put_u8(out, MSS_LUN, m.lun);
    put_u8(out, MSS_SYSDRIVE, m.sys_drive);
    put_u8(out, MSS_LENGTH, m.length);
    put_le32(out, MSS_STATE, m.state);
    put_le32(out, MSS_STATE_INFO, m.state_info);
    put_le32(out, MSS_PARTNER_STATUS, m.partner_status);
    put_le32(out, MSS_CONTROLLER_INFO, m.controller_info);
}

void build_lun_map(const ControllerModel& model, MutableBytes out) {
    clear(out);
    put_bytes(out, 0, model.lun_map);
}

void build_lcd(const ControllerModel& model, MutableBytes out) {
    clear(out);
    // The lines lie end to end with no separator, so line n starts at LCD_LINE_BYTES x n.
    // parse_lcd_text splits its text in the same way.
    for (size_t line = 0; line < LCD_LINES; ++line)
        put_bytes(out, LCD_LINE_BYTES * line, model.lcd[line]);
}

// ---- The system drives' check

Refusal check_system_drives(const ControllerModel& model) {
    // The model must already hold the devices the extents name. The drives are checked in table
    // order and the first problem found is the one reported.
    for (unsigned i = 0; i < drive_count(model); ++i) {
        const SystemDrive& d = model.drives[i];
        const RaidLevel* level = raid_level(d.raid_level);
        // An unknown level has no row in the table, so it must be refused before the member limits
        // are read from it.
        if (level == nullptr)
            return refuse(ASC_INVALID_FIELD_IN_PARAMETER_LIST,
                          "system drive %u: RAID level %u is not one the controller knows", i,
                          unsigned(d.raid_level));
        // RAID 5 with two members is refused, since its row asks for three. No row allows fewer
        // than one, so a drive without members is refused too, and member 0 can be relied on
        // below.
        if (d.members < level->min_members || d.members > level->max_members)
            return refuse(ASC_INVALID_FIELD_IN_PARAMETER_LIST,
                          "system drive %u: RAID %u takes %u to %u members, not %u", i,
                          unsigned(d.raid_level), unsigned(level->min_members),
                          unsigned(level->max_members), d.members);
        for (unsigned j = 0; j < member_count(d); ++j)
            for (unsigned s = 0; s < span_count(d.member[j]); ++s) {
                const SpanExtent& x = d.member[j].span[s];
                const PhysicalDevice* dev = present_device(model, x.channel, x.target);
                if (dev == nullptr)
                    return refuse(ASC_INVALID_FIELD_IN_PARAMETER_LIST,
                                  "system drive %u member %u span %u: no device is present at "
                                  "%x:%x",
                                  i, j, s, unsigned(x.channel), unsigned(x.target));
                // A device can be present without being a disk, and its block count is compared
                // only after its type is known to fit.
                if (dev->type != PERIPHERAL_DISK)
                    return refuse(ASC_INVALID_FIELD_IN_PARAMETER_LIST,
                                  "system drive %u member %u span %u: the device at %x:%x is "
                                  "not a disk (type %02x)",
                                  i, j, s, unsigned(x.channel), unsigned(x.target),
                                  unsigned(dev->type));
                // The 64-bit sum keeps a start near the top of the 32-bit range from wrapping to a
                // small end. On a disk of 1000 blocks, start 900 with 100 blocks fits. With 101 it
                // is refused, and the message names blocks 900 to 1000.
                if (uint64_t(x.start) + x.blocks > dev->blocks)
                    return refuse(ASC_INVALID_FIELD_IN_PARAMETER_LIST,
                                  "system drive %u member %u span %u: blocks %u to %llu are "
                                  "past the end of %x:%x (%u blocks)",
                                  i, j, s, unsigned(x.start),
                                  static_cast<unsigned long long>(uint64_t(x.start) + x.blocks) - 1,
                                  unsigned(x.channel), unsigned(x.target), unsigned(dev->blocks));
                // the layouts lay the same count on every member of a span row
                const uint32_t row = d.member[0].span[s].blocks;
                // Only members of the same span row must agree; another span of the drive may have
                // another size. span_row_blocks counts on this, as it multiplies member 0's blocks
                // by the number of members.
                if (x.blocks != row)
                    return refuse(ASC_INVALID_FIELD_IN_PARAMETER_LIST,
                                  "system drive %u member %u span %u: %u blocks, not member 0's "
                                  "%u",
                                  i, j, s, unsigned(x.blocks), unsigned(row));
                unsigned a = 0, b = 0, c = 0;
                // This also catches two extents of the same drive on one device, not only those of
                // different drives.
                if (met_before(model, i, j, s, &a, &b, &c)) {
                    const SpanExtent& y = model.drives[a].member[b].span[c];
                    // The shared range runs from the later start to the earlier end. Extents 100
                    // to 199 and 150 to 249 give `from` 150 and `to` 200, and the message says 150
                    // to 199.
                    const uint64_t from = std::max(x.start, y.start);
                    const uint64_t to =
                        std::min(uint64_t(x.start) + x.blocks, uint64_t(y.start) + y.blocks);
                    return refuse(ASC_INVALID_FIELD_IN_PARAMETER_LIST,
                                  "system drive %u member %u span %u: blocks %llu to %llu of "
                                  "%x:%x are system drive %u member %u span %u's too",
                                  i, j, s, static_cast<unsigned long long>(from),
                                  static_cast<unsigned long long>(to - 1), unsigned(x.channel),
                                  unsigned(x.target), a, b, c);
                }
            }
    }
    return {};
}

// ---- Parses

Refusal parse_full_config(Bytes record, ControllerModel* model) {
    // The record has no field that names its grid in use here; its length decides, and each offset
    // below depends on that.
    const Grid grid = full_grid(record.size());
    if (grid.channels == 0)
        return refuse(ASC_PARAMETER_LIST_LENGTH_ERROR,
                      "a full configuration of %zu bytes, not %zu or %zu", record.size(),
                      FULL_CONFIG_5x16_BYTES, FULL_CONFIG_6x16_BYTES);
    const FullLayout l = full_layout(grid);
    // Everything is read into a copy that replaces the model only at the end, so a refusal halfway
    // leaves the controller's configuration as it was.
    ControllerModel next = *model;
    // The drives are checked against the devices the model already has. That may come before the
    // grid is taken, because take_grid changes neither the presence, type nor size of a device.
    if (Refusal refusal = read_system_drives(part(record, l.sys_drives, SYS_DRIVES_BYTES), &next))
        return refusal;
    const Bytes c2 = part(record, l.config2, CONFIG2_BYTES);
    if (Refusal refusal = check_config2(c2)) return refusal;
    next.version = get_le32(record, HDR_VERSION);
    // From here on nothing refuses. Positions of the model outside the record's grid, such as
    // channel 5 with the 5 x 16 form, keep their state.
    take_grid(part(record, l.grid, DEVICE_ENTRY_BYTES * positions(grid)), grid, &next);
    get_bytes(c2, 0, &next.config2);
    take_label(part(record, l.label, LABEL_BYTES), &next);
    *model = std::move(next);
    return {};
}

Refusal parse_config_5x7(Bytes record, ControllerModel* model) {
    if (Refusal refusal = length_ok(record, CONFIG_5x7_BYTES, "a configuration")) return refusal;
    // The version, config2 and label are not part of this form and stay as they are in the copy.
    ControllerModel next = *model;
    if (Refusal refusal = read_system_drives(part(record, 0, SYS_DRIVES_BYTES), &next))
        return refusal;
    // Only devices on channels 0 to 4 and targets 0 to 6 can be changed by this form.
    take_grid(part(record, SYS_DRIVES_BYTES, DEVICE_ENTRY_BYTES * positions(GRID_5x7)), GRID_5x7,
              &next);
    *model = std::move(next);
    return {};
}

Refusal parse_config2(Bytes record, ControllerModel* model) {
    if (Refusal refusal = length_ok(record, CONFIG2_BYTES, "a config2 record")) return refusal;
    if (Refusal refusal = check_config2(record)) return refusal;
    // Both checks come before this single write, so no copy of the model is needed.
    get_bytes(record, 0, &model->config2);
    return {};
}

Refusal parse_lun_map(Bytes record, ControllerModel* model) {
    if (Refusal refusal = length_ok(record, LUN_MAP_BYTES, "a LUN map")) return refusal;
    get_bytes(record, 0, &model->lun_map);
    return {};
}

Refusal parse_label(Bytes record, ControllerModel* model) {
    if (Refusal refusal = length_ok(record, LABEL_BYTES, "a configuration label")) return refusal;
    // A label can be refused for its length only; any bytes of the right number are taken.
    take_label(record, model);
    return {};
}

Refusal parse_lcd_text(Bytes record, ControllerModel* model) {
    // Only the upper limit is checked. A shorter text is accepted, and so is an empty one, which
    // blanks the display.
    if (record.size() > LCD_WRITE_MAX_BYTES)
        return refuse(ASC_PARAMETER_LIST_LENGTH_ERROR, "an LCD text of %zu bytes, more than %zu",
                      record.size(), LCD_WRITE_MAX_BYTES);
    // The text fills the lines in turn, i / LCD_LINE_BYTES giving the line and the remainder the
    // column. The rest is blanked so that nothing of the former text shows. Bytes past
    // LCD_READ_BYTES are not kept.
    for (size_t i = 0; i < LCD_READ_BYTES; ++i)
        model->lcd[i / LCD_LINE_BYTES][i % LCD_LINE_BYTES] =
            i < record.size() ? record[i] : uint8_t(' ');
    return {};
}

// ---- The store's reading

Refusal restore_full_config(Bytes record, ControllerModel* model) {
    // The store has a single form, the largest grid, so the 5 x 16 length that parse_full_config
    // accepts is refused here.
    if (Refusal refusal = length_ok(record, FULL_CONFIG_6x16_BYTES, "a stored configuration"))
        return refusal;
    const FullLayout l = full_layout(GRID_6x16);
    ControllerModel next = *model;
    // The grid is read before the drives because their check needs the devices. It is also bounded
    // by the model's channels and targets, which must be set before this call: nothing here sets
    // them.
    for (unsigned c = 0; c < CTL_MAX_CHANNELS; ++c)
        for (unsigned t = 0; t < CTL_MAX_TARGETS; ++t) {
            const Bytes e = part(record, l.grid + DEVICE_ENTRY_BYTES * (c * CTL_MAX_TARGETS + t),
                                 DEVICE_ENTRY_BYTES);
            PhysicalDevice& d = next.devices[c][t];
            // Here, unlike in a configuration write, the record decides which positions hold a
            // device, of what type and how large. take_entry would leave these as they were.
            d.present = get_u8(e, PDE_PRES) != 0;
            d.type = uint8_t(get_u8(e, PDE_TYPE));
            take_entry(e, &d);
            d.errcnt = uint8_t(get_u8(e, PDE_ERRCNT));
            d.blocks = get_le32(e, PDE_SIZE);
        }
    if (Refusal refusal = read_system_drives(part(record, l.sys_drives, SYS_DRIVES_BYTES), &next))
        return refusal;
    const Bytes c2 = part(record, l.config2, CONFIG2_BYTES);
    if (Refusal refusal = check_config2(c2)) return refusal;
    next.version = get_le32(record, HDR_VERSION);
    // As in parse_full_config, the rest is taken after the last refusal, and the model is replaced
    // in one go.
    get_bytes(c2, 0, &next.config2);
    take_label(part(record, l.label, LABEL_BYTES), &next);
    *model = std::move(next);
    return {};
}

Refusal check_stored_drives(Bytes record, const ControllerModel& model) {
    // Only the answer is wanted: the table is read into a copy that is then dropped. The devices
    // are those of `model`, not those in the record's grid. The record's length is not checked
    // here.
    ControllerModel check = model;
    return read_system_drives(part(record, full_layout(GRID_6x16).sys_drives, SYS_DRIVES_BYTES),
                              &check);
}

Grid enq3_grid(Bytes record) {
    // The counts are returned as the record has them, without a check against CTL_MAX_CHANNELS or
    // CTL_MAX_TARGETS.
    return Grid{get_u8(record, E3_CFG_CHNS), get_u8(record, E3_MAX_TGTS)};
}

Refusal restore_enq(Bytes record, ControllerModel* model) {
    // Takes back just the fields build_enq copies from the identity and the model; what that works
    // out afresh is skipped. The record's length is not checked, and no value is refused.
    ControllerIdentity& id = model->identity;
    id.sd_flags = uint8_t(get_u8(record, ENQ_SD_FLAGS));
    model->event_change = uint8_t(get_u8(record, ENQ_EVENT_CHNG_CNTER));
    id.age_flash = uint16_t(get_le16(record, ENQ_AGE_FLASH));
    id.wbk_error_flag = uint8_t(get_u8(record, ENQ_WBK_ERROR_FLAG));
    id.free_chg_count = uint8_t(get_u8(record, ENQ_FREE_CHG_COUNT));
    id.fw_ver = uint16_t(get_le16(record, ENQ_FW_VER));
    model->stby_rbld = uint8_t(get_u8(record, ENQ_STBY_RBLD));
    // The byte here is the one source of max_iop at a restore; ENQ3's wider copy is not read.
    id.max_iop = uint8_t(get_u8(record, ENQ_MAX_IOP));
    id.cod_state = uint8_t(get_u8(record, ENQ_COD_STATE));
    id.ms_state = uint8_t(get_u8(record, ENQ_MS_STATE));
    model->rbld_state = uint8_t(get_u8(record, ENQ_RBLD_STATE));
    id.n_trans_devs = uint8_t(get_u8(record, ENQ_N_TRANS_DEVS));
    id.misc_flags = uint8_t(get_u8(record, ENQ_MISC_FLAGS));
    return {};
}

Refusal restore_enq3(Bytes record, ControllerModel* model) {
    // The firmware version, max_iop, the grid and the array limits are also in this record but are
    // not taken. The version and max_iop come from restore_enq, and enq3_grid reads the grid.
    ControllerIdentity& id = model->identity;
    id.brd_hid = get_le32(record, E3_BRD_HID);
    id.fw_turn = uint8_t(get_u8(record, E3_FW_TURN));
    id.fw_type = uint8_t(get_u8(record, E3_FW_TYPE));
    get_bytes(record, E3_ID, &id.id);
    id.max_tag = uint8_t(get_u8(record, E3_MAX_TAG));
    id.span_algo = uint8_t(get_u8(record, E3_SPAN_ALGO));
    get_bytes(record, E3_CF, &id.cf);
    id.dram_size = get_le32(record, E3_DRAM_SIZE);
    id.cache_size = get_le32(record, E3_CACHE_SIZE);
    id.eep_size = get_le32(record, E3_EEP_SIZE);
    id.nvr_size = get_le32(record, E3_NVR_SIZE);
    id.cpu_type = uint16_t(get_le16(record, E3_CPU_TYPE));
    id.clk_sp = uint16_t(get_le16(record, E3_CLK_SP));
    id.mem_sp = uint16_t(get_le16(record, E3_MEM_SP));
    id.hdw_sp = uint16_t(get_le16(record, E3_HDW_SP));
    // The counterpart of the loop in build_enq3: 16-bit values, two bytes apart.
    for (size_t i = 0; i < id.hd.size(); ++i) id.hd[i] = uint16_t(get_le16(record, E3_HD + 2 * i));
    id.ar5limit = uint8_t(get_u8(record, E3_AR5LIMIT));
    id.r5algo = uint8_t(get_u8(record, E3_R5ALGO));
    get_bytes(record, E3_AL, &id.al);
    id.max_sg = uint16_t(get_le16(record, E3_MAX_SG));
    id.max_dp = uint16_t(get_le16(record, E3_MAX_DP));
    id.max_iod = uint16_t(get_le16(record, E3_MAX_IOD));
    id.max_comb = uint16_t(get_le16(record, E3_MAX_COMB));
    id.latency = uint8_t(get_u8(record, E3_LATENCY));
    id.wtmo = uint8_t(get_u8(record, E3_WTMO));
    id.scsi_tmo = uint8_t(get_u8(record, E3_SCSI_TMO));
    id.sked_thresh = uint8_t(get_u8(record, E3_SKED_THRESH));
    id.min_freelines = uint16_t(get_le16(record, E3_MIN_FREELINES));
    get_bytes(record, E3_PM0, &id.pm0);
    id.rate_const = uint8_t(get_u8(record, E3_RATE_CONST));
    id.unit_size = uint8_t(get_u8(record, E3_UNIT_SIZE));
    id.on_unit = uint8_t(get_u8(record, E3_ON_UNIT));
    id.off_unit = uint8_t(get_u8(record, E3_OFF_UNIT));
    get_bytes(record, E3_PM1, &id.pm1);
    id.phy_sec = uint16_t(get_le16(record, E3_PHY_SEC));
    id.log_sec = uint16_t(get_le16(record, E3_LOG_SEC));
    id.max_rw_secs = uint16_t(get_le16(record, E3_MAX_RW_SECS));
    id.blk_factor = uint16_t(get_le16(record, E3_BLK_FACTOR));
    id.trk_size = uint16_t(get_le16(record, E3_TRK_SIZE));
    get_bytes(record, E3_CI, &id.ci);
    id.build_number = get_le32(record, E3_BUILD_NUMBER);
    get_bytes(record, E3_MAC_ADDR, &id.mac_addr);
    get_bytes(record, E3_MS, &id.ms);
    return {};
}

Refusal restore_err(Bytes record, ControllerModel* model) {
    for (unsigned c = 0; c < CTL_MAX_CHANNELS; ++c)
        for (unsigned t = 0; t < CTL_MAX_TARGETS; ++t) {
            // The stride is the full 16 targets, so the record must have been built for the 6 x 16
            // grid. One of a 5 x 7 grid would give the counters to the wrong devices.
            const size_t at = ERR_ENTRY_BYTES * (c * CTL_MAX_TARGETS + t);
            PhysicalDevice& d = model->devices[c][t];
            d.pari = uint8_t(get_u8(record, at));
            d.soft = uint8_t(get_u8(record, at + 1));
            d.hard = uint8_t(get_u8(record, at + 2));
            d.misc = uint8_t(get_u8(record, at + 3));
        }
    return {};
}

Refusal restore_pds(Bytes record, ControllerModel* model) {
    for (unsigned c = 0; c < CTL_MAX_CHANNELS; ++c)
        for (unsigned t = 0; t < CTL_MAX_TARGETS; ++t) {
            // The same 6 x 16 order as in restore_err, with 32 bytes for each position.
            const size_t at = PDS_ENTRY_BYTES * (c * CTL_MAX_TARGETS + t);
            PhysicalDevice& d = model->devices[c][t];
            d.rds = get_le32(record, at + PDS_RDS);
            d.rdsecs = get_le32(record, at + PDS_RDSECS);
            d.wts = get_le32(record, at + PDS_WTS);
            d.wtsecs = get_le32(record, at + PDS_WTSECS);
        }
    return {};
}

Refusal restore_sds(Bytes record, ControllerModel* model) {
    model->sds_etime = uint16_t(get_le16(record, SDS_ETIME));
    model->sds_perrs = uint8_t(get_u8(record, SDS_PERRS));
    // This fills each slot, defined or not, as build_sds wrote them. For defined drives,
    // read_system_drives carries statistics over, so they survive whether the configuration is
    // restored before or after this.
    for (unsigned i = 0; i < CTL_MAX_SYSTEM_DRIVES; ++i) {
        const size_t at = SDS_FIRST_DRIVE + SDS_DRIVE_BYTES * i;
        SystemDrive& d = model->drives[i];
        d.reads = get_le32(record, at + SDS_READS);
        d.read_secs = get_le32(record, at + SDS_READ_SECS);
        d.writes = get_le32(record, at + SDS_WRITES);
        d.write_secs = get_le32(record, at + SDS_WRITE_SECS);
        d.read_hits = get_le32(record, at + SDS_READ_HITS);
    }
    return {};
}

Refusal restore_mss(Bytes record, ControllerModel* model) {
    // Takes back each field that build_mss writes, without judging the values.
    MsStatus& m = model->ms_status;
    m.format = uint8_t(get_u8(record, MSS_FORMAT));
    m.lun = uint8_t(get_u8(record, MSS_LUN));
    m.sys_drive = uint8_t(get_u8(record, MSS_SYSDRIVE));
    m.length = uint8_t(get_u8(record, MSS_LENGTH));
    m.state = get_le32(record, MSS_STATE);
    m.state_info = get_le32(record, MSS_STATE_INFO);
    m.partner_status = get_le32(record, MSS_PARTNER_STATUS);
    m.controller_info = get_le32(record, MSS_CONTROLLER_INFO);
    return {};
}

void build_inquiry_store(const ControllerModel& model, MutableBytes out) {
    clear(out);
    for (unsigned c = 0; c < CTL_MAX_CHANNELS; ++c)
        for (unsigned t = 0; t < CTL_MAX_TARGETS; ++t) {
            // The array is read directly over the full 6 x 16, not through the model's grid, so
            // the entries' places do not depend on how many channels the model has. Empty
            // positions are written too.
            const PhysicalDevice& d = model.devices[c][t];
            const size_t at = INQUIRY_STORE_ENTRY_BYTES * (c * CTL_MAX_TARGETS + t);
            put_text(out, at + INQ_VENDOR, d.vendor, 8);
            put_text(out, at + INQ_PRODUCT, d.product, 16);
            put_text(out, at + INQ_REVISION, d.revision, 4);
        }
}

Refusal restore_inquiry_store(Bytes record, ControllerModel* model) {
    for (unsigned c = 0; c < CTL_MAX_CHANNELS; ++c)
        for (unsigned t = 0; t < CTL_MAX_TARGETS; ++t) {
            PhysicalDevice& d = model->devices[c][t];
            const size_t at = INQUIRY_STORE_ENTRY_BYTES * (c * CTL_MAX_TARGETS + t);
            // The texts end at their first zero byte, so the zero padding is dropped while spaces
            // inside or at the end of a name are kept.
            d.vendor = get_text(record, at + INQ_VENDOR, 8);
            d.product = get_text(record, at + INQ_PRODUCT, 16);
            d.revision = get_text(record, at + INQ_REVISION, 4);
        }
    return {};
}
