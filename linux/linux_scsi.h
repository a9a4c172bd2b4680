// The Linux SCSI backend of the device layer.
#pragma once

#include "device_layer.h"
#include "linux_sysfs.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <scsi/sg.h>
#include <string>

// How the backend talks to a node it has opened. The system's own calls unless a test
// gives others.
struct ScsiNodeCalls {
    // The address that the SCSI generic node open on `fd` answers as (SG_GET_SCSI_ID). False
    // with the error number when `fd` is no generic node.
    std::function<bool(int fd, ScsiAddress* address, int* error)> identify;
    // Sends the request of `header` through `fd` and waits for its completion, which it
    // leaves in `header`. A generic node takes it through the driver's write and read, so that
    // a signal that interrupts the wait never sends it again; a block or tape node with
    // SG_IO. False with the error number when the request got no completion.
    std::function<bool(int fd, bool generic, sg_io_hdr_t* header, int* error)> execute;
};

// The system's calls.
ScsiNodeCalls system_node_calls();

// The process's Linux SCSI backend, on the running system.
DeviceLayer* linux_scsi_layer();

// A Linux SCSI backend that finds sysfs and the device nodes under `root` (ROOT/sys,
// ROOT/dev) instead of /, and reaches the nodes through `calls`. Its messages go to `notice`.
std::unique_ptr<DeviceLayer> make_linux_scsi_layer(const std::string& root,
                                                   ScsiNodeCalls calls = system_node_calls(),
                                                   FILE* notice = stderr);
