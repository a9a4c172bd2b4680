// The HBT[t]L port name, read and written.
#include "port_name.h"

#include "hex_digit.h"

#include <cstdio>

namespace {

// The hex digits from the start of `field`, kept to 8 bits.
unsigned hex_field(std::string_view field) {
    unsigned value = 0;
    for (const char c : field) {
        if (hex_digit(c) < 0) break;
        value = value * 16 + unsigned(hex_digit(c));
    }
    // The mask falls on the finished value, so a longer run of digits would keep its last two.
    return value & 0xff;
}

} // namespace

PortName read_port_name_fields(std::string_view text) {
    PortName p;
    if (!port_name_length(text.size())) return p;
    p.bus = hex_field(text.substr(1, 1));
    // What lies between the bus digit and the last character: one digit of four characters, two of
    // five, so 10a52 gives a5h, 165.
    p.target = hex_field(text.substr(2, text.size() - 3));
    p.lun = hex_field(text.substr(text.size() - 1, 1));
    return p;
}

bool parse_port_name(std::string_view text, PortName* name) {
    if (!port_name_length(text.size()) || text[0] < '0' || text[0] > '9') return false;
    for (const char c : text)
        if (hex_digit(c) < 0) return false;
    *name = read_port_name_fields(text);
    // Set after the copy above, which leaves the adapter 0.
    name->adapter = unsigned(text[0] - '0');
    return true;
}

std::string format_port_name(const PortName& a) {
    if (a.adapter > 9 || a.bus > 0xf || a.target > 0xff || a.lun > 0xf) return "";
    char text[8];
    // A target up to Fh takes one digit, so 1:0:14:0 is written 10e0, never 100e0.
    if (a.target > 0xf)
        std::snprintf(text, sizeof text, "%u%x%02x%x", a.adapter, a.bus, a.target, a.lun);
    else
        std::snprintf(text, sizeof text, "%u%x%x%x", a.adapter, a.bus, a.target, a.lun);
    return text;
}
