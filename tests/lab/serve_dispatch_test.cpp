// qusklab serve's dispatch: the units of the default lab, and a ring's command handed to the
// lab's session with the direction its CDB gives, answered as qusk's pass-through is.
#include "child_process.h"
#include "serve/serve_dispatch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

using ByteList = std::vector<uint8_t>;

struct Served {
    TempDir dir;
    LabSession session{dir.path() + "/lab"};
    std::vector<ServedUnit> units;
    Served() {
        int error = 0;
        EXPECT_TRUE(session.start_run(&error));
        units = served_units(session.run()->lab);
        EXPECT_FALSE(open_served_units(session, units));
    }
    DeviceAnswer send(size_t unit, const ByteList& cdb, ByteList& data, DataDirection* direction) {
        DeviceAnswer answer;
        *direction =
            served_unit_command(session, units[unit], {1, Bytes(cdb), MutableBytes(data)}, &answer);
        return answer;
    }
};

TEST(ServeDispatch, TheDefaultLabsUnitsAndTheirSizes) {
    Served s;
    ASSERT_EQ(s.units.size(), 4u);
    const struct {
        DeviceAddress address;
        bool system_drive;
        bool tape;
        const char* name;
        uint64_t bytes;
    } want[] = {
        {{0, 0, 0, 0}, true, false, "qusklab-0-0-0-0", 3ull * 4194304 * 512}, // RAID 5 over 4
        {{0, 0, 1, 0}, true, false, "qusklab-0-0-1-0", 4194304ull * 512},     // RAID 1 over 2
        {{1, 0, 0, 0}, false, false, "qusklab-1-0-0-0", 2097152ull * 512},
        {{1, 0, 5, 0}, false, true, "qusklab-1-0-5-0", 0}, // no READ CAPACITY of a tape
    };
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(s.units[i].address, want[i].address) << i;
        EXPECT_EQ(s.units[i].system_drive, want[i].system_drive) << i;
        EXPECT_EQ(s.units[i].tape, want[i].tape) << i;
        EXPECT_EQ(s.units[i].name, want[i].name) << i;
        EXPECT_EQ(s.units[i].bytes, want[i].bytes) << i;
        DeviceAddress back;
        EXPECT_TRUE(parse_served_unit_name(want[i].name, &back));
        EXPECT_EQ(back, want[i].address);
    }
    DeviceAddress none;
    for (const char* name : {"qusklab-0-0-0", "qusklab-0-0-0-0x", "qusklab-00-0-0-0", "lab0"})
        EXPECT_FALSE(parse_served_unit_name(name, &none)) << name;
}

// Each command's direction from its CDB: the lab refuses a data phase the wrong way round, so
// a command that works shows its direction was right.
TEST(ServeDispatch, CommandsAnsweredWithTheDirectionTheirCdbGives) {
    Served s;
    const ByteList block = [] {
        ByteList b(512);
        for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 7);
        return b;
    }();
    const struct {
        const char* what;
        size_t unit;
        ByteList cdb;
        ByteList data;
        DataDirection direction;
        uint32_t moved;
    } cases[] = {
        {"INQUIRY", 0, {0x12, 0, 0, 0, 36, 0}, ByteList(36), DataDirection::in, 36},
        {"WRITE(10) of drive 1",
         1,
         {0x2A, 0, 0, 0, 0, 9, 0, 0, 1, 0},
         block,
         DataDirection::out,
         512},
        {"READ(10) of drive 1",
         1,
         {0x28, 0, 0, 0, 0, 9, 0, 0, 1, 0},
         ByteList(512),
         DataDirection::in,
         512},
        {"20h enq",
         0,
         {0x20, 0, 0x05, 0, 0, 0, 0, 0, 100, 0},
         ByteList(100),
         DataDirection::in,
         100},
        {"20h wrcod (out)",
         0,
         {0x20, 0, 0x49, 0, 0, 0, 0, 0, 72, 0},
         ByteList(72),
         DataDirection::out,
         72},
        {"21h WRITE(10) to 1:0 (out)",
         1,
         {0x21, 0, 0x2A, 0x10, 0, 0, 0, 0, 1, 0},
         block,
         DataDirection::out,
         512},
        {"WRITE(10) of the plain disk",
         2,
         {0x2A, 0, 0, 0, 0, 1, 0, 0, 1, 0},
         block,
         DataDirection::out,
         512},
        {"TEST UNIT READY", 2, {0, 0, 0, 0, 0, 0}, {}, DataDirection::none, 0},
        {"INQUIRY of the tape", 3, {0x12, 0, 0, 0, 36, 0}, ByteList(36), DataDirection::in, 36},
        {"REWIND of the tape", 3, {0x01, 0, 0, 0, 0, 0}, {}, DataDirection::none, 0},
    };
    for (const auto& c : cases) {
        ByteList data = c.data;
        DataDirection direction;
        const DeviceAnswer a = s.send(c.unit, c.cdb, data, &direction);
        EXPECT_EQ(a.status, SCSI_GOOD) << c.what;
        EXPECT_EQ(direction, c.direction) << c.what;
        EXPECT_EQ(a.moved, c.moved) << c.what;
        if (std::string(c.what) == "INQUIRY") {
            EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 32), "QLAB    SYSTEM DRIVE 0  ");
        }
        if (std::string(c.what) == "INQUIRY of the tape") {
            EXPECT_EQ(data[0], 0x01); // sequential access
            EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 32), "QLAB    VIRTUAL TAPE    ");
        }
        if (std::string(c.what) == "READ(10) of drive 1") {
            EXPECT_EQ(data, block);
        }
    }
}

