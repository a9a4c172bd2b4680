// The controller's store: DIR/controller-A/model (A the adapter number), one file that holds
// every record of the model, written whole: to model.new, put on stable storage, renamed over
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
#pragma once

#include "bytes.h"
#include "controller/model.h"
#include "controller/records.h"
#include "lab_directory.h"
#include "lab_error.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

constexpr const char* CTL_STORE_PREFIX = "controller-"; // DIR/controller-A
constexpr const char* CTL_STORE_FILE = "model";         // DIR/controller-A/model
constexpr char CTL_STORE_MAGIC[] = "QLAB-CTL";          // its first 8 bytes
constexpr uint32_t CTL_STORE_VERSION = 1;
constexpr size_t CTL_STORE_HEADER_BYTES = 16;

// The 6x16 forms of the grid records, as the store keeps them.
void build_store_config(const ControllerModel& model, MutableBytes out);  // the full configuration
void build_store_errors(const ControllerModel& model, MutableBytes out);  // the error table
void build_store_pdstats(const ControllerModel& model, MutableBytes out); // the device statistics

// One record of the store: its name (in messages, and the file of an earlier version's store),
// its size, how it is built from the model and how it is restored into one.
struct StoreRecord {
    const char* name;
    size_t bytes;
    void (*build)(const ControllerModel& model, MutableBytes out);
    Refusal (*restore)(Bytes record, ControllerModel* model);
};
// The store's records, in the order the store holds them. enq3's cfg_chns and max_tgts are the
// grid the store was written with.
inline constexpr StoreRecord CTL_STORE_RECORDS[] = {
    {"config", FULL_CONFIG_6x16_BYTES, build_store_config, restore_full_config},
    {"lunmap", LUN_MAP_BYTES, build_lun_map, parse_lun_map},
    {"lcd", LCD_READ_BYTES, build_lcd, parse_lcd_text},
    {"msstatus", MSS_BYTES, build_mss, restore_mss},
    {"enq", ENQ_BYTES, build_enq, restore_enq},     // the identity, rebuild and change fields
    {"enq3", ENQ3_BYTES, build_enq3, restore_enq3}, // the identity
    {"errors", ERR_6x16_BYTES, build_store_errors, restore_err},
    {"pdstats", PDS_6x16_BYTES, build_store_pdstats, restore_pds},
    {"sdstats", SDS_BYTES, build_sds, restore_sds},
    {"inquiry", INQUIRY_STORE_BYTES, build_inquiry_store, restore_inquiry_store},
};
constexpr size_t CTL_STORE_RECORD_COUNT = std::size(CTL_STORE_RECORDS);
constexpr size_t store_record_bytes() {
    size_t bytes = 0;
    for (const StoreRecord& r : CTL_STORE_RECORDS) bytes += r.bytes;
    return bytes;
}
constexpr size_t CTL_STORE_RECORD_BYTES = store_record_bytes();
constexpr size_t CTL_STORE_BYTES = CTL_STORE_HEADER_BYTES + CTL_STORE_RECORD_BYTES + 4;

// DIR/controller-A.
std::string controller_store_dir(const std::string& dir, unsigned adapter);

// The CRC-32 the store ends with.
uint32_t controller_store_crc(Bytes bytes);

// The records of a store, each of its CTL_STORE_RECORDS size, in that order.
struct StoreRecords {
    Bytes record[CTL_STORE_RECORD_COUNT];
};
// The model as the store keeps it: positions outside its grid, and positions without a
// device, hold nothing; system drives past its count, nothing either.
ControllerModel stored_model(const ControllerModel& model);
// Builds the store's records of `model` (stored_model's) into `out`, CTL_STORE_RECORD_BYTES.
void build_store_records(const ControllerModel& model, MutableBytes out);
// Reads a store's records into `model`: first the grid they were written with (ENQ3's cfg_chns
// and max_tgts), then every record. A store is taken only when it reads back whole: each
// record, built again from the model it gives, is the record stored; the configuration's
// parameters carry their checksum; counters and inquiry strings belong to present devices
// (inquiry strings of printable ASCII) and statistics to system drives the configuration has.
// Then the model takes the lab's grid, `channels` x `targets`, which must hold its system
// drives. `earlier`: the records of an earlier version's store, whose inquiry record may
// still name positions whose device has gone (those names are dropped). Fails with EINVAL and
// "qusk lab: SOURCE: PROBLEM", `model` left as it was.
LabError restore_store(const StoreRecords& records, unsigned channels, unsigned targets,
                       bool earlier, const std::string& source, ControllerModel* model);

// Reads the model of adapter `adapter` from DIR/controller-A/; with no store there, the
// default model of the grid. A store that does not read back whole fails with EINVAL and
// "qusk lab: ..." naming the file. The grid is the lab.conf's. An earlier version's store is
// converted (with a note).
LabError load_controller_model(const LabDirectory& dir, unsigned adapter, unsigned channels,
                               unsigned targets, ControllerModel* model, LabNotes& notes);
// Writes the store whole (making the directory when needed).
LabError save_controller_model(const LabDirectory& dir, unsigned adapter,
                               const ControllerModel& model);
// Removes the store (and model.new, and an earlier version's files) and the directory when it
// is then empty; a missing store is no failure.
LabError remove_controller_store(const LabDirectory& dir, unsigned adapter);
