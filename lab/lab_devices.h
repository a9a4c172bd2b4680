// The lab's devices: their answers to the pass-through request, what each keeps during a run
// (its backing file, its buffer, its pending sense), and the trace of the requests.
#pragma once

#include "lab_store.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct LabSession;
struct LabHandle;

// What one device keeps during a run, from its first command on.
struct DeviceState {
    unsigned adapter = 0, bus = 0, target = 0, lun = 0;
    LabFile disk;   // disk and system drive: the backing file, DIR/disks/A-B-T-L.img
    LabFile buffer; // the READ / WRITE BUFFER buffer, DIR/disks/A-B-T-L.buf, at first use
    uint8_t sense[LAB_MAX_SENSE] = {}; // the last sense, until REQUEST SENSE reports it
    size_t sense_length = 0;           // 0: none
};

// The session's devices and its trace. Trace lines are kept in memory and written in blocks;
// what is left is written when the devices' record is replaced or destroyed. A block that
// would take DIR/trace past LAB_TRACE_LIMIT first turns it into DIR/trace.1.
struct LabDevices {
    bool started = false; // the trace setting has been read (at the first request)
    bool tracing = false;
    LabFile trace;             // DIR/trace, opened for appending
    std::string trace_dir;     // the lab's directory
    std::string trace_pending; // lines not written yet
    std::vector<DeviceState> states;

    LabDevices() = default;
    LabDevices(LabDevices&&) = default;
    LabDevices& operator=(LabDevices&& other) noexcept;
    ~LabDevices();
};

// Writes the trace lines still held in memory.
void lab_trace_flush(LabDevices& devices);

// IOCTL_SCSI_PASS_THROUGH_DIRECT on a handle: `in` holds a ScsiPassThroughDirect (and
// whatever follows it), `out` receives it back with ScsiStatus, SenseInfoLength and
// DataTransferLength set and the sense bytes at SenseInfoOffset. Fails with EINVAL for a
// record that cannot be read, ENODEV when no device is at the address, or the error number
// of an injected fail fault or of a backing file that cannot be opened.
bool lab_pass_through(LabSession& session, const LabHandle& handle, const void* in,
                      uint32_t in_size, void* out, uint32_t out_size, uint32_t* returned,
                      int* error);

// After a rescan: the backing files and buffers are opened (and sized) again at their next
// use, for the description may have changed. Pending sense is kept.
void lab_devices_rescanned(LabSession& session);
