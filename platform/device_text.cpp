// A device's strings on a terminal.
#include "device_text.h"

std::string device_text(Bytes bytes) {
    std::string text;
    for (const uint8_t c : bytes) {
        if (c == 0) break;
        text += c < 0x20 || c > 0x7e ? '?' : char(c);
    }
    return text;
}
