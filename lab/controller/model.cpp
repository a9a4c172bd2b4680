// The controller's model: its default, and the counts and lookups its users share.
#include "controller/model.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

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

void set_lcd_line(ControllerModel* m, size_t line, const char* text) {
    for (size_t i = 0; i < LCD_LINE_BYTES; ++i)
        m->lcd[line][i] = uint8_t(i < std::strlen(text) ? text[i] : ' ');
}

void add_disk(ControllerModel* m, unsigned channel, unsigned target) {
    PhysicalDevice& d = m->devices[channel][target];
    d.present = true;
    d.type = PERIPHERAL_DISK;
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
    SystemDrive& d = m->drives[m->drive_count++];
    d.state = SD_ONLINE;
    d.raid_level = level;
    d.members = members;
    for (unsigned j = 0; j < members; ++j) {
        add_disk(m, channel, j);
        d.member[j].spans = 1;
        d.member[j].span[0] = SpanExtent{uint8_t(channel), uint8_t(j), 0, DEFAULT_DISK_BLOCKS};
    }
}

} // namespace

// ---- The model

ControllerModel default_controller_model(unsigned channels, unsigned targets) {
    ControllerModel m;
    m.channels = std::min(channels, CTL_MAX_CHANNELS);
    m.targets = std::min(targets, CTL_MAX_TARGETS);

    // RAID 5 over channel 0's four disks, RAID 1 over channel 1's two, where the grid has them
    if (m.channels >= 1 && m.targets >= 4) add_drive(&m, 5, 0, 4);
    if (m.channels >= 2 && m.targets >= 2) add_drive(&m, 1, 1, 2);
    if (m.channels >= 1 && m.targets >= 7) {
        PhysicalDevice& e = m.devices[0][6];
        e.present = true;
        e.type = PERIPHERAL_PROCESSOR;
        e.state = PD_ONLINE;
        e.vendor = "QLAB";
        e.product = "SAF-TE ENCLOSURE";
        e.revision = "1.00";
    }

    m.version = 0x00000001;
    std::copy(std::begin(DEFAULT_CONFIG2), std::end(DEFAULT_CONFIG2), m.config2.begin());
    const uint16_t sum = controller_config2_sum(m.config2);
    m.config2[62] = uint8_t(sum & 0xff);
    m.config2[63] = uint8_t(sum >> 8);

    m.label_name = "QLAB DEFAULT CONFIGURATION";
    m.config_id = 0x51ab0001;
    m.seq_num = 1;

    // system drive i on port c0p0 (column 0 of row i), by its bit from the top
    for (unsigned i = 0; i < m.drive_count; ++i) m.lun_map[4 * i] = uint8_t(0x80 >> i);

    set_lcd_line(&m, 0, "QLAB RAID CONTROLLER");
    set_lcd_line(&m, 1, "FIRMWARE 5.08");
    set_lcd_line(&m, 2, "SYSTEM DRIVES ONLINE");
    set_lcd_line(&m, 3, "READY");

    m.ms_status.format = 0x01;
    m.ms_status.length = uint8_t(MSS_BYTES);
    m.ms_status.controller_info = 0x00001700; // slot 0, native TID 7

    ControllerIdentity& id = m.identity;
    id.fw_ver = 0x0508;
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

const PhysicalDevice* model_device(const ControllerModel& model, unsigned channel,
                                   unsigned target) {
    if (channel >= model.channels || target >= model.targets || channel >= CTL_MAX_CHANNELS ||
        target >= CTL_MAX_TARGETS)
        return nullptr;
    return &model.devices[channel][target];
}

uint16_t controller_config2_sum(Bytes record) {
    unsigned sum = 0;
    for (size_t off = 0; off < CONFIG2_CHECKSUM; off += 2) sum += get_le16(record, off);
    return uint16_t(sum);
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

bool drive_uses(const SystemDrive& d, unsigned channel, unsigned target) {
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
