// The names qusk knows a device by that open a device of their own: physical drives, drive
// letters and tapes, each opened and asked its address.
#pragma once

#include "device_answers.h"

#include <string>
#include <vector>

// A name qusk knows a device by, found by opening it.
struct KnownName {
    Address address;
    std::string name;
};

// The names that open a device of their own: physical drives and tapes, each walked from 0
// to the first that does not open, and the drive letters c: to z:, each tried.
std::vector<KnownName> find_names();
