// The lab RAID controller's configuration model: its physical devices, system drives,
// parameters and counters, from which its records are built (records.h) and which its store
// keeps (store.h); and the default model of a new controller.
#pragma once

#include "bytes.h"
#include "scsi_codes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// The model's limits. The device grid is always held as 6 channels of 16 targets; a
// controller of a smaller grid uses its first `channels` and `targets`.
constexpr unsigned CTL_MAX_CHANNELS = 6;
constexpr unsigned CTL_MAX_TARGETS = 16;
constexpr unsigned CTL_MAX_SYSTEM_DRIVES = 8;
constexpr unsigned CTL_MAX_MEMBERS = 8; // member records of a system drive
constexpr unsigned CTL_MAX_SPANS = 4;   // span extents of a member record
constexpr unsigned CTL_MAX_DEAD_LIST = 21;

// Physical device states (P_D_E stat, pd_state_cfg).
constexpr uint8_t PD_DEAD = 0x00;
constexpr uint8_t PD_REBUILD = 0x02;
constexpr uint8_t PD_ONLINE = 0x03;
constexpr uint8_t PD_STANDBY = 0x10;
constexpr uint8_t PD_OFFLINE = 0xff;

// Death codes the controller gives a disk it takes out.
constexpr uint8_t DEATH_DEVICE_FAILED = 0x50;  // DEV_STS_01: its I/O failed (a fail fault)
constexpr uint8_t DEATH_REBUILD_FAILED = 0x82; // RBLD_FAILED: its rebuild could not finish

// System drive states.
constexpr uint8_t SD_ONLINE = 0x03;
constexpr uint8_t SD_CRITICAL = 0x04;
constexpr uint8_t SD_OFFLINE = 0xff;

// The P_D_E entry's device type is the peripheral device type (PERIPHERAL_DISK, or
// PERIPHERAL_PROCESSOR for the SAF-TE enclosure processor).

// P_D_E cfgstat: the device is a member of a system drive.
constexpr uint8_t CFGSTAT_CONFIGURED = 0x01;

// What the model holds as the records give them.
constexpr size_t CONFIG2_BYTES = 64;
constexpr size_t CONFIG2_CHECKSUM = 62; // the checksum word's offset
constexpr size_t MSS_BYTES = 20;
constexpr size_t LUN_MAP_BYTES = 32;
constexpr size_t LCD_LINES = 4;
constexpr size_t LCD_LINE_BYTES = 20;

// One position of the device grid.
struct PhysicalDevice {
    bool present = false;
    uint8_t type = PERIPHERAL_DISK;
    uint8_t cfgstat = 0;
    uint8_t state = PD_DEAD;
    uint8_t death = 0; // death code, 0: none
    uint8_t per = 0, off = 0;
    uint8_t errcnt = 0;
    uint32_t blocks = 0;                   // capacity in 512-byte blocks
    std::string vendor, product, revision; // its INQUIRY strings (8, 16, 4 characters at most)
    // error table counters
    uint8_t pari = 0, soft = 0, hard = 0, misc = 0;
    // statistics
    uint32_t rds = 0, rdsecs = 0, wts = 0, wtsecs = 0;

    bool operator==(const PhysicalDevice&) const = default;
};

// One span of a member: a block range on the device at channel:target.
struct SpanExtent {
    uint8_t channel = 0, target = 0;
    uint32_t start = 0;  // st: first block on the device
    uint32_t blocks = 0; // blks

    bool operator==(const SpanExtent&) const = default;
};

struct MemberRecord {
    unsigned spans = 0; // ns, at most CTL_MAX_SPANS
    std::array<SpanExtent, CTL_MAX_SPANS> span{};

    bool operator==(const MemberRecord&) const = default;
};

struct SystemDrive {
    uint8_t state = SD_ONLINE;
    uint8_t raid_level = 0; // 0 to 127
    bool write_back = false;
    uint8_t affinity = 0;
    unsigned members = 0; // n_vdrvs, at most CTL_MAX_MEMBERS
    std::array<MemberRecord, CTL_MAX_MEMBERS> member{};
    // statistics
    uint32_t reads = 0, read_secs = 0, writes = 0, write_secs = 0, read_hits = 0;

    bool operator==(const SystemDrive&) const = default;
};

// The MS status record's fields.
struct MsStatus {
    uint8_t format = 0, lun = 0, sys_drive = 0, length = 0;
    uint32_t state = 0, state_info = 0, partner_status = 0, controller_info = 0;

    bool operator==(const MsStatus&) const = default;
};

