// One device's line of the listing (and its second line with --long).
#pragma once

#include "device_answers.h"
#include "known_names.h"

#include <vector>

// Prints the device's line to standard output: its address, type, INQUIRY strings, size and
// every name in `known` (and on Linux its nodes) that names it.
void print_device(const ListedDevice& d, const std::vector<KnownName>& known, bool on_linux,
                  bool long_form);
