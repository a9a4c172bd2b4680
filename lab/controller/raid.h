// RAID geometry: the levels the controller knows, one table, and what each layout makes of
// its members: the blocks a drive holds, the state its members' states give it, the members
// a read or write reaches and the member that holds a block.
#pragma once

#include "controller/model.h"

#include <cstdint>

enum class RaidLayout {
    striped,  // data across the members, no redundancy
    mirrored, // every member holds all the data
    parity,   // data across all members but one's worth, which holds the parity
};

// How the blocks lie on the members, in the forms of Linux md (drive_data.h).
enum class RaidForm {
    raid0,  // md raid0: stripe units round the members
    raid10, // md raid10, two near copies: each stripe unit on two members side by side (over
            // two members, md raid1)
    raid4,  // md raid4: stripe units round all members but the last, which holds the parity
    raid5,  // md raid5, left-symmetric: the parity rotates from the last member down, the
            // data follows it round
    linear, // md linear: the members one after the other
};

// A level's drive has `min_members` to `max_members` members: a stripe or a mirror of two at
// least, parity beside two data members at least, RAID 6 (striped mirrors) over three at least,
// RAID 7 (the members one after the other) over one.
struct RaidLevel {
    uint8_t level;
    RaidLayout layout;
    RaidForm form;
    uint8_t min_members, max_members;
};
inline constexpr RaidLevel RAID_LEVELS[] = {
    {0, RaidLayout::striped, RaidForm::raid0, 2, CTL_MAX_MEMBERS},
    {1, RaidLayout::mirrored, RaidForm::raid10, 2, CTL_MAX_MEMBERS},
    {3, RaidLayout::parity, RaidForm::raid4, 3, CTL_MAX_MEMBERS},
    {5, RaidLayout::parity, RaidForm::raid5, 3, CTL_MAX_MEMBERS},
    {6, RaidLayout::mirrored, RaidForm::raid10, 3, CTL_MAX_MEMBERS},
    {7, RaidLayout::striped, RaidForm::linear, 1, CTL_MAX_MEMBERS},
};

// The level's row of the table; nullptr for a level the controller does not know.
const RaidLevel* raid_level(unsigned level);
bool known_raid_level(unsigned level);
// Whether a member's data can be rebuilt from the others (mirrored and parity layouts).
bool redundant_level(unsigned level);

// The usable blocks of span row `span` of a drive: member 0's span of B blocks gives B x n
// striped, B x n / 2 mirrored, B x (n - 1) with parity, over n members; 0 for a level the
// controller does not know or a drive without members.
uint64_t span_row_blocks(const SystemDrive& drive, unsigned span);
// A drive's usable size in blocks, its span rows' together; at most 0xFFFFFFFE.
uint32_t usable_blocks(const SystemDrive& drive);

// A drive's state from its members: a member is down when a device of its spans is not online
// (a device being rebuilt included). Striped drives go offline with one member down; parity
// drives are critical with one and offline with more; mirrored drives are critical until
// every member is down. A level the controller does not know keeps the state it was given.
uint8_t drive_state(const ControllerModel& model, const SystemDrive& drive);
// After the state of the device at channel:target changed: the drives it belongs to take the
// state their members give them.
void update_drive_states(ControllerModel& model, unsigned channel, unsigned target);
