// The Linux SCSI backend's view of the system: the device paths it answers to, the devices
// of a SCSI host as sysfs lists them, and the adapter queries' records laid from them.
//
// Every path is taken under `root` ("" for the running system, a directory of its own in a
// test), so /sys/class/scsi_host/host0 is ROOT/sys/class/scsi_host/host0 and /dev/sg0 is
// ROOT/dev/sg0.
#pragma once

#include "bytes.h"
#include "scsi_records.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A SCSI device's host:channel:target:lun, as sysfs names it.
struct ScsiAddress {
    uint64_t host = 0, channel = 0, target = 0, lun = 0;
    friend auto operator<=>(const ScsiAddress&, const ScsiAddress&) = default;
};

// What a device path reaches.
struct DeviceName {
    bool host = false;          // \\.\SCSIn: the host itself, address.host
    ScsiAddress address;        // a device: its address
    bool address_known = false; // false: a tape that sysfs does not list
    std::string node;           // a device: the node to open
    bool generic = false;       // the node is the device's SCSI generic node
};

// The standard INQUIRY data of every record in the inquiry data buffer.
constexpr size_t LINUX_INQUIRY_LENGTH = INQUIRY_DATA_STANDARD_LENGTH;
constexpr size_t LINUX_INQUIRY_RECORD_SIZE = INQUIRY_DATA_RECORD_SIZE;
constexpr unsigned DEFAULT_INITIATOR_BUS_ID = 7;

// One device of a host, as the inquiry data shows it.
struct ScsiDevice {
    ScsiAddress address;
    bool claimed = false; // an upper-level driver (sd, st, sr, osst) is bound to it
    uint8_t inquiry[LINUX_INQUIRY_LENGTH] = {};
};

// Sends a 36-byte INQUIRY to the device at `address` through its generic node; true with the
// data in `data`.
using InquirySender = std::function<bool(const ScsiAddress& address, MutableBytes data)>;

// "H:C:T:L" as sysfs writes it; false for any other text.
bool parse_scsi_address(const char* text, ScsiAddress* address);

// ROOT/sys/class/scsi_host/hostN and ROOT/sys/bus/scsi/devices/H:C:T:L.
std::string host_directory(const std::string& root, uint64_t host);
std::string device_directory(const std::string& root, const ScsiAddress& address);

// Maps a device path (\\.\SCSIn:, \\.\PHYSICALDRIVEn, \\.\Tapen, any case) to what it
// reaches. False with ENOENT when it names nothing.
bool map_device_name(const std::string& root, const char* path, DeviceName* name, int* error);

// The generic node (ROOT/dev/sgN) of the device at `address`, found through the device's
// own scsi_generic directory; empty when the device has none.
std::string generic_node(const std::string& root, const ScsiAddress& address);

// The devices of host `host`, in channel, target, LUN order.
std::vector<ScsiAddress> host_addresses(const std::string& root, uint64_t host);

// The device at `address`: claimed or not, and its standard INQUIRY data from its `inquiry`
// attribute, else from an INQUIRY sent through its generic node (when it has one), else laid
// from its type, vendor, model and rev attributes.
ScsiDevice describe_device(const std::string& root, const ScsiAddress& address,
                           const InquirySender& send_inquiry);

// The host's own ID on its buses: its this_id attribute when it is 0 to 255, else 7.
unsigned initiator_bus_id(const std::string& root, uint64_t host);

// SCSI_ADAPTER_BUS_INFO for `devices` (in channel, target, LUN order, every number within 8
// bits): one SCSI_BUS_DATA per channel up to the highest, then the records chained per bus.
// The devices that do not fit are counted in `left_out`. ENOBUFS when not even the bus table
// fits `out`, which is then left alone.
bool lay_inquiry_data(const std::vector<ScsiDevice>& devices, unsigned initiator_bus_id,
                      MutableBytes out, uint32_t* returned, unsigned* left_out, int* error);

// The adapter queries, for the handle that `name` describes. A device handle answers for
// its host, or its own device; a host handle for its devices. The inquiry data counts the
// devices it left out in `left_out`.
bool query_inquiry_data(const std::string& root, const DeviceName& name,
                        const InquirySender& send_inquiry, MutableBytes out, uint32_t* returned,
                        unsigned* left_out, int* error);
bool query_address(const std::string& root, const DeviceName& name, MutableBytes out,
                   uint32_t* returned, int* error);
bool query_capabilities(const std::string& root, const DeviceName& name, MutableBytes out,
                        uint32_t* returned, int* error);
bool rescan_host(const std::string& root, const DeviceName& name, int* error);
