// The dispatch to the installed backend, and the error state each layer keeps.
#include "device_layer.h"

#include <cerrno>
#include <cstring>

namespace {

DeviceLayer* installed = nullptr;

// A call's failure, kept by the layer it went to.
bool failed(int error) {
    // Needs an installed layer; each caller has returned before this when there is none.
    installed->set_last_error(error);
    return false;
}

} // namespace

void install_device_layer(DeviceLayer* layer) {
    installed = layer;
}

DeviceLayer* installed_device_layer() {
    return installed;
}

bool device_open(const char* path, DeviceHandle* handle) {
    if (installed == nullptr) return false;
    installed->clear_last_detail();
    // Stands when the backend fails without giving a number of its own.
    int error = ENODEV;
    // failed runs only when open returned false, and itself returns false. A success therefore
    // leaves the last error number as it was, so it means something only after a failure.
    return installed->open(path, handle, &error) || failed(error);
}

bool device_control(DeviceHandle handle, uint32_t code, const void* in, uint32_t in_size, void* out,
                    uint32_t out_size, uint32_t* returned) {
    *returned = 0;
    if (installed == nullptr) return false;
    installed->clear_last_detail();
    // Reset before the request, so one that fails early does not show the count of an earlier one.
    if (code == IOCTL_SCSI_GET_INQUIRY_DATA) installed->set_inquiry_data_left_out(0);
    int error = ENODEV;
    return installed->control(handle, code, in, in_size, out, out_size, returned, &error) ||
           failed(error);
}

bool device_close(DeviceHandle handle) {
    if (installed == nullptr) return false;
    installed->clear_last_detail();
    int error = ENODEV;
    return installed->close(handle, &error) || failed(error);
}

void device_release() {
    if (installed != nullptr) installed->release();
}

int last_error() {
    // With no layer there is nowhere to keep an error, so the number is given here instead.
    return installed != nullptr ? installed->last_error() : ENODEV;
}

std::string last_detail() {
    return installed != nullptr ? installed->last_detail() : std::string();
}

unsigned inquiry_data_left_out() {
    return installed != nullptr ? installed->inquiry_data_left_out() : 0;
}
