// The controller's records, in the layouts of the commands that read and write them: built
// from the model for the read commands, checked and taken into the model for the write
// commands, and read back by the store (store.h).
//
// Every record is built and read through the bounded helpers of bytes.h; multi-byte fields
// are little-endian.
#pragma once

#include "bytes.h"
#include "controller/model.h"
#include "scsi_answer.h"

#include <cstddef>
#include <cstdint>
#include <string>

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
constexpr size_t LCD_READ_BYTES = 80; // the four lines, one after the other
constexpr size_t LCD_WRITE_MAX_BYTES = 255;

// The byte size of each grid record for a grid.
size_t full_config_size(Grid grid); // 8 + 3364 + 12 x positions + 64 + 72
size_t eci_size(Grid grid);         // 44 + 4 x positions
size_t err_size(Grid grid);         // 4 x positions
size_t pds_size(Grid grid);         // 32 x positions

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
// the model only when it accepts; a refusal (scsi_answer.h) leaves the model as it was and
// gives the sense (ILLEGAL REQUEST with ASC_PARAMETER_LIST_LENGTH_ERROR or
// ASC_INVALID_FIELD_IN_PARAMETER_LIST) and a reason.

// wrfull6 (4660, 6x16), wrfull, addfull (4468, 5x16), wrcfg (3784, 5x7 without header,
// parameters and label: those stay as they are). Takes the header's version, the system
// drive table, the device entries' cfgstat, stat, death, per and off at the positions where
// the model has a device (presence, type, size and counters are the devices' own), the
// parameters and the label.
Refusal parse_full_config(Bytes record, ControllerModel* model);
// The one check of a configuration's system drives, however it comes in (wrfull, wrcfg,
// addfull, addcap, the store): each drive of a RAID level the controller knows with a member
// count the level takes (RAID_LEVELS), each span on a present disk of the grid, inside it and
// of member 0's count in its row, and no block of a disk in two spans. Refused with
// ASC_INVALID_FIELD_IN_PARAMETER_LIST and the first fault found.
Refusal check_system_drives(const ControllerModel& model);
Refusal parse_config_5x7(Bytes record, ControllerModel* model);
Refusal parse_config2(Bytes record, ControllerModel* model); // wrcfg2: 64
Refusal parse_lun_map(Bytes record, ControllerModel* model); // wrlunmap: 32
Refusal parse_label(Bytes record, ControllerModel* model);   // wrcod: 72
// wrlcd: 0 to 255 bytes, laid into the four lines one after the other (byte i at line i / 20,
// column i % 20); positions the text does not reach become blanks, bytes past 80 are dropped.
Refusal parse_lcd_text(Bytes record, ControllerModel* model);

// ---- The store's reading of the records. Every field the record holds goes into the model,
// the devices' presence, types and sizes too (restore_full_config takes the 6x16 form only
// and refuses, as parse_full_config does, a system drive table the restored grid cannot hold,
// and parameters without their checksum). The fields a record derives from the rest of the
// model (counts, grid, limits) are skipped.
constexpr size_t INQUIRY_STORE_ENTRY_BYTES = 28;
constexpr size_t INQUIRY_STORE_BYTES =
    CTL_MAX_CHANNELS * CTL_MAX_TARGETS * INQUIRY_STORE_ENTRY_BYTES;
Refusal restore_full_config(Bytes record, ControllerModel* model);
Refusal restore_enq(Bytes record, ControllerModel* model);
Refusal restore_enq3(Bytes record, ControllerModel* model);
Refusal restore_err(Bytes record, ControllerModel* model); // 6x16
Refusal restore_pds(Bytes record, ControllerModel* model); // 6x16
Refusal restore_sds(Bytes record, ControllerModel* model);
Refusal restore_mss(Bytes record, ControllerModel* model);
// The store's inquiry record: for each of the 96 positions, its vendor (8), product (16) and
// revision (4), zero-padded.
void build_inquiry_store(const ControllerModel& model, MutableBytes out);
Refusal restore_inquiry_store(Bytes record, ControllerModel* model);
// The grid a store's ENQ3 record was written with (its cfg_chns and max_tgts).
Grid enq3_grid(Bytes record);
// Whether the system drive table of a stored configuration (6x16) fits `model`'s grid and
// devices, as a configuration write's must.
Refusal check_stored_drives(Bytes record, const ControllerModel& model);
