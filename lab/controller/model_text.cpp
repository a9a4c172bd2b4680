// The controller's model as qusklab show prints it.
#include "controller/model_text.h"

#include "controller/raid.h"
#include "device_text.h"
#include "lab_text.h"

#include <string>

namespace {

// The blank goes before each byte but the first, so the list has none at either end, and a count
// of 0 prints nothing. The caller prints the name before it and the newline after it.
void print_hex_bytes(FILE* out, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) std::fprintf(out, "%s%02x", i == 0 ? "" : " ", bytes[i]);
}

// N is deduced from the field's own array, so the number of bytes printed follows the field's
// size. The leading blank lets it continue a line already begun, and it ends none: al with two
// zero bytes gives " al=00 00".
template <size_t N>
void print_array(FILE* out, const char* name, const std::array<uint8_t, N>& a) {
    std::fprintf(out, " %s=", name);
    print_hex_bytes(out, a.data(), N);
}

// Each output line is put together from several calls, and only the last of them ends it with a
// newline; a field added in between must bring its own leading blank. The firmware version prints
// raw and split, the minor byte in decimal: 0508 gives 5.08, and 0510 would give 5.16.
void print_identity(FILE* out, const ControllerModel& m) {
    const ControllerIdentity& id = m.identity;
    std::fprintf(out, "  enquiry: fw_ver=%04x (%u.%02u) max_iop=%02x (%u) rbld_state=%02x",
                 id.fw_ver, unsigned(id.fw_ver >> 8), unsigned(id.fw_ver & 0xff), id.max_iop,
                 id.max_iop, m.rbld_state);
    // One byte holds both numbers, channel in the high nibble and target in the low one, so 13 hex
    // prints as 1:3(13).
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
    // These come from the model's grid and not from the identity, and both channel counts print
    // the same m.channels.
    std::fprintf(out, " cfg_chns=%02x act_chns=%02x max_tgts=%02x max_tag=%02x", m.channels,
                 m.channels, m.targets, id.max_tag);
    // The first three are the model's compile-time limits (08, 08 and 04), the same for every
    // controller; only span_algo is stored.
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
    // The same one-byte max_iop as on the first enquiry line, here four digits wide: 64 prints as
    // 40 there and 0040 here.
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

// Channel and target print in hex, so target 15 shows as f. A block has 512 bytes and a megabyte
// 2048 blocks, hence the shift by 11, which rounds down: 4194304 blocks give 2048 MB.
void print_device(FILE* out, unsigned c, unsigned t, const PhysicalDevice& d) {
    std::fprintf(out,
                 "  device %x:%x type=%02x cfgstat=%02x state=%s(%02x) death=%02x per=%02x "
                 "off=%02x errcnt=%02x size=%08x (%u blocks, %u MB)",
                 c, t, d.type, d.cfgstat, device_state_name(d.state), d.state, d.death, d.per,
                 d.off, d.errcnt, unsigned(d.blocks), unsigned(d.blocks), unsigned(d.blocks >> 11));
    std::fprintf(out, " pari=%02x soft=%02x hard=%02x misc=%02x", d.pari, d.soft, d.hard, d.misc);
    std::fprintf(out, " rds=%08x rdsecs=%08x wts=%08x wtsecs=%08x", unsigned(d.rds),
                 unsigned(d.rdsecs), unsigned(d.wts), unsigned(d.wtsecs));
    // The strings made here are temporaries that live until the end of the whole call, which keeps
    // the c_str() pointers valid while fprintf reads them.
    std::fprintf(out, " vendor=\"%s\" product=\"%s\" revision=\"%s\"\n",
                 device_text(d.vendor).c_str(), device_text(d.product).c_str(),
                 device_text(d.revision).c_str());
}

// The size is not a field of the drive: usable_blocks works it out from the drive at each call.
void print_drive(FILE* out, unsigned i, const SystemDrive& d) {
    const uint32_t size = usable_blocks(d);
    std::fprintf(out,
                 "  drive %u RAID %u write-%s state=%s(%02x) affinity=%02x size=%08x (%u "
                 "blocks, %u MB) members=",
                 i, unsigned(d.raid_level), d.write_back ? "back" : "through",
                 system_drive_state_name(d.state), d.state, d.affinity, unsigned(size),
                 unsigned(size), unsigned(size >> 11));
    // Each member is named by its first span's device alone, so the default RAID 5 drive reads
    // 0:0,0:1,0:2,0:3; further spans show only in the lines below. The second bound keeps the
    // index inside the table whatever count the model holds.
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

// A value outside the list gives UNK, so print_device prints the raw byte next to the name. The
// names are string literals, which the caller must not free.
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

// Separate from the device names because the codes differ in meaning: 04 is CRITICAL for a drive
// but UNK for a device.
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

// The tallies are taken first because the counts line comes before the devices and drives they are
// drawn from. The model is only read.
void print_controller_model(FILE* out, const ControllerModel& m) {
    unsigned dead = 0, offline = 0, critical = 0;
    // The grid is indexed by these counts directly, so they must lie within the model's limits. An
    // empty position also has the state DEAD by default, so without the test of present the full
    // default grid, with 7 devices in 96 positions, would count 89 dead.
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
    // Empty positions print nothing, so a missing device line means that no device is present
    // there.
    for (unsigned c = 0; c < m.channels; ++c)
        for (unsigned t = 0; t < m.targets; ++t)
            if (m.devices[c][t].present) print_device(out, c, t, m.devices[c][t]);
    std::fprintf(out, "  system drives: n_sysdrvs=%02x flags=%02x\n", m.drive_count,
                 m.sd_table_flags);
    for (unsigned i = 0; i < m.drive_count && i < CTL_MAX_SYSTEM_DRIVES; ++i)
        print_drive(out, i, m.drives[i]);
    std::fprintf(out, "  statistics: etime=%04x perrs=%02x\n", m.sds_etime, m.sds_perrs);
    // Rows are labelled 00, 10, 20 and 30. The inner loop reads 16 bytes without a bound of its
    // own, so the record's size must stay a multiple of 16. The checksum is the last two bytes of
    // row 30, low byte first.
    for (size_t row = 0; row < CONFIG2_BYTES; row += 16) {
        std::fprintf(out, "  config2 %02zx:", row);
        for (size_t i = row; i < row + 16; ++i) std::fprintf(out, " %02x", m.config2[i]);
        std::fprintf(out, "\n");
    }
    std::fprintf(out, "  label: name=\"%s\" config_id=%08x seq_num=%04x\n",
                 escaped_text(m.label_name).c_str(), unsigned(m.config_id), m.seq_num);
    // Four bytes make a row, eight rows in all. In the default model drive 0 shows as 80 in the
    // first column of row 0 and drive 1 as 40 in that of row 1.
    for (unsigned row = 0; row < LUN_MAP_BYTES / 4; ++row)
        std::fprintf(out, "  lun map %u: %02x %02x %02x %02x\n", row, m.lun_map[4 * row],
                     m.lun_map[4 * row + 1], m.lun_map[4 * row + 2], m.lun_map[4 * row + 3]);
    for (size_t line = 0; line < LCD_LINES; ++line) {
        // An LCD line is 20 bytes with no terminating zero, so the string is built from the
        // array's range. The bars around it make trailing blanks visible.
        const std::string text(m.lcd[line].begin(), m.lcd[line].end());
        std::fprintf(out, "  lcd %zu: |%s|\n", line + 1, escaped_text(text).c_str());
    }
    const MsStatus& s = m.ms_status;
    // Length is the one decimal value here: the default record prints 20.
    std::fprintf(out,
                 "  ms status: Format=%02x LUN=%02x SysDrive=%02x Length=%u State=%08x "
                 "StateInfo=%08x PartnerStatus=%08x ControllerInfo=%08x\n",
                 s.format, s.lun, s.sys_drive, s.length, unsigned(s.state), unsigned(s.state_info),
                 unsigned(s.partner_status), unsigned(s.controller_info));
}
