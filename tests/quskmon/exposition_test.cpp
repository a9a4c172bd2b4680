// quskmon's readers and exposition: a worked model against hand-written lines, and the
// records of a controller read into that model.
#include "exposition.h"
#include "record.h"
#include "records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Gives the exposition as one string, so that a test can compare it whole. write_exposition writes
// to a FILE*, so it gets a memory stream; building the string from the stream's own size keeps a
// stray zero byte from cutting the result short.
std::string exposition(const std::vector<ControllerHealth>& controllers) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    write_exposition(out, controllers);
    // open_memstream brings text and size up to date only on a flush or close, so the stream is
    // closed before either is read.
    std::fclose(out);
    std::string result(text, size);
    // The stream's buffer outlives fclose and belongs to the caller; result already holds its own
    // copy.
    std::free(text);
    return result;
}

// Controller 0: system drive 0, RAID 5 over 4 members, critical, 12582912 blocks; the disk at
// 0:1 dead with 3 hard errors, 4194304 blocks; its rebuild running with 3145728 of the drive's
// 12582912 blocks left (0.75 done); the enclosure at 0:6 with two fans (the second
// malfunctioning), one power supply and a temperature byte of 5Ah (80 F: 26.6667 C).
// Controller 3: not up.
std::vector<ControllerHealth> worked_model() {
    ControllerHealth c;
    c.adapter = 0;
    c.up = true;
    // The high byte is the major number and the low byte the minor in two digits: 05h and 08h are
    // expected as version "5.08".
    c.firmware = 0x0508;
    // The rebuild's own numbers name a system drive but no device. The channel and target labels
    // of the progress series come from these fields, here 0 and 1.
    c.rebuild_device_known = true;
    c.rebuild_channel = 0;
    c.rebuild_target = 1;
    // State 04h is expected as critical, and 12582912 blocks of 512 bytes as 6442450944 bytes. The
    // member devices have no series in the expected text; only their number, 4, does.
    c.drives.push_back({.number = 0,
                        .state = 0x04,
                        .level = 5,
                        .members = 4,
                        .blocks = 12582912,
                        .member_devices = {{0, 0}, {0, 1}, {0, 2}, {0, 3}}});
    // State 00h is a real state, dead, and not a missing value. The size is expected as 4194304 x
    // 512 = 2147483648 bytes.
    c.devices.push_back({.channel = 0,
                         .target = 1,
                         .type = 0x00,
                         .state = 0x00,
                         .blocks = 4194304,
                         .parity = 0,
                         .soft = 0,
                         .hard = 3,
                         .misc = 0});
    // The enclosure as a device: state 03h is expected as online. No blocks are given, so the
    // expected text has no size series for it, but it still has its six state series and four
    // error counters, all of these at 0.
    c.devices.push_back({.channel = 0, .target = 6, .type = 0x03, .state = 0x03});
    // The ratio is the part done, not the part left: (12582912 - 3145728) / 12582912 = 9437184 /
    // 12582912 = 0.75.
    c.rebuild = {.running = true, .drive = 0, .blocks = 12582912, .left = 3145728};
    // The temperature byte is the Fahrenheit reading plus 10: 5Ah is 90, so 80 F, and (80 - 32) x
    // 5 / 9 = 26.6667 C. The slots are filled in but are not part of the expected text.
    c.enclosures.push_back({.channel = 0,
                            .target = 6,
                            .fans = {0x00, 0x01},
                            .power_supplies = {0x00},
                            .temperatures = {0x5a},
                            .slots = {0, 1}});
    // up is left at its default, which has to mean not up for the expected 0. The reason in why
    // shows nowhere in the text.
    ControllerHealth down;
    down.adapter = 3;
    down.why = "enq: status 02h";
    return {c, down};
}

