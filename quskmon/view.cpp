// quskmon --watch's view of one controller.
#include "view.h"

#include "state_names.h"

#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace {

constexpr unsigned BAR_WIDTH = 30;
constexpr unsigned MEMBER_CELL = 12; // "C:T STATE" at its longest
constexpr unsigned SLOT_CELL = 14;   // "S C:T STATE"
constexpr uint64_t MB = 1024 * 1024;

// The SAF-TE status bytes' names; a byte outside the table is shown in hexadecimal.
constexpr StateName FAN_STATES[] = {
    {0x00, "operational"}, {0x01, "malfunctioning"}, {0x02, "not installed"}, {0x80, "unknown"}};
constexpr StateName POWER_SUPPLY_STATES[] = {{0x00, "operational and on"},
                                             {0x01, "operational and off"},
                                             {0x10, "malfunctioning and on"},
                                             {0x11, "malfunctioning and off"},
                                             {0x20, "not present"},
                                             {0x21, "present"},
                                             {0x80, "unknown"}};

// The attribute makes the compiler check each call's arguments against `fmt`, which must be a
// literal for that. The result is cut at 255 characters, so texts of no fixed length, such as a
// controller's `why` and product in view_lines, are joined on with + and not passed through here.
[[gnu::format(printf, 1, 2)]] std::string format(const char* fmt, ...) {
    char text[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

template <size_t N>
std::string status_text(const StateName (&states)[N], unsigned code) {
    // known_state goes first, so state_name is asked only for codes in the table; a code of 5 that
    // the table lacks gives "05h".
    return known_state(states, code) ? state_name(states, code) : format("%02Xh", code);
}

// The state of the device at `p`: its name, or "absent" when the device table has none there.
const char* device_state(const ControllerHealth& c, Position p) {
    // The first entry with both the channel and the target wins.
    for (const DeviceHealth& d : c.devices)
        if (d.channel == p.channel && d.target == p.target)
            return state_name(DEVICE_STATES, d.state);
    // enclosure_lines compares with this very word to show a slot as "empty", so the two must
    // change together.
    return "absent";
}

// Cells "[TEXT]", TEXT padded to `size`, side by side after `indent` blanks, on as many lines
// of at most `width` characters as they need (one cell a line at the least).
void cell_rows(std::vector<std::string>* lines, const std::vector<std::string>& texts,
               unsigned indent, unsigned size, unsigned width) {
    std::string line;
    for (const std::string& text : texts) {
        // The size is a minimum: a longer text widens its cell and is not cut to `size`. The two
        // brackets add to it, so a member's cell of 12 takes 14 characters.
        const std::string cell = format("[%-*s]", int(size), text.c_str());
        // The 1 is the blank between two cells. With an indent of 2, cells of 14 and a width of
        // 80, five cells end at 76 and a sixth would end at 91, so it starts a new line. A line
        // still empty is never pushed, which lets a cell wider than `width` through on a line of
        // its own.
        if (!line.empty() && line.size() + 1 + cell.size() > width) {
            lines->push_back(line);
            line.clear();
        }
        line += line.empty() ? std::string(indent, ' ') + cell : " " + cell;
    }
    // The loop pushes a line only when the next cell does not fit, so the last one is left to push
    // here; no texts give no line.
    if (!line.empty()) lines->push_back(line);
}

// "H:MM:SS".
std::string duration(double seconds) {
    // Rounded up, so that time still left never shows as 0:00:00: 3725.2 seconds become 3726,
    // shown as 1:02:06. The hours are not folded into days.
    const uint64_t s = uint64_t(std::ceil(seconds));
    return format("%" PRIu64 ":%02u:%02u", s / 3600, unsigned(s / 60 % 60), unsigned(s % 60));
}

// "  [####------]  PP.P%  R blocks/s  ETA H:MM:SS": the part done, floored to the bar's
// character and the tenth of a percent, so neither shows the whole before the end.
std::string progress_line(const OperationHealth& op, OperationRate rate) {
    const double ratio = done_ratio(op);
    // The ratio has to lie between 0 and 1, or the unsigned count of dashes below would wrap. At
    // 0.9999 the product is 29.997, which fills 29 of the 30 characters.
    const unsigned filled = unsigned(std::floor(ratio * BAR_WIDTH));
    const std::string bar = std::string(filled, '#') + std::string(BAR_WIDTH - filled, '-');
    // Floored before printing, because %.1f alone would round 99.96 up to 100.0; this way it shows
    // 99.9.
    const double tenths = std::floor(ratio * 1000.0) / 10.0;
    const uint32_t left = blocks_left(op);
    std::string line = format("  [%s]  %.1f%%", bar.c_str(), tenths);
    if (rate.known)
        line += format("  %.0f blocks/s", rate.blocks_per_second);
    else
        line += "  - blocks/s";
    // A known rate can be 0, when no block was done between two refreshes; it is shown as such,
    // but there is no time to work out and the division must not be reached. With 90000 blocks
    // left at 25 a second the line ends in 1:00:00.
    if (rate.known && rate.blocks_per_second > 0)
        line += "  ETA " + duration(double(left) / rate.blocks_per_second);
    else
        line += "  ETA -";
    return line;
}

void drive_lines(std::vector<std::string>* lines, const ControllerHealth& c, unsigned width) {
    for (const DriveHealth& d : c.drives) {
        // MB is a uint64_t, which makes the quotient as wide as PRIu64 expects. A part of a
        // megabyte is dropped.
        lines->push_back(format("System drive %u: RAID %u, %s, %" PRIu64 " MB", d.number, d.level,
                                state_name(DRIVE_STATES, d.state), d.blocks * BLOCK_BYTES / MB));
        std::vector<std::string> members;
        // The state comes from the controller's device table, not from the drive, so a member
        // whose device is missing there keeps its cell and reads "absent".
        for (const Position& p : d.member_devices)
            members.push_back(format("%u:%u %s", p.channel, p.target, device_state(c, p)));
        cell_rows(lines, members, 2, MEMBER_CELL, width);
    }
}

std::string rebuild_line(const ControllerHealth& c) {
    if (!c.rebuild.running) return "Rebuild: none";
    std::string line = format("Rebuild: system drive %u", c.rebuild.drive);
    // The channel and target are shown only under this flag; without it the line stops at the
    // drive's number.
    if (c.rebuild_device_known)
        line += format(", device %u:%u", c.rebuild_channel, c.rebuild_target);
    return line;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : ", ") + w;
    return text.empty() ? "none" : text;
}

void enclosure_lines(std::vector<std::string>* lines, const ControllerHealth& c, unsigned width) {
    for (const EnclosureHealth& e : c.enclosures) {
        lines->push_back(format("Enclosure %u:%u", e.channel, e.target));
        // One vector serves the fans, the power supplies and the temperatures in turn, so it has
        // to be cleared after each line is pushed.
        std::vector<std::string> words;
        for (const unsigned f : e.fans) words.push_back(status_text(FAN_STATES, f));
        lines->push_back("  fans: " + joined(words));
        words.clear();
        for (const unsigned p : e.power_supplies)
            words.push_back(status_text(POWER_SUPPLY_STATES, p));
        lines->push_back("  power supplies: " + joined(words));
        words.clear();
        for (const unsigned t : e.temperatures) words.push_back(format("%.1f C", celsius(t)));
        lines->push_back("  temperatures: " + joined(words));
        lines->push_back("  slots:");
        std::vector<std::string> slots;
        for (size_t s = 0; s < e.slots.size(); ++s) {
            // The index is the slot's number, counted from 0, and the value held there is its
            // target on the enclosure's own channel: target 3 at index 2 of channel 0 starts its
            // cell with "2 0:3".
            const Position p{e.channel, e.slots[s]};
            const char* state = device_state(c, p);
            // The std::string makes this a comparison of text; two plain pointers would be
            // compared by address.
            slots.push_back(format("%zu %u:%u %s", s, p.channel, p.target,
                                   std::string(state) == "absent" ? "empty" : state));
        }
        cell_rows(lines, slots, 4, SLOT_CELL, width);
    }
}

} // namespace

