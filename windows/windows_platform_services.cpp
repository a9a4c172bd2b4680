// The device layer's process services on Windows: the Windows services (windows_services.h)
// over the running system's calls. Built on Windows only; a POSIX build has its own
// (platform/posix_services.cpp).
#include "device_layer.h"
#include "windows_services.h"

bool system_message(int error, char* text, size_t size, int* failure) {
    return windows_system_message(system_windows_calls(), error, text, size, failure);
}

uint32_t get_environment(const char* name, char* value, uint32_t size) {
    return windows_get_environment(system_windows_calls(), name, value, size);
}

uint32_t tick_count() {
    return windows_tick_count(system_windows_calls());
}

void pause_ms(uint32_t ms) {
    windows_pause_ms(system_windows_calls(), ms);
}