// Fixes the exact text, including the order of families, labels and series. A family's HELP and
// TYPE lines come once, ahead of the series of all its controllers, so controller 3's quskmon_up
// stands before controller 0's firmware. A state is one series per possible value with a single 1
// among them: critical for the drive, dead for the device at 0:1.
TEST(Exposition, WorkedModel) {
    const std::string c0 = "controller=\"0\"";
    const std::string expected =
        "# HELP quskmon_up 1 when the controller answered, else 0.\n"
        "# TYPE quskmon_up gauge\n"
        "quskmon_up{controller=\"0\"} 1\n"
        "quskmon_up{controller=\"3\"} 0\n"
        "# HELP quskmon_firmware_info The controller's firmware version (always 1).\n"
        "# TYPE quskmon_firmware_info gauge\n"
        "quskmon_firmware_info{controller=\"0\",version=\"5.08\"} 1\n"
        "# HELP quskmon_system_drive_state 1 for the state the system drive is in (online, "
        "critical, offline, unknown), else 0.\n"
        "# TYPE quskmon_system_drive_state gauge\n"
        "quskmon_system_drive_state{controller=\"0\",drive=\"0\",level=\"5\",state=\"online\"} 0\n"
        "quskmon_system_drive_state{controller=\"0\",drive=\"0\",level=\"5\",state=\"critical\"} "
        "1\n"
        "quskmon_system_drive_state{controller=\"0\",drive=\"0\",level=\"5\",state=\"offline\"} 0\n"
        "quskmon_system_drive_state{controller=\"0\",drive=\"0\",level=\"5\",state=\"unknown\"} 0\n"
        "# HELP quskmon_system_drive_size_bytes The system drive's usable size.\n"
        "# TYPE quskmon_system_drive_size_bytes gauge\n"
        "quskmon_system_drive_size_bytes{controller=\"0\",drive=\"0\"} 6442450944\n"
        "# HELP quskmon_system_drive_members The system drive's member devices.\n"
        "# TYPE quskmon_system_drive_members gauge\n"
        "quskmon_system_drive_members{controller=\"0\",drive=\"0\"} 4\n"
        "# HELP quskmon_device_state 1 for the state the device is in (dead, rebuild, online, "
        "standby, offline, unknown), else 0.\n"
        "# TYPE quskmon_device_state gauge\n"
        "quskmon_device_state{controller=\"0\",channel=\"0\",target=\"1\",state=\"dead\"} 1\n"
        "quskmon_device_state{controller=\"0\",channel=\"0\",target=\"1\",state=\"rebuild\"} 0\n"
        "quskmon_device_state{controller=\"0\",channel=\"0\",target=\"1\",state=\"online\"} 0\n"
        "quskmon_device_state{controller=\"0\",channel=\"0\",target=\"1\",state=\"standby\"} 0\n"
        "quskmon_device_state{controller=\"0\",channel=\"0\",target=\"1\",state=\"offline\"} 0\n"
        "quskmon_device_state{controller=\"0\",channel=\"0\",target=\"1\",state=\"unknown\"} 0\n"
        "quskmon_device_state{controller=\"0\",channel=\"0\",target=\"6\",state=\"dead\"} 0\n"
        "quskmon_device_state{controller=\"0\",channel=\"0\",target=\"6\",state=\"rebuild\"} 0\n"
        "quskmon_device_state{controller=\"0\",channel=\"0\",target=\"6\",state=\"online\"} 1\n"
        "quskmon_device_state{controller=\"0\",channel=\"0\",target=\"6\",state=\"standby\"} 0\n"
        "quskmon_device_state{controller=\"0\",channel=\"0\",target=\"6\",state=\"offline\"} 0\n"
        "quskmon_device_state{controller=\"0\",channel=\"0\",target=\"6\",state=\"unknown\"} 0\n"
        "# HELP quskmon_device_size_bytes The device's size.\n"
        "# TYPE quskmon_device_size_bytes gauge\n"
        "quskmon_device_size_bytes{controller=\"0\",channel=\"0\",target=\"1\"} 2147483648\n"
        "# HELP quskmon_device_errors_total The device's errors of each kind (parity, soft, "
        "hard, misc); the controller stops each at 255.\n"
        "# TYPE quskmon_device_errors_total counter\n"
        "quskmon_device_errors_total{controller=\"0\",channel=\"0\",target=\"1\",kind=\"parity\"} "
        "0\n"
        "quskmon_device_errors_total{controller=\"0\",channel=\"0\",target=\"1\",kind=\"soft\"} 0\n"
        "quskmon_device_errors_total{controller=\"0\",channel=\"0\",target=\"1\",kind=\"hard\"} 3\n"
        "quskmon_device_errors_total{controller=\"0\",channel=\"0\",target=\"1\",kind=\"misc\"} 0\n"
        "quskmon_device_errors_total{controller=\"0\",channel=\"0\",target=\"6\",kind=\"parity\"} "
        "0\n"
        "quskmon_device_errors_total{controller=\"0\",channel=\"0\",target=\"6\",kind=\"soft\"} 0\n"
        "quskmon_device_errors_total{controller=\"0\",channel=\"0\",target=\"6\",kind=\"hard\"} 0\n"
        "quskmon_device_errors_total{controller=\"0\",channel=\"0\",target=\"6\",kind=\"misc\"} 0\n"
        "# HELP quskmon_rebuild_running 1 while a rebuild runs, else 0.\n"
        "# TYPE quskmon_rebuild_running gauge\n"
        "quskmon_rebuild_running{controller=\"0\"} 1\n"
        "# HELP quskmon_rebuild_progress_ratio The part of the running rebuild done, 0 to 1.\n"
        "# TYPE quskmon_rebuild_progress_ratio gauge\n"
        "quskmon_rebuild_progress_ratio{controller=\"0\",drive=\"0\",channel=\"0\",target=\"1\"} "
        "0.75\n"
        "# HELP quskmon_check_running 1 while a consistency check runs, else 0.\n"
        "# TYPE quskmon_check_running gauge\n"
        "quskmon_check_running{controller=\"0\"} 0\n"
        "# HELP quskmon_enclosure_fan_status The enclosure's fan status: 0 operational, 1 "
        "malfunctioning, 2 not installed, 128 unknown.\n"
        "# TYPE quskmon_enclosure_fan_status gauge\n"
        "quskmon_enclosure_fan_status{controller=\"0\",channel=\"0\",target=\"6\",fan=\"0\"} 0\n"
        "quskmon_enclosure_fan_status{controller=\"0\",channel=\"0\",target=\"6\",fan=\"1\"} 1\n"
        "# HELP quskmon_enclosure_power_supply_status The enclosure's power supply status: 0 "
        "operational and on, 1 operational and off, 16 malfunctioning and on, 17 malfunctioning "
        "and off, 32 not present, 33 present, 128 unknown.\n"
        "# TYPE quskmon_enclosure_power_supply_status gauge\n"
        "quskmon_enclosure_power_supply_status{controller=\"0\",channel=\"0\",target=\"6\","
        "power_supply=\"0\"} 0\n"
        "# HELP quskmon_enclosure_temperature_celsius The enclosure's temperature sensor.\n"
        "# TYPE quskmon_enclosure_temperature_celsius gauge\n"
        "quskmon_enclosure_temperature_celsius{controller=\"0\",channel=\"0\",target=\"6\","
        "sensor=\"0\"} 26.6667\n";
    EXPECT_EQ(exposition(worked_model()), expected);
}

