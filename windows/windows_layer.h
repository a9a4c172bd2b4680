// The Windows device layer: CreateFileA on the device path, DeviceIoControl with the SCSI
// port's control codes, CloseHandle. Error numbers are the system's error codes
// (GetLastError).
#pragma once

#include "device_layer.h"
#include "windows_calls.h"

#include <memory>

// The access, sharing, disposition and flags of every device open.
constexpr uint32_t DEVICE_ACCESS = WIN_GENERIC_READ | WIN_GENERIC_WRITE;
constexpr uint32_t DEVICE_SHARING = WIN_FILE_SHARE_READ | WIN_FILE_SHARE_WRITE;
constexpr uint32_t DEVICE_DISPOSITION = WIN_OPEN_EXISTING;
constexpr uint32_t DEVICE_FLAGS = 0;

// A Windows device layer that reaches the system through `calls`. A handle it gives is the
// system's HANDLE; the system answers every control request (the records in and out are the
// platform's own), so the layer adds nothing of its own to a failure (no last_detail) and
// leaves no device out of the inquiry data.
std::unique_ptr<DeviceLayer> make_windows_layer(WindowsCalls calls);

// The process's Windows device layer, on the running system (on Windows only).
DeviceLayer* windows_device_layer();
