// A disk of the lab (a disk on an adapter, a system drive's host side, a disk behind the
// controller) and the tape: their answers to the SCSI commands, over the disk's backing file
// and READ / WRITE BUFFER buffer in DIR/disks, and the sense each keeps for REQUEST SENSE.
#pragma once

#include "lab_context.h"
#include "lab_description.h"
#include "lab_directory.h"
#include "lab_error.h"
#include "scsi_answer.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The directory of the disks' backing files and buffers (and the enclosure's state).
constexpr const char* LAB_DISKS = "disks";

constexpr size_t LAB_BUFFER_SIZE = 65536; // each disk's READ / WRITE BUFFER buffer

// What one device keeps during a run, from its first command on.
struct DeviceState {
    LabFile disk;                      // the backing file
    LabFile buffer;                    // the READ / WRITE BUFFER buffer, at first use
    uint8_t sense[LAB_MAX_SENSE] = {}; // the last sense, until REQUEST SENSE reports it
    size_t sense_length = 0;           // 0: none
};

// A device as its commands see it: the description's device (its type, address, capacity and
// inquiry strings), its files in the lab (a disk's), and the address whose device faults reach
// it (none reach a disk behind the controller, which is how its serial number and NAA
// designator tell it from a device on an adapter at the same numbers).
struct Unit {
    const Device& device;
    std::string image;  // the backing file, in the lab; empty for a system drive, whose data
                        // its controller keeps on the member disks
    std::string buffer; // the buffer
    const DeviceAddress* faulted = nullptr;
};

// What a READ or WRITE did to the backing file: `moved` bytes from `lba`, stopped by a medium
// error at `bad` (`medium`). `done` stays false for every other command and for a READ or
// WRITE that did not reach the file. The controller counts its system drives' work from it.
struct DiskIo {
    bool done = false;
    bool write = false;
    uint32_t lba = 0, moved = 0;
    bool medium = false;
    uint32_t bad = 0;
};

// Opens a disk's backing file at its first command (made, sparse, at its full size; a
// shorter one is lengthened), when it is not open yet.
LabError open_backing_file(LabContext& ctx, const Unit& unit, DeviceState& state);

// The command at the device, its faults in place (fail, busy, ua, check) already past: the
// short and medium faults of its address still apply to the data. A disk's backing file is
// opened first when it is not open yet. Fails with the error number of a backing file or
// buffer that cannot be opened; a backing file the host cannot read or write is a MEDIUM
// ERROR after a note.
LabError unit_command(LabContext& ctx, const Unit& unit, DeviceState& state,
                      const DeviceCommand& command, DeviceAnswer* answer, DiskIo* io);

// A CHECK CONDITION's sense, kept for the device's next REQUEST SENSE.
void keep_sense(DeviceState& state, const DeviceAnswer& answer);
