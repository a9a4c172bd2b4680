// The names quskmon gives the states of a system drive and of a device: the exposition's
// `state` labels, the JSON's and the view's words.
#pragma once

#include <cstddef>

struct StateName {
    unsigned code;
    const char* name;
};

constexpr StateName DRIVE_STATES[] = {{0x03, "online"}, {0x04, "critical"}, {0xff, "offline"}};
constexpr StateName DEVICE_STATES[] = {
    {0x00, "dead"}, {0x02, "rebuild"}, {0x03, "online"}, {0x10, "standby"}, {0xff, "offline"}};

template <size_t N>
bool known_state(const StateName (&states)[N], unsigned code) {
    for (const StateName& s : states)
        if (s.code == code) return true;
    return false;
}

// The name of `code` in `states`, or "unknown" for a code outside it.
template <size_t N>
const char* state_name(const StateName (&states)[N], unsigned code) {
    for (const StateName& s : states)
        if (s.code == code) return s.name;
    return "unknown";
}
