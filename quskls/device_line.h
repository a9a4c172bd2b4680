// One device's line of the listing (and its second line with --long).
#pragma once

#include "device_answers.h"
#include "known_names.h"

#include <string>
#include <vector>

// Prints the device's line to standard output: its address, type, INQUIRY strings, size, every
// name in `known` that names it and then its `nodes` (on Linux its /dev nodes); with
// `names_only` its address and the names alone, one blank between each.
void print_device(const ListedDevice& d, const std::vector<KnownName>& known,
                  const std::vector<std::string>& nodes, bool long_form, bool names_only);
