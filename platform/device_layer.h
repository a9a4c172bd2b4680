// The device layer that qusk is written against: open a device path of the form
// \\.\NAME, send it control requests, and the few process services the tool needs.
//
// A backend implements DeviceLayer; a program's entry point installs one before anything is
// opened (the Linux SCSI backend, iSCSI or the simulated lab). Each layer object keeps what
// its last failure left: the error number, the backend's account of it, and the count of
// devices its last inquiry data left out; the program reads them there and prints them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

// Control codes.
constexpr uint32_t IOCTL_SCSI_PASS_THROUGH_DIRECT = 0x4D014;
constexpr uint32_t IOCTL_SCSI_GET_INQUIRY_DATA = 0x4100C;
constexpr uint32_t IOCTL_SCSI_GET_CAPABILITIES = 0x41010;
constexpr uint32_t IOCTL_SCSI_GET_ADDRESS = 0x41018;
constexpr uint32_t IOCTL_SCSI_RESCAN_BUS = 0x4101C;

using DeviceHandle = intptr_t;

// Where a layer says what it has to say while a request runs (a notice, the message of a
// failure that has words beyond its number), and the name of the program that says it: a
// line is "PROGRAM: ..." (the lab's "PROGRAM lab: ..."), in the order it happens, so before
// anything the program prints about the request's end.
struct NoticeSink {
    FILE* out = stderr;
    const char* program = "qusk";
};

class DeviceLayer {
  public:
    virtual ~DeviceLayer() = default;

    // The program gives its sink before it installs the layer (qusk's, stderr, by default).
    void set_notices(NoticeSink sink) { notices_ = sink; }
    const NoticeSink& notices() const { return notices_; }

    // The number of the last failure of a device_* call on this layer.
    int last_error() const { return last_error_; }
    void set_last_error(int error) { last_error_ = error; }

    // The backend's account of its last failure beyond the error number, one line without
    // the program's name (the Linux backend: the host and driver status); empty when it has
    // none. Each device_* call starts it afresh; the program shows it when asked to (qusk -v).
    const std::string& last_detail() const { return last_detail_; }
    void clear_last_detail() { last_detail_.clear(); }

    // The devices that the last inquiry data left out because they did not fit its buffer (0
    // when every device is listed). device_control sets it to 0 before each
    // IOCTL_SCSI_GET_INQUIRY_DATA; the backend sets the count its layout gave.
    unsigned inquiry_data_left_out() const { return left_out_; }
    void set_inquiry_data_left_out(unsigned count) { left_out_ = count; }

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

    // The program is done with the backend for a while, with nothing of it open (quskmon's
    // watch between its refreshes). A backend that holds something for a whole run lets it
    // go, and the next open takes it again: the lab ends its run and gives back its lock, so
    // other programs can use the lab meanwhile. The others hold nothing between opens.
    virtual void release() {}

  protected:
    void set_last_detail(std::string detail) { last_detail_ = std::move(detail); }

  private:
    NoticeSink notices_;
    int last_error_ = 0;
    std::string last_detail_;
    unsigned left_out_ = 0; // of the last inquiry data
};

// The backend every device_* call goes to. Installed once per process.
void install_device_layer(DeviceLayer* layer);
DeviceLayer* installed_device_layer();

// Open, control and close through the installed backend; on failure they set its last error
// (ENODEV when none is installed).
bool device_open(const char* path, DeviceHandle* handle);
bool device_control(DeviceHandle handle, uint32_t code, const void* in, uint32_t in_size, void* out,
                    uint32_t out_size, uint32_t* returned);

bool device_close(DeviceHandle handle);
// The installed backend let go of until the next open (DeviceLayer::release).
void device_release();

// The installed backend's last error number (ENODEV when none is installed), its account
// of it, and the devices its last inquiry data left out: the layer's own, above.
int last_error();
std::string last_detail();
unsigned inquiry_data_left_out();

// The system's text for an error number, at most `size` - 1 characters. False when the
// number has no text (EINVAL in `failure`) or its text does not fit (ERANGE).
bool system_message(int error, char* text, size_t size, int* failure);

// Looks an environment variable up, ignoring the case of its name. Returns the value's
// length when it fits in `size` (with its terminator), the size needed when it does not,
// and 0 when the variable is not set.
uint32_t get_environment(const char* name, char* value, uint32_t size);

// Milliseconds of a monotonic clock, 32 bits, wrapping.
uint32_t tick_count();

// Pauses for `ms` milliseconds.
void pause_ms(uint32_t ms);
