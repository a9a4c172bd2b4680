// The device path grammar shared by the backends.
#include "device_path.h"

#include <cstring>
#include <strings.h>

namespace {

// Splits a device path into a kind and a number. The fixed prefix is checked first, then a name,
// then digits that must run up to the tail or the end of the text. The number is stored only when
// all of this fits, so a path of kind none carries number 0.
constexpr const char* DEVICE_PREFIX = "\\\\.\\";
constexpr size_t DEVICE_PREFIX_LENGTH = 4;
constexpr uint64_t MAX_NUMBER = UINT32_MAX;

bool has_prefix(const char* text, const char* prefix) {
    return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// The number that `text` holds before `tail` (ignoring case): decimal digits without a
// leading zero, at most MAX_NUMBER.
bool name_number(const char* text, const char* tail, uint64_t* value) {
    const size_t length = std::strlen(text), tail_length = std::strlen(tail);
    // For "SCSI12:" the text here is "12:", which leaves two digits; a lone ":" is refused.
    if (length <= tail_length || strcasecmp(text + length - tail_length, tail) != 0) return false;
    const size_t digits = length - tail_length;
    if (digits > 1 && text[0] == '0') return false;
    uint64_t v = 0;
    for (size_t i = 0; i < digits; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + unsigned(text[i] - '0');
        // Tested after each digit: v is at most 2^32 - 1 before the next multiplication, so 64
        // bits cannot overflow.
        if (v > MAX_NUMBER) return false;
    }
    *value = v;
    return true;
}

} // namespace

DevicePath parse_device_path(const char* path) {
    DevicePath p;
    if (path == nullptr || std::strncmp(path, DEVICE_PREFIX, DEVICE_PREFIX_LENGTH) != 0) return p;
    const char* rest = path + DEVICE_PREFIX_LENGTH;
    if (has_prefix(rest, "SCSI") && name_number(rest + 4, ":", &p.number))
        p.kind = DevicePathKind::adapter;
    else if (has_prefix(rest, "PHYSICALDRIVE") && name_number(rest + 13, "", &p.number))
        p.kind = DevicePathKind::disk;
    else if (has_prefix(rest, "TAPE") && name_number(rest + 4, "", &p.number))
        p.kind = DevicePathKind::tape;
    return p;
}