// What the enquiry records report of the controller itself. The grid counts, the limits and
// the drive and device counts come from the rest of the model.
struct ControllerIdentity {
    // ENQ
    uint16_t fw_ver = 0; // high byte major, low byte minor (also ENQ3's fw_maj and fw_min)
    uint8_t max_iop = 0; // also ENQ3's max_iop
    uint8_t sd_flags = 0;
    uint16_t age_flash = 0;
    uint8_t wbk_error_flag = 0, free_chg_count = 0;
    uint8_t cod_state = 0, ms_state = 0;
    uint8_t n_trans_devs = 0, misc_flags = 0;
    // ENQ3
    uint32_t brd_hid = 0;
    uint8_t fw_turn = 0, fw_type = 0;
    std::array<uint8_t, 4> id{};
    uint8_t max_tag = 0, span_algo = 0;
    std::array<uint8_t, 4> cf{};
    uint32_t dram_size = 0, cache_size = 0, eep_size = 0, nvr_size = 0;
    uint16_t cpu_type = 0, clk_sp = 0, mem_sp = 0, hdw_sp = 0;
    std::array<uint16_t, 4> hd{};
    uint8_t ar5limit = 0, r5algo = 0;
    std::array<uint8_t, 2> al{};
    uint16_t max_sg = 0, max_dp = 0, max_iod = 0, max_comb = 0;
    uint8_t latency = 0, wtmo = 0, scsi_tmo = 0, sked_thresh = 0;
    uint16_t min_freelines = 0;
    std::array<uint8_t, 8> pm0{};
    uint8_t rate_const = 0, unit_size = 0, on_unit = 0, off_unit = 0;
    std::array<uint8_t, 8> pm1{};
    uint16_t phy_sec = 0, log_sec = 0, max_rw_secs = 0, blk_factor = 0, trk_size = 0;
    std::array<uint8_t, 6> ci{};
    uint32_t build_number = 0;
    std::array<uint8_t, 6> mac_addr{};
    std::array<uint8_t, 6> ms{};

    bool operator==(const ControllerIdentity&) const = default;
};

struct ControllerModel {
    unsigned channels = CTL_MAX_CHANNELS, targets = CTL_MAX_TARGETS; // the controller's grid
    std::array<std::array<PhysicalDevice, CTL_MAX_TARGETS>, CTL_MAX_CHANNELS> devices;

    // the system drive table
    unsigned drive_count = 0;   // n_sysdrvs
    uint8_t sd_table_flags = 0; // SYS_DRIVES flags: bit 7 complex, bit 6 simple affinity
    std::array<SystemDrive, CTL_MAX_SYSTEM_DRIVES> drives{};

    uint32_t version = 0;                         // the full configuration header's version
    std::array<uint8_t, CONFIG2_BYTES> config2{}; // as stored, checksum word included

    // the label
    std::string label_name; // 64 characters at most, no zero byte
    uint32_t config_id = 0;
    uint16_t seq_num = 0;

    std::array<uint8_t, LUN_MAP_BYTES> lun_map{};
    std::array<std::array<uint8_t, LCD_LINE_BYTES>, LCD_LINES> lcd{};
    MsStatus ms_status;
    ControllerIdentity identity;

    // rebuild and change reporting (ENQ)
    uint8_t rbld_state = 0;
    uint8_t stby_rbld = 0;    // high nibble channel, low nibble target
    uint8_t event_change = 0; // eventChngCnter

    // the system drive statistics head (SDS)
    uint16_t sds_etime = 0;
    uint8_t sds_perrs = 0;

    bool operator==(const ControllerModel&) const = default;
};

// The default model for a controller of `channels` x `targets` (each clamped to the model's
// limits): disks of 4194304 blocks at 0:0-0:3 and 1:0-1:1, the enclosure processor at 0:6,
// system drive 0 RAID 5 over channel 0's disks and system drive 1 RAID 1 over channel 1's;
// positions outside the grid are left out.
ControllerModel default_controller_model(unsigned channels, unsigned targets);

// The device at channel:target; nullptr outside the model's grid.
const PhysicalDevice* model_device(const ControllerModel& model, unsigned channel, unsigned target);

// The CONFIG2 checksum: the 16-bit sum of the 31 little-endian words at bytes 0 to 61.
uint16_t controller_config2_sum(Bytes record);

// The counts of a model's tables, held to what the tables hold.
unsigned drive_count(const ControllerModel& model); // system drives
unsigned member_count(const SystemDrive& drive);    // member records
unsigned span_count(const MemberRecord& member);    // span extents
// Whether a span of the drive lies on the device at channel:target.
bool drive_uses(const SystemDrive& drive, unsigned channel, unsigned target);
// The state of the device at channel:target: DEAD for an empty position or one outside the
// grid.
uint8_t device_state(const ControllerModel& model, unsigned channel, unsigned target);
