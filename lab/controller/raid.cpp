// RAID geometry: the table of levels and what each layout does with its members.
#include "controller/raid.h"

#include <algorithm>
#include <iterator>

namespace {

// Derives from a drive's RAID level how many blocks the drive holds and which state its members
// leave it in. Each lookup goes through raid_level to the one table; layout_of answers striped for
// a level without a row and clears `known`, so a caller tests `known` before it relies on the
// layout. Nothing is kept here, and update_drive_states is the one function that writes to the
// model.
RaidLayout layout_of(const SystemDrive& d, bool* known) {
    const RaidLevel* level = raid_level(d.raid_level);
    *known = level != nullptr;
    return level != nullptr ? level->layout : RaidLayout::striped;
}

} // namespace

const RaidLevel* raid_level(unsigned level) {
    for (const RaidLevel& l : RAID_LEVELS)
        if (l.level == level) return &l;
    return nullptr;
}

bool known_raid_level(unsigned level) {
    return raid_level(level) != nullptr;
}

bool redundant_level(unsigned level) {
    const RaidLevel* l = raid_level(level);
    return l != nullptr && l->layout != RaidLayout::striped;
}

uint64_t span_row_blocks(const SystemDrive& d, unsigned span) {
    bool known = false;
    const RaidLayout layout = layout_of(d, &known);
    const uint64_t n = member_count(d);
    if (!known || n == 0) return 0;
    // In 64 bits, so the products below cannot wrap. With four members of 1000 blocks: 4000
    // striped, 2000 mirrored, 3000 with parity.
    const uint64_t blocks = d.member[0].span[span].blocks;
    switch (layout) {
    case RaidLayout::striped:
        return blocks * n;
    case RaidLayout::mirrored:
        return blocks * n / 2;
    case RaidLayout::parity:
        return blocks * (n - 1);
    }
    return 0;
}

uint32_t usable_blocks(const SystemDrive& d) {
    uint64_t total = 0;
    for (unsigned s = 0; s < span_count(d.member[0]); ++s) total += span_row_blocks(d, s);
    return uint32_t(std::min<uint64_t>(total, 0xfffffffe));
}

uint8_t drive_state(const ControllerModel& m, const SystemDrive& d) {
    unsigned down = 0;
    for (unsigned j = 0; j < member_count(d); ++j) {
        bool member_down = false;
        for (unsigned s = 0; s < span_count(d.member[j]); ++s) {
            const SpanExtent& x = d.member[j].span[s];
            // Joined over the spans, so a member with two devices down still counts once.
            member_down = member_down || device_state(m, x.channel, x.target) != PD_ONLINE;
        }
        if (member_down) ++down;
    }
    if (down == 0) return SD_ONLINE;
    bool known = false;
    const RaidLayout layout = layout_of(d, &known);
    if (!known) return d.state;
    switch (layout) {
    case RaidLayout::mirrored:
        return down < member_count(d) ? SD_CRITICAL : SD_OFFLINE;
    case RaidLayout::parity:
        return down == 1 ? SD_CRITICAL : SD_OFFLINE;
    case RaidLayout::striped:
        return SD_OFFLINE;
    }
    return d.state;
}

// Reads the device states as they stand, so a caller changes the device first.
void update_drive_states(ControllerModel& m, unsigned channel, unsigned target) {
    for (unsigned i = 0; i < drive_count(m); ++i)
        if (drive_uses(m.drives[i], channel, target))
            m.drives[i].state = drive_state(m, m.drives[i]);
}
