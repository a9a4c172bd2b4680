// One device's line of the listing (and its second line with --long), or its object in the
// listing's JSON document: both written from the same fields.
#pragma once

#include "device_answers.h"
#include "known_names.h"

#include <string>
#include <vector>

// What the listing shows of a device, each as its line shows it.
struct DeviceFields {
    Address address;
    unsigned type = 0;     // the peripheral device type
    std::string type_name; // lsscsi's short name of it
    std::string vendor;    // the INQUIRY strings as device_text shows them, blank-padded
    std::string product;
    std::string revision;
    std::string size; // "6.44GB", or "-"
    std::vector<std::string> names;
    bool claimed = false;
    uint8_t header[8] = {}; // the first 8 bytes of the INQUIRY data
};

// The device's fields: its address, type, INQUIRY strings, size, every name in `known` that
// names it and then its `nodes` (on Linux its /dev nodes).
DeviceFields device_fields(const ListedDevice& d, const std::vector<KnownName>& known,
                           const std::vector<std::string>& nodes);

// Prints the device's line to standard output (and with `long_form` its second line); with
// `names_only` its address and the names alone, one blank between each.
void print_device(const DeviceFields& f, bool long_form, bool names_only);

// Prints the listing as one JSON document (docs/json.md): the adapters in the order of their
// devices, each with its devices (with `long_form` also claimed and the inquiry header).
void print_devices_json(const std::vector<DeviceFields>& devices, bool long_form);
