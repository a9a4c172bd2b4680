// quskmon --watch's view: the lines of a worked controller against hand-written ones (the
// layout of docs/monitoring.md), their wrapping to a narrow width, a controller that does not
// answer, and the rate of an operation between two refreshes.
#include "view.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Controller 0: system drive 0, RAID 5 over 0:0 to 0:3, critical, its member 0:1 in rebuild,
// 3145728 of its 12582912 blocks left (0.75 done); system drive 1, RAID 1 over 1:0 and 1:1,
// online; the enclosure at 0:6 with a fan malfunctioning, a power supply byte of 33h (no
// SAF-TE name), 5Ah (80 F: 26.7 C), and six slots holding the IDs 0 to 5.
ControllerHealth worked_controller() {
    ControllerHealth c;
    c.adapter = 0;
    c.up = true;
    c.firmware = 0x0508;
    c.product = "QLAB SYSTEM DRIVE 0";
    c.drives.push_back({.number = 0,
                        .state = 0x04,
                        .level = 5,
                        .members = 4,
                        .blocks = 12582912,
                        .member_devices = {{0, 0}, {0, 1}, {0, 2}, {0, 3}}});
    c.drives.push_back({.number = 1,
                        .state = 0x03,
                        .level = 1,
                        .members = 2,
                        .blocks = 4194304,
                        .member_devices = {{1, 0}, {1, 1}}});
    for (const auto& [channel, target, state] : {std::tuple{0u, 0u, 0x03u},
                                                 {0u, 1u, 0x02u},
                                                 {0u, 2u, 0x03u},
                                                 {0u, 3u, 0x03u},
                                                 {1u, 0u, 0x03u},
                                                 {1u, 1u, 0x03u}})
        c.devices.push_back({.channel = channel, .target = target, .state = state});
    c.devices.push_back({.channel = 0, .target = 6, .type = 0x03, .state = 0x03});
    c.rebuild_device_known = true;
    c.rebuild_channel = 0;
    c.rebuild_target = 1;
    c.rebuild = {.running = true, .drive = 0, .blocks = 12582912, .left = 3145728};
    c.enclosures.push_back({.channel = 0,
                            .target = 6,
                            .fans = {0x00, 0x01},
                            .power_supplies = {0x00, 0x33},
                            .temperatures = {0x5a},
                            .slots = {0, 1, 2, 3, 4, 5}});
    return c;
}

// 6144 MB: 12582912 blocks of 512 bytes. The bar: 30 characters, 0.75 of them (22, floored)
// '#'. The ETA: 3145728 blocks left at 1048576 a second, 3 seconds. Cells: "[", the text
// padded to 12 characters (members) or 14 (slots), "]", one blank between; 4 slots fit 80
// characters after their indent of 4 (4 + 4 x 16 + 3 = 71), a fifth would not (88).
TEST(View, WorkedController) {
    const Lines expected = {
        "Controller 0: QLAB SYSTEM DRIVE 0, firmware 5.08",
        "System drive 0: RAID 5, critical, 6144 MB",
        "  [0:0 online  ] [0:1 rebuild ] [0:2 online  ] [0:3 online  ]",
        "System drive 1: RAID 1, online, 2048 MB",
        "  [1:0 online  ] [1:1 online  ]",
        "Rebuild: system drive 0, device 0:1",
        "  [######################--------]  75.0%  1048576 blocks/s  ETA 0:00:03",
        "Check: none",
        "Enclosure 0:6",
        "  fans: operational, malfunctioning",
        "  power supplies: operational and on, 33h",
        "  temperatures: 26.7 C",
        "  slots:",
        "    [0 0:0 online  ] [1 0:1 rebuild ] [2 0:2 online  ] [3 0:3 online  ]",
        "    [4 0:4 empty   ] [5 0:5 empty   ]",
        "controller 0: the enclosure at 0:7 does not answer: READ BUFFER: status 02h",
    };
    EXPECT_EQ(view_lines(worked_controller(), {true, 1048576}, {},
                         {"controller 0: the enclosure at 0:7 does not answer: READ BUFFER: "
                          "status 02h"},
                         80),
              expected);
}

