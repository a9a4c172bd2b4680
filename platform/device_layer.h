// The device layer that qusk is written against: open a device path of the form
// \\.\NAME, send it control requests, and the few process services the tool needs.
//
// A backend implements DeviceLayer; qusk's entry point installs one before anything is
// opened (the Linux SCSI backend, or the simulated lab). Errors are kept as the process's
// last error number, as the tool's logic expects.
#pragma once

#include <cstddef>
#include <cstdint>

// Control codes.
constexpr uint32_t IOCTL_SCSI_PASS_THROUGH_DIRECT = 0x4D014;
constexpr uint32_t IOCTL_SCSI_GET_INQUIRY_DATA = 0x4100C;
constexpr uint32_t IOCTL_SCSI_GET_CAPABILITIES = 0x41010;
constexpr uint32_t IOCTL_SCSI_GET_ADDRESS = 0x41018;
constexpr uint32_t IOCTL_SCSI_RESCAN_BUS = 0x4101C;

using DeviceHandle = intptr_t;

class DeviceLayer {
  public:
    virtual ~DeviceLayer() = default;

    // Opens `path` for reading and writing. On failure returns false with the error
    // number in `error`.
    virtual bool open(const char* path, DeviceHandle* handle, int* error) = 0;

    // Sends a control request: `in` holds `in_size` bytes of input, `out` receives at most
    // `out_size` bytes (the two may be the same buffer). On success returns true with the
    // count of bytes written to `out` in `returned`; on failure false with `error`.
    virtual bool control(DeviceHandle handle, uint32_t code, const void* in, uint32_t in_size,
                         void* out, uint32_t out_size, uint32_t* returned, int* error) = 0;

    // Closes a handle that `open` gave; later requests on it fail with EBADF. False with
    // EBADF for a handle that is not open.
    virtual bool close(DeviceHandle handle, int* error) = 0;
};

// The backend every device_* call goes to. Installed once per process.
void install_device_layer(DeviceLayer* layer);

// Open, control and close through the installed backend; on failure they set the last error.
bool device_open(const char* path, DeviceHandle* handle);
bool device_control(DeviceHandle handle, uint32_t code, const void* in, uint32_t in_size, void* out,
                    uint32_t out_size, uint32_t* returned);

bool device_close(DeviceHandle handle);

// The devices that the last inquiry data left out because they did not fit its buffer (0
// when every device is listed). device_control sets it to 0 before each
// IOCTL_SCSI_GET_INQUIRY_DATA; the backend's layout of the inquiry data sets the count.
unsigned inquiry_data_left_out();
void set_inquiry_data_left_out(unsigned count);

// The number of the last failure of a device_* call.
int last_error();
void set_last_error(int error);

// The system's text for an error number, at most `size` - 1 characters. False when the
// number has no text or its text does not fit.
bool system_message(int error, char* text, size_t size);

// Looks an environment variable up, ignoring the case of its name. Returns the value's
// length when it fits in `size` (with its terminator), the size needed when it does not,
// and 0 when the variable is not set.
uint32_t get_environment(const char* name, char* value, uint32_t size);

// Milliseconds of a monotonic clock, 32 bits, wrapping.
uint32_t tick_count();

// Pauses for `ms` milliseconds.
void pause_ms(uint32_t ms);
