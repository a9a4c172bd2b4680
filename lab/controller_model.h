// The lab RAID controller's configuration model: its physical devices, system drives,
// parameters and counters, the records its read commands return (built from the model),
// the records its write commands send (checked and taken into the model), the store that
// keeps the model in the lab directory, and the text qusklab show prints of it.
//
// Every record is built and read through the bounded helpers of bytes.h; multi-byte fields
// are little-endian.
#pragma once

#include "bytes.h"
#include "lab_store.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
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

// System drive states.
constexpr uint8_t SD_ONLINE = 0x03;
constexpr uint8_t SD_CRITICAL = 0x04;
constexpr uint8_t SD_OFFLINE = 0xff;

// Device types of the P_D_E entry (the peripheral device type).
constexpr uint8_t DEVICE_TYPE_DISK = 0x00;
constexpr uint8_t DEVICE_TYPE_PROCESSOR = 0x03; // the SAF-TE enclosure processor

// P_D_E cfgstat: the device is a member of a system drive.
constexpr uint8_t CFGSTAT_CONFIGURED = 0x01;

// A device grid variant of a record: channels x targets.
struct Grid {
    unsigned channels = 0, targets = 0;
};
constexpr Grid GRID_6x16{6, 16};
constexpr Grid GRID_5x16{5, 16};
constexpr Grid GRID_5x7{5, 7};

// Record sizes.
constexpr size_t FULL_HEADER_BYTES = 8;
constexpr size_t SYS_DRIVES_BYTES = 3364;
constexpr size_t SYSTEM_DRIVE_ENTRY_BYTES = 420;
constexpr size_t MEMBER_RECORD_BYTES = 52;
constexpr size_t SPAN_EXTENT_BYTES = 12;
constexpr size_t DEVICE_ENTRY_BYTES = 12; // P_D_E
constexpr size_t CONFIG2_BYTES = 64;
constexpr size_t LABEL_BYTES = 72;
constexpr size_t LABEL_NAME_BYTES = 64;
constexpr size_t FULL_CONFIG_6x16_BYTES = 4660;
constexpr size_t FULL_CONFIG_5x16_BYTES = 4468;
constexpr size_t CONFIG_5x7_BYTES = 3784; // system drives and a 5x7 grid, no header
constexpr size_t ENQ_BYTES = 100;
constexpr size_t ENQ3_BYTES = 128;
constexpr size_t ECI_6x16_BYTES = 428;
constexpr size_t ECI_5x16_BYTES = 364;
constexpr size_t ECI_5x7_BYTES = 184;
constexpr size_t ERR_6x16_BYTES = 384;
constexpr size_t ERR_5x16_BYTES = 320;
constexpr size_t ERR_5x7_BYTES = 140;
constexpr size_t PDS_6x16_BYTES = 3072;
constexpr size_t PDS_5x16_BYTES = 2560;
constexpr size_t PDS_5x7_BYTES = 1120;
constexpr size_t SDS_BYTES = 288;
constexpr size_t SDI_BYTES = 64;
constexpr size_t MSS_BYTES = 20;
constexpr size_t LUN_MAP_BYTES = 32;
constexpr size_t LCD_LINES = 4;
constexpr size_t LCD_LINE_BYTES = 20;
constexpr size_t LCD_READ_BYTES = 80; // the four lines, one after the other
constexpr size_t LCD_WRITE_MAX_BYTES = 255;

// The byte size of each grid record for a grid.
size_t full_config_size(Grid grid); // 8 + 3364 + 12 x positions + 64 + 72
size_t eci_size(Grid grid);         // 44 + 4 x positions
size_t err_size(Grid grid);         // 4 x positions
size_t pds_size(Grid grid);         // 32 x positions

