// The Windows device layer: each call of the interface is one call of the system's.
#include "windows_layer.h"

#include <utility>

namespace {

// DeviceHandle carries the system's HANDLE as it is, so this cast and the one in open must stay
// exact inverses.
WinHandle to_handle(DeviceHandle handle) {
    return reinterpret_cast<WinHandle>(handle);
}

class WindowsLayer final : public DeviceLayer {
  public:
    explicit WindowsLayer(WindowsCalls calls) : calls_(std::move(calls)) {}

    // On failure `*handle` is left as it was and the error number goes to `*error`; on success
    // `*error` is not written, so it means something only after a false return.
    bool open(const char* path, DeviceHandle* handle, int* error) override {
        const WinHandle h = calls_.create_file(path, DEVICE_ACCESS, DEVICE_SHARING,
                                               DEVICE_DISPOSITION, DEVICE_FLAGS);
        if (h == win_invalid_handle()) return failed(error);
        *handle = reinterpret_cast<DeviceHandle>(h);
        return true;
    }

    bool control(DeviceHandle handle, uint32_t code, const void* in, uint32_t in_size, void* out,
                 uint32_t out_size, uint32_t* returned, int* error) override {
        // DeviceIoControl takes its input through a pointer to non-const data; it only reads
        // it.
        *returned = 0;
        if (!calls_.device_io_control(to_handle(handle), code, const_cast<void*>(in), in_size, out,
                                      out_size, returned))
            return failed(error);
        return true;
    }

    bool close(DeviceHandle handle, int* error) override {
        // The || runs failed() only when the close did not succeed, and failed() returns false, so
        // the whole expression is false in that case.
        return calls_.close_handle(to_handle(handle)) || failed(error);
    }

  private:
    // Must be the first call after the one that failed, since another system call may replace the
    // thread's last error.
    bool failed(int* error) const {
        *error = int(calls_.get_last_error());
        return false;
    }

    WindowsCalls calls_;
};

} // namespace

std::unique_ptr<DeviceLayer> make_windows_layer(WindowsCalls calls) {
    return std::make_unique<WindowsLayer>(std::move(calls));
}

#ifdef _WIN32
DeviceLayer* windows_device_layer() {
    // Built on the first call and kept until the program ends, with its own copy of the table. The
    // caller gets a borrowed pointer and must not delete it.
    static const std::unique_ptr<DeviceLayer> layer = make_windows_layer(system_windows_calls());
    return layer.get();
}
#endif
