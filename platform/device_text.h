// A device's strings on a terminal: the one rule by which every program of the kit prints
// what a device says of itself (INQUIRY's vendor, product and revision).
#pragma once

#include "bytes.h"

#include <string>

// The text of a device string, `bytes` up to the first zero byte (all of them when none is
// zero), each byte outside 20h to 7Eh shown as '?': one character for each byte, so fixed
// columns stay fixed, and no device sends control characters or escape sequences to the
// terminal through the kit.
std::string device_text(Bytes bytes);
inline std::string device_text(const std::string& bytes) {
    return device_text(Bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}
