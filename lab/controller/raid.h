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

struct RaidLevel {
    uint8_t level;
    RaidLayout layout;
};
inline constexpr RaidLevel RAID_LEVELS[] = {
    {0, RaidLayout::striped}, {1, RaidLayout::mirrored}, {3, RaidLayout::parity},
    {5, RaidLayout::parity},  {6, RaidLayout::mirrored}, {7, RaidLayout::striped},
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

// The sectors of a command that each member device takes in one span row, gathered per device.
struct MemberShares {
    struct Share {
        unsigned channel, target;
        uint32_t secs;
    };
    Share share[CTL_MAX_MEMBERS * CTL_MAX_SPANS];
    size_t count = 0;
    void add(unsigned channel, unsigned target, uint64_t secs);
};
// The members' shares of `count` sectors from `offset` within span row `span`. Mirrored: a
// read goes to the first member that takes part, a write to every one. Striped and parity:
// the sectors go round the members one by one from member offset mod n; a parity write also
// writes ceil(count / (n - 1)) parity sectors, continuing round. A member takes part when its
// device is online, in a write also when it is being rebuilt; the share of one that takes no
// part is lost.
void spread_sectors(const ControllerModel& model, const SystemDrive& drive, unsigned span,
                    uint64_t offset, uint64_t count, bool write, MemberShares* shares);
// The member device that holds block `offset` of span row `span`: a mirror's first member that
// takes part, else member offset mod n. False when none does.
bool block_holder(const ControllerModel& model, const SystemDrive& drive, unsigned span,
                  uint64_t offset, bool write, unsigned* channel, unsigned* target);
