// The process services of the device layer, and the dispatch to the installed backend.
#include "device_layer.h"

#include <cerrno>
#include <cstring>
#include <strings.h>
#include <time.h>

extern char** environ;

namespace {

DeviceLayer* installed = nullptr;

// A call's failure, kept by the layer it went to.
bool failed(int error) {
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
    int error = ENODEV;
    return installed->open(path, handle, &error) || failed(error);
}

bool device_control(DeviceHandle handle, uint32_t code, const void* in, uint32_t in_size, void* out,
                    uint32_t out_size, uint32_t* returned) {
    *returned = 0;
    if (installed == nullptr) return false;
    installed->clear_last_detail();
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

int last_error() {
    return installed != nullptr ? installed->last_error() : ENODEV;
}

std::string last_detail() {
    return installed != nullptr ? installed->last_detail() : std::string();
}

unsigned inquiry_data_left_out() {
    return installed != nullptr ? installed->inquiry_data_left_out() : 0;
}

bool system_message(int error, char* text, size_t size, int* failure) {
    // Only numbers the system knows have a text; glibc's "Unknown error N" is not one.
    char buf[256];
    const char* msg = strerror_r(error, buf, sizeof buf);
    if (msg == nullptr || std::strncmp(msg, "Unknown error", 13) == 0) {
        *failure = EINVAL;
        return false;
    }
    const size_t len = std::strlen(msg);
    if (len + 1 > size) {
        *failure = ERANGE;
        return false;
    }
    std::memcpy(text, msg, len + 1);
    return true;
}

uint32_t get_environment(const char* name, char* value, uint32_t size) {
    const size_t name_len = std::strlen(name);
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq == nullptr || size_t(eq - *e) != name_len) continue;
        if (strncasecmp(*e, name, name_len) != 0) continue;
        const char* v = eq + 1;
        const size_t len = std::strlen(v);
        if (len + 1 > size) return uint32_t(len + 1);
        std::memcpy(value, v, len + 1);
        return uint32_t(len);
    }
    if (size > 0) value[0] = '\0';
    return 0;
}

uint32_t tick_count() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

void pause_ms(uint32_t ms) {
    timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}
