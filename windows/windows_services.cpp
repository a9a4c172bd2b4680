// The Windows process services over the system's calls.
#include "windows_services.h"

#include <algorithm>
#include <cstring>

bool windows_system_message(const WindowsCalls& calls, int error, char* text, size_t size,
                            int* failure) {
    // The system takes a 32-bit size. A plain cast would turn a size of 0x100000050 into 80; the
    // clamp asks for 0xFFFFFFFF instead.
    const uint32_t asked = uint32_t(std::min<size_t>(size, UINT32_MAX));
    uint32_t length =
        calls.format_message(WIN_FORMAT_MESSAGE_FROM_SYSTEM | WIN_FORMAT_MESSAGE_IGNORE_INSERTS,
                             uint32_t(error), 0, text, asked);
    // The length leaves out the terminator, so a good one is below `asked`: at most 79 for 80.
    if (length == 0 || length >= asked) {
        *failure = int(calls.get_last_error());
        return false;
    }
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) --length;
    // "Not ready." with its CR and LF has length 12; the loop brings it to 10, and the terminator
    // goes to text[10].
    text[length] = '\0';
    return true;
}

uint32_t windows_get_environment(const WindowsCalls& calls, const char* name, char* value,
                                 uint32_t size) {
    const uint32_t result = calls.get_environment_variable(name, value, size);
    // With a size of 0 there is no room even for the terminator, so `value` is not touched.
    if (result == 0 && size > 0) value[0] = '\0';
    return result;
}

uint32_t windows_tick_count(const WindowsCalls& calls) {
    return calls.get_tick_count();
}

void windows_pause_ms(const WindowsCalls& calls, uint32_t ms) {
    calls.sleep(ms);
}
