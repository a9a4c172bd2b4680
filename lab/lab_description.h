// The lab's description, lab.conf: its adapters and their devices, the names each device
// answers to, and the standard INQUIRY data they answer with.
//
// lab.conf, one item a line, '#' starting a comment:
//     lab [durable=yes|no]
//     adapter NUMBER raid [channels=N] [targets=N]
//     adapter NUMBER scsi
//     device ADAPTER BUS TARGET LUN disk|tape|sysdrive [key=value ...]
// Numbers are decimal or 0x hexadecimal; values may be quoted ("SYSTEM DRIVE 0").
#pragma once

#include "bytes.h"
#include "lab_directory.h"
#include "lab_error.h"
#include "scsi_records.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr const char* LAB_CONF = "lab.conf";

// The ranges the description accepts.
constexpr unsigned LAB_MAX_ADAPTER = 9; // \\.\SCSI0: to \\.\SCSI9:, one HBA digit
constexpr unsigned LAB_MAX_BUS = 7;
constexpr unsigned LAB_MAX_TARGET = 15;
constexpr unsigned LAB_MAX_LUN = 7;
constexpr unsigned LAB_MAX_SYSTEM_DRIVE = 31;
constexpr unsigned LAB_MAX_CHANNELS = 6; // the controller's largest device grid, 6x16
constexpr unsigned LAB_MAX_CHANNEL_TARGETS = 16;
constexpr uint64_t LAB_MAX_BLOCKS = 0x100000000; // a 32-bit last LBA
constexpr uint32_t LAB_BLOCK_SIZE = 512;

// The standard INQUIRY data every device answers with, 96 bytes as an SPC-3 device returns
// them: 8 bytes of header, vendor (8), product (16) and revision (4), blank-padded, 20 zero
// vendor-specific bytes, the version descriptors at 58-73, zeros to the end. The adapter's
// inquiry data keeps the first INQUIRY_DATA_STANDARD_LENGTH (36) of them.
constexpr size_t STANDARD_INQUIRY_SIZE = 96;
constexpr size_t INQUIRY_VENDOR_LENGTH = 8;
constexpr size_t INQUIRY_PRODUCT_LENGTH = 16;
constexpr size_t INQUIRY_REVISION_LENGTH = 4;

enum class AdapterKind { scsi, raid };
enum class DeviceType { disk, tape, sysdrive };

// Where a device is: its adapter, bus, target and LUN.
struct DeviceAddress {
    unsigned adapter = 0, bus = 0, target = 0, lun = 0;
    bool operator==(const DeviceAddress&) const = default;
};

struct Device {
    unsigned adapter = 0, bus = 0, target = 0, lun = 0;
    DeviceType type = DeviceType::disk;
    unsigned drive = 0;  // sysdrive: the controller's system drive number
    uint64_t blocks = 0; // disk and sysdrive: capacity in 512-byte blocks
    bool claimed = true; // a class driver owns it: it has names of its own
    std::string vendor, product, revision;
    int line = 0; // its line in lab.conf

    // The names it answers to, given in adapter, bus, target, LUN order; -1 or 0: none.
    int physical_drive = -1; // \\.\PHYSICALDRIVEn
    char letter = 0;         // \\.\e: and on
    int tape = -1;           // \\.\Tapen

    DeviceAddress address() const { return {adapter, bus, target, lun}; }
};

struct Adapter {
    unsigned number = 0;
    AdapterKind kind = AdapterKind::scsi;
    unsigned channels = 0, targets = 0; // raid: the controller's device grid
    std::vector<Device> devices;        // in bus, target, LUN order
    int line = 0;
};

struct Lab {
    std::vector<Adapter> adapters; // in number order
    // lab durable=yes: every write of a backing file or buffer reaches stable storage before
    // its command completes (O_DSYNC), and so do the faults file and an enclosure's state when
    // a run rewrites them (the store and the rebuild file always do).
    bool durable = false;
};

// The text of the default lab's lab.conf.
const char* default_lab_description();

// Parses a description; `source` names it in messages ("DIR/lab.conf"). Fills `lab`'s
// adapters, sorted and named, and its settings; fails with EINVAL and
// "qusk lab: SOURCE:LINE: ...", `lab` left as it was.
LabError parse_lab_description(const std::string& text, const std::string& source, Lab* lab);

// DIR/lab.conf: whether the directory holds one, reading it, writing the default one.
bool lab_exists(const LabDirectory& dir);
LabError read_lab_description(const LabDirectory& dir, Lab* lab);
LabError write_default_lab(const LabDirectory& dir);

// The adapter numbered `number`, the device at `address`; nullptr when there is none.
const Adapter* find_adapter(const Lab& lab, unsigned number);
const Device* find_device(const Lab& lab, const DeviceAddress& address);

// The names a device answers to, in this order: its drive letter, its PHYSICALDRIVE, its
// Tape (only those it has); and the adapter's \\.\SCSIn:.
std::vector<std::string> device_names(const Device& device);
std::string adapter_name(const Adapter& adapter);

// A device address A:B:T:L, decimal numbers in the description's ranges.
bool parse_device_address(const std::string& text, unsigned* adapter, unsigned* bus,
                          unsigned* target, unsigned* lun);
std::string device_address(unsigned adapter, unsigned bus, unsigned target, unsigned lun);
std::string device_address(const Device& device);

// The first out.size() bytes (at most STANDARD_INQUIRY_SIZE) of the device's standard
// INQUIRY data: all of it for the device's INQUIRY, the first 36 for the adapter's records.
void write_standard_inquiry(const Device& device, MutableBytes out);