// A controller that did not answer gives its quskmon_up series alone: no family of the
// others, not even their HELP lines.
TEST(Exposition, ControllerNotUpGivesUpZeroAlone) {
    ControllerHealth down;
    down.adapter = 2;
    // A reason with backslashes and colons, none of which may turn up in the output.
    down.why = "\\\\.\\SCSI2: does not open: No such file or directory";
    // The comparison is of the whole text, so a HELP line of a family without series would fail
    // it.
    EXPECT_EQ(exposition({down}), "# HELP quskmon_up 1 when the controller answered, else 0.\n"
                                  "# TYPE quskmon_up gauge\n"
                                  "quskmon_up{controller=\"2\"} 0\n");
}

// The records the controller returns, built field by field at their offsets, read into the
// model: the full configuration's drive entry (at 8 + 4) and device entries (at 3372, 12
// bytes each), ENQ's fw_ver (40), stby_rbld (42) and rbld_state (53), the error table's four
// counters per position, rbstat's three numbers, and the enclosure's counts and status.
TEST(Records, ReadIntoTheModel) {
    // One model is filled by three readers in turn. The configuration is read before the error
    // table because the counters are checked on the device entries that the configuration
    // produced.
    ControllerHealth c;
    // The temporary Record lives until the end of this statement, long enough for the reader to
    // use its view.
    read_enquiry(Record(ENQ_SIZE).le16(40, 0x0508).u8(42, 0x01).u8(53, 0x01).view(), &c);
    EXPECT_EQ(c.firmware, 0x0508u);
    EXPECT_TRUE(c.rebuild_device_known);
    EXPECT_EQ(c.rebuild_channel, 0u);
    EXPECT_EQ(c.rebuild_target, 1u);

    // Drive 0: critical, RAID 5 with the write-back bit, 4 members, member 0 with 1 span of
    // 4194304 blocks: 3 x 4194304 usable; the members' first spans (52 bytes a member record,
    // its spans from its byte 4) on 0:0, 2:5, 0:3 and 1:15. Devices: 0:1 dead (state 00h),
    // 1:15 online.
    Record full(FULL_CONFIG_6_SIZE);
    // Byte 13 holds the level in its low bits: 85h without the 80h bit is 5. The block count is at
    // byte 8 of member 0's first span, so at 16 + 4 + 8 = 28. RAID 5 gives one member's worth to
    // parity, hence (4 - 1) x 4194304 = 12582912.
    full.u8(8, 1).u8(12, 0x04).u8(13, 0x85).u8(14, 4).u8(16, 1).le32(16 + 4 + 8, 4194304);
    // A span starts with its channel, then its target. Bytes not set stay zero, which gives member
    // 0 its 0:0 and member 2 its channel 0. Members 1 to 3 have no span count set, yet their
    // devices are expected.
    full.u8(16 + 52 * 1 + 4, 2).u8(16 + 52 * 1 + 5, 5).u8(16 + 52 * 2 + 5, 3);
    full.u8(16 + 52 * 3 + 4, 1).u8(16 + 52 * 3 + 5, 15);
    // Device entries are indexed by channel x 16 + target: 0:1 is entry 1, and 1:15 is entry 16 +
    // 15 = 31. A 1 in an entry's first byte marks it as present, its state is at byte 3 and its
    // blocks at byte 8.
    full.u8(3372 + 12 * 1, 1).u8(3372 + 12 * 1 + 3, 0x00).le32(3372 + 12 * 1 + 8, 4194304);
    full.u8(3372 + 12 * 31, 1).u8(3372 + 12 * 31 + 1, 0x00).u8(3372 + 12 * 31 + 3, 0x03);
    read_full_config(full.view(), 6, &c);
    // Sizes are asserted, not just expected, because the lines below index into the vectors.
    ASSERT_EQ(c.drives.size(), 1u);
    EXPECT_EQ(c.drives[0].state, 0x04u);
    EXPECT_EQ(c.drives[0].level, 5u);
    EXPECT_EQ(c.drives[0].members, 4u);
    EXPECT_EQ(c.drives[0].blocks, 12582912u);
    ASSERT_EQ(c.drives[0].member_devices.size(), 4u);
    const unsigned members[4][2] = {{0, 0}, {2, 5}, {0, 3}, {1, 15}};
    for (size_t m = 0; m < 4; ++m) {
        EXPECT_EQ(c.drives[0].member_devices[m].channel, members[m][0]) << m;
        EXPECT_EQ(c.drives[0].member_devices[m].target, members[m][1]) << m;
    }
    // Only the two marked entries become devices; the zero entries between them are skipped,
    // although state 00h alone would read as dead.
    ASSERT_EQ(c.devices.size(), 2u);
    EXPECT_EQ(c.devices[0].channel, 0u);
    EXPECT_EQ(c.devices[0].target, 1u);
    EXPECT_EQ(c.devices[0].state, 0x00u);
    EXPECT_EQ(c.devices[0].blocks, 4194304u);
    EXPECT_EQ(c.devices[1].channel, 1u);
    EXPECT_EQ(c.devices[1].target, 15u);
    EXPECT_EQ(c.devices[1].state, 0x03u);

    // The error table uses the same positions, 1 and 31, with 4 bytes each: soft errors at byte 1
    // and hard errors at byte 2. So 4 x 1 + 2 = 6 is the hard count of 0:1, and 4 x 31 + 1 = 125
    // the soft count of 1:15.
    read_errors(Record(ERRORS_6_SIZE).u8(4 * 1 + 2, 3).u8(4 * 31 + 1, 7).view(), 6, &c);
    EXPECT_EQ(c.devices[0].hard, 3u);
    EXPECT_EQ(c.devices[1].soft, 7u);

    // Three little-endian 32-bit numbers: the drive at 0, its blocks at 4, the blocks left at 8.
    const OperationHealth op =
        read_operation(Record(OPERATION_SIZE).le32(0, 2).le32(4, 12582912).le32(8, 3145728).view());
    EXPECT_TRUE(op.running);
    EXPECT_EQ(op.drive, 2u);
    EXPECT_EQ(op.blocks, 12582912u);
    EXPECT_EQ(op.left, 3145728u);
    // A record of zeros means that nothing runs, even though 0 is also a valid drive number.
    EXPECT_FALSE(read_operation(Record(OPERATION_SIZE).view()).running);

    // 2 fans, 2 power supplies, 6 slots, 1 sensor: the status's bytes 0-1, 2-3, then the
    // slots' IDs (4 to 9), the door lock and speaker (10, 11), the temperature at 12.
    EnclosureHealth e;
    // The counts set the status layout, as each group starts where the one before it ends:
    // supplies at 2, slots at 2 + 2 = 4, lock and speaker at 4 + 6 = 10, the sensor at 12. A
    // changed count moves every later offset.
    const Record config = Record(SAFTE_CONFIG_SIZE).u8(0, 2).u8(1, 2).u8(2, 6).u8(4, 1);
    Record status(15);
    status.u8(1, 0x01).u8(3, 0x11).u8(12, 0x5a);
    // The IDs do not simply count up: 9 and 5 at the end show that they are read from the bytes
    // and kept in slot order.
    status.u8(4, 0).u8(5, 1).u8(6, 2).u8(7, 3).u8(8, 9).u8(9, 5); // the slots' IDs
    read_enclosure(config.view(), status.view(), &e);
    EXPECT_EQ(e.fans, (std::vector<unsigned>{0x00, 0x01}));
    EXPECT_EQ(e.power_supplies, (std::vector<unsigned>{0x00, 0x11}));
    // The model keeps the raw byte; the conversion to Celsius shows only in the exposition.
    EXPECT_EQ(e.temperatures, (std::vector<unsigned>{0x5a}));
    EXPECT_EQ(e.slots, (std::vector<unsigned>{0, 1, 2, 3, 9, 5}));
}

} // namespace
