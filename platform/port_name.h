// qusk's HBT[t]L port name: the adapter's digit, then in hex the bus, the target (one digit,
// or two) and the LUN: 1000 is 1:0:0:0, 10e0 and 100e0 are 1:0:14:0, 10a52 is 1:0:165:2.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct PortName {
    unsigned adapter = 0, bus = 0, target = 0, lun = 0;
};

// Whether a name of this length is of the HBT[t]L form's length: 4 or 5 characters.
constexpr bool port_name_length(size_t length) {
    return length == 4 || length == 5;
}

// The bus, target and LUN of a name of the form's length as qusk reads them: each field
// the hex digits from its start (a field that starts with another character is 0), kept to
// 8 bits. The adapter is left 0: qusk takes the first character as it stands.
PortName read_port_name_fields(std::string_view text);

// The whole name, strictly: the form's length, a decimal adapter digit and hex digits only.
// False for anything else.
bool parse_port_name(std::string_view text, PortName* name);

// The port name of a device, as qusk reads it back; "" when the form cannot spell it (an
// adapter above 9, a bus or LUN above Fh, a target above FFh).
std::string format_port_name(const PortName& name);
