// The Linux SCSI backend of the device layer.
#pragma once

#include "device_layer.h"

// The process's Linux SCSI backend.
DeviceLayer* linux_scsi_layer();
