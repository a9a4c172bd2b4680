// The Linux SCSI backend of the device layer.
#pragma once

#include "device_layer.h"

#include <memory>
#include <string>

// The process's Linux SCSI backend, on the running system.
DeviceLayer* linux_scsi_layer();

// A Linux SCSI backend that finds sysfs and the device nodes under `root` (ROOT/sys,
// ROOT/dev) instead of /.
std::unique_ptr<DeviceLayer> make_linux_scsi_layer(const std::string& root);
