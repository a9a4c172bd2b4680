// The device paths every backend answers to: \\.\SCSIn:, \\.\PHYSICALDRIVEn and \\.\Tapen.
#pragma once

#include <cstdint>

enum class DevicePathKind { none, adapter, disk, tape };

struct DevicePath {
    DevicePathKind kind = DevicePathKind::none;
    uint64_t number = 0;
};

// Reads a device path, ignoring case; n is decimal as the system writes it, without a leading
// zero. Anything else (a drive letter among them) is of kind none.
DevicePath parse_device_path(const char* path);
