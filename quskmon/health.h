// quskmon's picture of one RAID controller: what its records said, in plain numbers, or why it
// did not answer. The readers (records.h) fill it from the controller's records, the walk
// (controller.h) from the device layer; the exposition (exposition.h) writes it out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// A device's place behind the controller.
struct Position {
    unsigned channel = 0, target = 0;
};

// A system drive of the system drive table.
struct DriveHealth {
    unsigned number = 0;
    unsigned state = 0; // 03h online, 04h critical, FFh offline
    unsigned level = 0; // the RAID level (bits 0 to 6 of the level byte)
    unsigned members = 0;
    uint64_t blocks = 0;                  // usable, 512-byte blocks
    std::vector<Position> member_devices; // each member's device (its first span's), in order
};

// A present device of the device table, with its error counters.
struct DeviceHealth {
    unsigned channel = 0, target = 0;
    unsigned type = 0;  // 00h disk, 03h the enclosure processor
    unsigned state = 0; // 00h dead, 02h rebuild, 03h online, 10h standby, FFh offline
    uint32_t blocks = 0;
    unsigned parity = 0, soft = 0, hard = 0, misc = 0; // the error table's counters
};

// A rebuild or a consistency check in progress (rbstat, chkstat): all zero when none runs.
struct OperationHealth {
    bool running = false;
    unsigned drive = 0;
    uint32_t blocks = 0; // the drive's size
    uint32_t left = 0;   // the blocks still to rebuild or to check
};

// A SAF-TE enclosure behind the controller: its status bytes as the enclosure gives them.
struct EnclosureHealth {
    unsigned channel = 0, target = 0;
    std::vector<unsigned> fans;           // 00h operational, 01h malfunctioning, 02h not installed
    std::vector<unsigned> power_supplies; // 00h, 01h operational on, off; 10h, 11h malfunctioning
    std::vector<unsigned> temperatures;   // degrees Fahrenheit plus 10
    std::vector<unsigned> slots;          // the SCSI ID each device slot holds
};

struct ControllerHealth {
    unsigned adapter = 0;
    bool up = false;
    std::string why;       // when not up: what failed
    std::string product;   // the system drive's INQUIRY vendor and product, as device_text shows
    unsigned firmware = 0; // ENQ's fw_ver: major in the high byte
    bool rebuild_device_known = false;
    unsigned rebuild_channel = 0, rebuild_target = 0; // ENQ's stby_rbld while rbld_state is 01h
    std::vector<DriveHealth> drives;
    std::vector<DeviceHealth> devices;
    OperationHealth rebuild, check;
    std::vector<EnclosureHealth> enclosures;
};

// The blocks of an operation still to do, at most its size.
inline uint32_t blocks_left(const OperationHealth& op) {
    return op.left < op.blocks ? op.left : op.blocks;
}

// The part of an operation done, 0 to 1: (size - left) / size.
inline double done_ratio(const OperationHealth& op) {
    if (op.blocks == 0) return 0.0;
    return double(op.blocks - blocks_left(op)) / double(op.blocks);
}

// The firmware version ENQ gives, major.minor ("5.08" for 0508h).
inline std::string firmware_text(unsigned firmware) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%02u", firmware >> 8, firmware & 0xff);
    return text;
}

// A SAF-TE temperature byte (degrees Fahrenheit plus 10) in degrees Celsius.
inline double celsius(unsigned safte_temperature) {
    return (double(safte_temperature) - 10.0 - 32.0) * 5.0 / 9.0;
}

// Bytes of 512-byte blocks.
constexpr uint64_t BLOCK_BYTES = 512;
// The device type of a disk in the device table (the enclosure processor's is 03h).
constexpr unsigned DISK_TYPE = 0x00;