OperationRate operation_rate(const OperationHealth& before, uint32_t before_ms,
                             const OperationHealth& now, uint32_t now_ms) {
    // Unsigned subtraction gives the right span across one wrap: from FFFFFF00h to 100h is 512 ms.
    const uint32_t ms = now_ms - before_ms; // the tick count wraps
    // Growth of the blocks left and a span of 0 are refused here because the line below subtracts
    // and divides without further checks. Equal counts pass and give a known rate of 0.
    if (!before.running || !now.running || before.drive != now.drive ||
        before.blocks != now.blocks || now.left > before.left || ms == 0)
        return {};
    // 5000 blocks fewer after 2000 ms make 2500 blocks a second.
    return {true, double(before.left - now.left) * 1000.0 / double(ms)};
}

std::vector<std::string> view_lines(const ControllerHealth& c, OperationRate rebuild,
                                    OperationRate check, const std::vector<std::string>& notes,
                                    unsigned width) {
    std::vector<std::string> lines;
    // A controller that is not up gets this one line with its reason; the drives, operations and
    // enclosures are not looked at.
    if (!c.up) {
        lines.push_back(format("Controller %u does not answer: ", c.adapter) + c.why);
    } else {
        lines.push_back(format("Controller %u", c.adapter) +
                        (c.product.empty() ? "" : ": " + c.product) + ", firmware " +
                        firmware_text(c.firmware));
        drive_lines(&lines, c, width);
        lines.push_back(rebuild_line(c));
        if (c.rebuild.running) lines.push_back(progress_line(c.rebuild, rebuild));
        lines.push_back(c.check.running ? format("Check: system drive %u", c.check.drive)
                                        : "Check: none");
        if (c.check.running) lines.push_back(progress_line(c.check, check));
        enclosure_lines(&lines, c, width);
    }
    // The notes close the view in both cases, so they are seen also when the controller does not
    // answer.
    lines.insert(lines.end(), notes.begin(), notes.end());
    return lines;
}