// At 40 characters two member cells fit a line (2 + 2 x 14 + 1 = 31), a third would not (46);
// two slot cells a line too (4 + 2 x 16 + 1 = 37; three, 54).
TEST(View, CellsWrapToTheWidth) {
    ControllerHealth c = worked_controller();
    c.drives.resize(1);
    const Lines lines = view_lines(c, {}, {}, {}, 40);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[2], "  [0:0 online  ] [0:1 rebuild ]");
    EXPECT_EQ(lines[3], "  [0:2 online  ] [0:3 online  ]");
    EXPECT_EQ(lines[4], "Rebuild: system drive 0, device 0:1");
    const Lines slots(lines.end() - 3, lines.end());
    EXPECT_EQ(slots, (Lines{"    [0 0:0 online  ] [1 0:1 rebuild ]",
                            "    [2 0:2 online  ] [3 0:3 online  ]",
                            "    [4 0:4 empty   ] [5 0:5 empty   ]"}));
}

// One block of 12582912 left: 0.99999992 done shows 29 '#' and 99.9%, never the whole before
// the end. Without a rate, neither a rate nor an ETA. A check in progress has its bar too; a
// rebuild whose device ENQ does not name has its drive alone.
TEST(View, AnOperationIsNeverShownDoneBeforeItsEnd) {
    ControllerHealth c = worked_controller();
    c.rebuild.left = 1;
    c.rebuild_device_known = false;
    c.check = {.running = true, .drive = 1, .blocks = 4194304, .left = 4194304};
    const Lines lines = view_lines(c, {}, {true, 0}, {}, 80);
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines[5], "Rebuild: system drive 0");
    EXPECT_EQ(lines[6], "  [#############################-]  99.9%  - blocks/s  ETA -");
    EXPECT_EQ(lines[7], "Check: system drive 1");
    EXPECT_EQ(lines[8], "  [------------------------------]  0.0%  0 blocks/s  ETA -");
}

TEST(View, ControllerThatDoesNotAnswer) {
    ControllerHealth c;
    c.adapter = 3;
    c.why = "enq: status 02h, sense key 5h, additional sense 20h/00h";
    EXPECT_EQ(view_lines(c, {}, {}, {}, 80),
              (Lines{"Controller 3 does not answer: enq: status 02h, sense key 5h, additional "
                     "sense 20h/00h"}));
}

// The rate between two readings: the blocks done over the milliseconds between them, the tick
// count's wrap included; unknown across two operations or when it cannot be told.
TEST(View, OperationRate) {
    const OperationHealth before{.running = true, .drive = 0, .blocks = 1000, .left = 800};
    const struct {
        OperationHealth now;
        uint32_t before_ms, now_ms;
        bool known;
        double rate;
    } cases[] = {
        {{true, 0, 1000, 600}, 1000, 3000, true, 100.0},
        {{true, 0, 1000, 600}, 0xFFFFFC18u, 1000, true, 100.0}, // 1000 ms before the wrap
        {{true, 0, 1000, 800}, 1000, 2000, true, 0.0},          // stalled
        {{true, 1, 1000, 600}, 1000, 2000, false, 0.0},         // another drive
        {{true, 0, 2000, 600}, 1000, 2000, false, 0.0},         // another size
        {{true, 0, 1000, 900}, 1000, 2000, false, 0.0},         // begun again
        {{false, 0, 0, 0}, 1000, 2000, false, 0.0},             // ended
        {{true, 0, 1000, 600}, 1000, 1000, false, 0.0},         // no time between
    };
    for (const auto& c : cases) {
        const OperationRate r = operation_rate(before, c.before_ms, c.now, c.now_ms);
        EXPECT_EQ(r.known, c.known) << c.now.drive << " " << c.now.left << " " << c.now_ms;
        EXPECT_DOUBLE_EQ(r.blocks_per_second, c.rate);
    }
}

} // namespace
