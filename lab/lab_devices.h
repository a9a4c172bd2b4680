// The lab's devices on their adapters during a run: the state each keeps, found by its
// address, and a request's way to its device: the faults that answer in its place, then the
// device itself (a disk, the tape, or a system drive, which its RAID controller answers), and
// the sense it leaves.
#pragma once

#include "lab_context.h"
#include "lab_description.h"
#include "lab_disk.h"
#include "lab_error.h"
#include "scsi_answer.h"

#include <string>
#include <vector>

struct Controller; // controller/controller.h

// The devices that received a command in this run.
struct LabDevices {
    struct Entry {
        DeviceAddress address;
        DeviceState state;
        std::string image, buffer; // its files in disks/, named at its first command
    };
    std::vector<Entry> entries;
};

// After a rescan: the backing files and buffers are opened (and sized) again at their next
// use, for the description may have changed. Pending sense is kept.
void devices_rescanned(LabDevices& devices);

// The request at `device` of `adapter`, whose state `devices` keeps (made at its first
// command): its backing file opened at its first command; then the first pending fault of
// fail, busy, ua and check at its address answers in place of the command; else the command,
// answered by `controller` for a system drive of a RAID adapter (nullptr for other devices);
// then a CHECK CONDITION's sense is kept and a nosense fault takes it from the answer. Fails
// with a fail fault's error number, or that of a file that cannot be opened or a store that
// cannot be read.
LabError device_command(LabContext& ctx, LabDevices& devices, const Adapter& adapter,
                        const Device& device, Controller* controller, const DeviceCommand& command,
                        DeviceAnswer* answer);

// A disk's backing file and its buffer, in the lab: disks/A-B-T-L.img and disks/A-B-T-L.buf.
std::string disk_name(const Device& device);
std::string disk_buffer_name(const Device& device);
// Removes them, for every address (qusklab reset); other files in disks/ stay.
LabError remove_disk_files(const LabDirectory& dir);