// One position of the device grid.
struct PhysicalDevice {
    bool present = false;
    uint8_t type = DEVICE_TYPE_DISK;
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

// A system drive's usable size in blocks, from member 0's spans: RAID 0 and 7 blocks x
// members, RAID 1 and 6 blocks x members / 2, RAID 3 and 5 blocks x (members - 1), other
// levels 0; at most 0xFFFFFFFE.
uint32_t usable_blocks(const SystemDrive& drive);
// Whether the controller knows the RAID level (0, 1, 3, 5, 6, 7).
bool known_raid_level(unsigned level);

// The CONFIG2 checksum: the 16-bit sum of the 31 little-endian words at bytes 0 to 61.
uint16_t controller_config2_sum(Bytes record);

// ---- Records the read commands return. Each fills `out` whole (zeros where the model has
// nothing); `out` is expected to be the record's size, and nothing is written past it.
void build_full_config(const ControllerModel& model, Grid grid, MutableBytes out); // rdfull(6)
void build_config_5x7(const ControllerModel& model, MutableBytes out);    // rdcfg, rdbcfg: 3784
void build_system_drives(const ControllerModel& model, MutableBytes out); // SYS_DRIVES, 3364
// One system drive entry (getsde), 420 bytes; zeros for a drive beyond drive_count.
void build_system_drive_entry(const ControllerModel& model, unsigned drive, MutableBytes out);
// The P_D_E entry of channel:target (getdevst), 12 bytes; zeros outside the grid.
void build_device_entry(const ControllerModel& model, unsigned channel, unsigned target,
                        MutableBytes out);
void build_device_grid(const ControllerModel& model, Grid grid, MutableBytes out); // P_D_E grid
void build_label(const ControllerModel& model, MutableBytes out);                  // 72
void build_config2(const ControllerModel& model, MutableBytes out);                // rdcfg2: 64
void build_enq(const ControllerModel& model, MutableBytes out);                    // 100
void build_enq3(const ControllerModel& model, MutableBytes out);                   // 128
void build_eci(const ControllerModel& model, Grid grid, MutableBytes out);         // 184/364/428
void build_err(const ControllerModel& model, Grid grid, MutableBytes out);         // 140/320/384
void build_pds(const ControllerModel& model, Grid grid, MutableBytes out);         // 1120/2560/3072
void build_sds(const ControllerModel& model, MutableBytes out);                    // 288
void build_sdi(const ControllerModel& model, MutableBytes out);                    // 64
void build_mss(const ControllerModel& model, MutableBytes out);                    // 20
void build_lun_map(const ControllerModel& model, MutableBytes out);                // 32
void build_lcd(const ControllerModel& model, MutableBytes out);                    // 80

// ---- Records the write commands send. Each checks the length and the content and changes
// the model only when it accepts; a refusal leaves the model as it was and gives the
// additional sense code and qualifier (with ILLEGAL REQUEST) and a reason for the trace.
constexpr uint8_t ASC_PARAMETER_LIST_LENGTH_ERROR = 0x1a;     // ASCQ 00h
constexpr uint8_t ASC_INVALID_FIELD_IN_PARAMETER_LIST = 0x26; // ASCQ 00h

struct Refusal {
    uint8_t asc = 0, ascq = 0;
    std::string reason; // no line end
};

// wrfull6 (4660, 6x16), wrfull, addfull (4468, 5x16), wrcfg (3784, 5x7 without header,
// parameters and label: those stay as they are). Takes the header's version, the system
// drive table, the device entries' cfgstat, stat, death, per and off at the positions where
// the model has a device (presence, type, size and counters are the devices' own), the
// parameters and the label.
bool parse_full_config(Bytes record, ControllerModel* model, Refusal* refusal);
bool parse_config_5x7(Bytes record, ControllerModel* model, Refusal* refusal);
bool parse_config2(Bytes record, ControllerModel* model, Refusal* refusal); // wrcfg2: 64
bool parse_lun_map(Bytes record, ControllerModel* model, Refusal* refusal); // wrlunmap: 32
bool parse_label(Bytes record, ControllerModel* model, Refusal* refusal);   // wrcod: 72
// wrlcd: 0 to 255 bytes, laid into the four lines one after the other (byte i at line i / 20,
// column i % 20); positions the text does not reach become blanks, bytes past 80 are dropped.
bool parse_lcd_text(Bytes record, ControllerModel* model, Refusal* refusal);

// ---- The store: DIR/controller-A/model (A the adapter number), one file that holds every
// record of the model, written whole: to model.new, put on stable storage, renamed over
// model, and the directory put on stable storage, so that a run killed at any moment (or a
// full disk) leaves the old store or the new one. Its bytes (numbers little-endian):
//   0-7     "QLAB-CTL"
//   8-11    the store's version, 1
//   12-15   the file's size, CTL_STORE_BYTES
//   16-     the records of CTL_STORE_RECORDS, one after the other
//   last 4  the CRC-32 (ISO-HDLC: polynomial EDB88320h, reflected, starting and ending
//           with FFFFFFFFh) of the bytes before it
// A lab of an earlier version kept the same records in ten files, DIR/controller-A/NAME; the
// first load reads them (with the same checks), writes the store and removes them.
constexpr const char* CTL_STORE_PREFIX = "controller-"; // DIR/controller-A
constexpr const char* CTL_STORE_FILE = "model";         // DIR/controller-A/model
constexpr char CTL_STORE_MAGIC[] = "QLAB-CTL";          // its first 8 bytes
constexpr uint32_t CTL_STORE_VERSION = 1;
constexpr size_t CTL_STORE_HEADER_BYTES = 16;
constexpr size_t INQUIRY_STORE_ENTRY_BYTES = 28;
constexpr size_t INQUIRY_STORE_BYTES =
    CTL_MAX_CHANNELS * CTL_MAX_TARGETS * INQUIRY_STORE_ENTRY_BYTES;

// The store's records, in the order the store holds them.
struct StoreRecordLayout {
    const char* name;
    size_t bytes;
};
// enq3's cfg_chns and max_tgts are the grid the store was written with; inquiry holds, for each
// of the 96 positions, its vendor (8), product (16) and revision (4), zero-padded.
inline constexpr StoreRecordLayout CTL_STORE_RECORDS[] = {
    {"config", FULL_CONFIG_6x16_BYTES}, // the full configuration, 6x16
    {"lunmap", LUN_MAP_BYTES},
    {"lcd", LCD_READ_BYTES},
    {"msstatus", MSS_BYTES},
    {"enq", ENQ_BYTES},          // the ENQ identity, rebuild and change fields
    {"enq3", ENQ3_BYTES},        // the ENQ3 identity
    {"errors", ERR_6x16_BYTES},  // the error table, 6x16
    {"pdstats", PDS_6x16_BYTES}, // the device statistics, 6x16
    {"sdstats", SDS_BYTES},      // the system drive statistics
    {"inquiry", INQUIRY_STORE_BYTES},
};
constexpr size_t CTL_STORE_RECORD_BYTES = FULL_CONFIG_6x16_BYTES + LUN_MAP_BYTES + LCD_READ_BYTES +
                                          MSS_BYTES + ENQ_BYTES + ENQ3_BYTES + ERR_6x16_BYTES +
                                          PDS_6x16_BYTES + SDS_BYTES + INQUIRY_STORE_BYTES;
constexpr size_t CTL_STORE_BYTES = CTL_STORE_HEADER_BYTES + CTL_STORE_RECORD_BYTES + 4;
std::string controller_store_dir(const std::string& dir, unsigned adapter);

// The CRC-32 the store ends with.
uint32_t controller_store_crc(Bytes bytes);

// The store's reading of its records: every field the record holds goes into the model, the
// devices' presence, types and sizes too (restore_full_config takes the 6x16 form only and
// refuses, as parse_full_config does, a system drive table the restored grid cannot hold).
// The fields a record derives from the rest of the model (counts, grid, limits) are skipped.
bool restore_full_config(Bytes record, ControllerModel* model, Refusal* refusal);
void restore_enq(Bytes record, ControllerModel* model);
void restore_enq3(Bytes record, ControllerModel* model);
void restore_err(Bytes record, ControllerModel* model); // 6x16
void restore_pds(Bytes record, ControllerModel* model); // 6x16
void restore_sds(Bytes record, ControllerModel* model);
void restore_mss(Bytes record, ControllerModel* model);
void build_inquiry_store(const ControllerModel& model, MutableBytes out);
void restore_inquiry_store(Bytes record, ControllerModel* model);

// The records of a store, each of its CTL_STORE_RECORDS size, in that order.
struct StoreRecords {
    Bytes record[std::size(CTL_STORE_RECORDS)];
};
// The model as the store keeps it: positions outside its grid, and positions without a
// device, hold nothing; system drives past its count, nothing either.
ControllerModel stored_model(const ControllerModel& model);
// Builds the store's records of `model` (stored_model's) into `out`, CTL_STORE_RECORD_BYTES.
void build_store_records(const ControllerModel& model, MutableBytes out);
// Reads a store's records into `model`: first the grid they were written with (ENQ3's cfg_chns
// and max_tgts), then every field. A store is taken only when it reads back whole: each
// record, built again from the model it gives, is the record stored; the configuration's
// parameters carry their checksum; counters and inquiry strings belong to present devices
// (inquiry strings of printable ASCII) and statistics to system drives the configuration has.
// Then the model takes the lab's grid, `channels` x `targets`, which must hold its system
// drives. `earlier`: the records of an earlier version's store, whose inquiry record may
// still name positions whose device has gone (those names are dropped). False with the
// problem (no line end).
bool restore_store(const StoreRecords& records, unsigned channels, unsigned targets, bool earlier,
                   ControllerModel* model, std::string* problem);

// Reads the model of adapter `adapter` from DIR/controller-A/; with no store there, the
// default model of the grid. A store that does not read back whole fails with EINVAL and
// "qusk lab: ..." naming the file. The grid is the lab.conf's. An earlier version's store is
// converted (with a notice on standard error).
bool load_controller_model(const std::string& dir, unsigned adapter, unsigned channels,
                           unsigned targets, ControllerModel* model, LabError* failure);
// Writes the store whole (making the directory when needed).
bool save_controller_model(const std::string& dir, unsigned adapter, const ControllerModel& model,
                           LabError* failure);
// Removes the store (and model.new, and an earlier version's files) and the directory when it
// is then empty; a missing store is no failure.
bool remove_controller_store(const std::string& dir, unsigned adapter, LabError* failure);

// ---- The model as text, for qusklab show: the controller's identity, one line per present
// device, one line per system drive with its spans, the parameters in hex, the label, the
// LUN map, the LCD lines and the MS status. Text the store holds (inquiry strings, the
// label's name, the LCD lines) shows a byte outside printable ASCII as \xNN.
void print_controller_model(FILE* out, const ControllerModel& model);
// The state names the text uses.
const char* device_state_name(uint8_t state);       // DEAD, REBUILD, ONLINE, STANDBY, OFFLINE, UNK
const char* system_drive_state_name(uint8_t state); // ONLINE, CRITICAL, OFFLINE, UNK