// A refusal comes back with the lab's sense; a failed request as HARDWARE ERROR.
TEST(ServeDispatch, SenseOfARefusalAndOfAFailedRequest) {
    Served s;
    ByteList data(512);
    DataDirection direction;
    const DeviceAnswer past =
        s.send(2, {0x28, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 0}, data, &direction);
    EXPECT_EQ(past.status, SCSI_CHECK_CONDITION);
    ASSERT_GE(past.sense_length, 14u);
    EXPECT_EQ(past.sense[2], SENSE_KEY_ILLEGAL_REQUEST);
    EXPECT_EQ(past.sense[12], ASC_LBA_OUT_OF_RANGE);
    ServedUnit gone = s.units[2];
    gone.handle = 0x7FFF; // no such handle in the session: the request fails (EBADF)
    DeviceAnswer failed;
    const ByteList tur = {0, 0, 0, 0, 0, 0};
    served_unit_command(s.session, gone, {1, Bytes(tur), MutableBytes()}, &failed);
    EXPECT_EQ(failed.status, SCSI_CHECK_CONDITION);
    EXPECT_EQ(failed.sense[2], SENSE_KEY_HARDWARE_ERROR);
    EXPECT_EQ(failed.sense[12], ASC_INTERNAL_TARGET_FAILURE);
}

// A pending fault that the serve's start meets (its opens of the adapters, its READ CAPACITY
// of each disk and drive) ends it with a message that names where, and the reason.
TEST(ServeDispatch, AFaultMetAtTheStartIsSaidWithWhere) {
    Served s;
    Fault open;
    open.kind = Fault::Kind::open;
    open.path = "\\\\.\\scsi1:"; // compared ignoring case
    open.error = EACCES;
    ASSERT_FALSE(s.session.add_fault(open));
    LabError failure = open_served_units(s.session, s.units);
    EXPECT_EQ(failure.error, EACCES);
    EXPECT_EQ(failure.message,
              std::string("qusklab: cannot open the lab's adapter (\\\\.\\SCSI1:): ") +
                  std::strerror(EACCES));

    ASSERT_FALSE(s.session.clear_faults());
    Fault fail;
    fail.kind = Fault::Kind::device;
    fail.device = Fault::DeviceFault::fail;
    fail.adapter = 1;
    fail.error = EIO;
    ASSERT_FALSE(s.session.add_fault(fail));
    failure = open_served_units(s.session, s.units);
    EXPECT_EQ(failure.error, EIO);
    EXPECT_EQ(failure.message,
              std::string("qusklab: the lab's device 1:0:0:0 does not answer READ CAPACITY: ") +
                  std::strerror(EIO));
}

} // namespace
