// The device layer's process services on a POSIX system: an error number's text (strerror's),
// the environment lookup, the millisecond tick count and the pause. A Windows build has the
// system's own (windows/).
#include "device_layer.h"

#include <cerrno>
#include <cstring>
#include <strings.h>
#include <time.h>

extern char** environ;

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
