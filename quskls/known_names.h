// The names qusk knows a device by that open a device of their own: physical drives, drive
// letters and tapes, each opened and asked its address.
#pragma once

#include "device_answers.h"
#include "walks.h"

#include <string>
#include <vector>

// A name qusk knows a device by, found by opening it.
struct KnownName {
    Address address;
    std::string name;
};

// The names that open a device of their own: physical drives and tapes, each walked from 0
// to the first that does not exist (and, where `walks` says a failure ends a walk, to the
// first that does not open), and the drive letters from the walks' first to z:, each tried.
// A name that does not open, or whose device does not tell its address, names nothing.
std::vector<KnownName> find_names(const Walks& walks);
