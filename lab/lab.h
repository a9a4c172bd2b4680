// The simulated lab: an emulated RAID controller with its disks, and a plain SCSI adapter,
// kept in a directory, that answers the device layer's requests.
#pragma once

#include "device_layer.h"
#include "lab_devices.h"
#include "lab_store.h"

#include <functional>
#include <string>
#include <vector>

// The device layer backed by the lab in `dir`; the lab is created there when `dir` holds
// none yet, at the first open. One layer per directory name for the whole process.
DeviceLayer* lab_device_layer(const char* dir);

// What an open handle reaches: the adapter itself (\\.\SCSIn:) or one device on it.
struct LabHandle {
    DeviceHandle value = 0;
    unsigned adapter = 0;
    bool device = false;
    unsigned bus = 0, target = 0, lun = 0; // device: its address on the adapter
};

// A process's use of one lab: read at the first open, its lock held from then on.
struct LabSession {
    std::string dir;
    bool loaded = false;
    Lab lab;
    std::vector<LabHandle> handles;
    unsigned opened = 0; // handles given so far: each open gets a value of its own
    LabDevices devices; // what the devices keep during the run, and the trace
};

// The layer's requests, on a session.
bool lab_open(LabSession& session, const char* path, DeviceHandle* handle, int* error);
bool lab_control(LabSession& session, DeviceHandle handle, uint32_t code, const void* in,
                 uint32_t in_size, void* out, uint32_t out_size, uint32_t* returned, int* error);
bool lab_close(LabSession& session, DeviceHandle handle, int* error);

// The adapter and the device a handle reaches; nullptr when the description no longer has it.
const Adapter* lab_adapter(const LabSession& session, const LabHandle& handle);
const Device* lab_device(const LabSession& session, const LabHandle& handle);

// Fires the first pending fault that `matches`: copies it to `fired`, counts it down (a
// fault whose count runs out is gone) and writes the faults file through. False when none
// matches.
bool take_fault(LabSession& session, const std::function<bool(const Fault&)>& matches,
                Fault* fired);
