// The device path grammar every backend answers to: \\.\SCSIn:, \\.\PHYSICALDRIVEn and
// \\.\Tapen, n decimal without a leading zero, the names in any case.
#include "device_path.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(DevicePath, PathsGiveTheirKindAndNumber) {
    struct Case {
        const char* path;
        DevicePathKind kind;
        uint64_t number;
    };
    const Case cases[] = {
        {"\\\\.\\SCSI0:", DevicePathKind::adapter, 0},
        {"\\\\.\\scsi12:", DevicePathKind::adapter, 12},
        {"\\\\.\\ScSi7:", DevicePathKind::adapter, 7},
        {"\\\\.\\PHYSICALDRIVE3", DevicePathKind::disk, 3},
        {"\\\\.\\physicaldrive0", DevicePathKind::disk, 0},
        {"\\\\.\\PhysicalDrive4294967295", DevicePathKind::disk, 4294967295u},
        {"\\\\.\\Tape1", DevicePathKind::tape, 1},
        {"\\\\.\\TAPE0", DevicePathKind::tape, 0},
        {"\\\\.\\tape10", DevicePathKind::tape, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const DevicePath p = parse_device_path(c.path);
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_EQ(p.number, c.number);
    }
}

TEST(DevicePath, AnythingElseIsOfKindNone) {
    const char* const cases[] = {
        "\\\\.\\SCSI01:",                   // a leading zero
        "\\\\.\\PHYSICALDRIVE00",           //
        "\\\\.\\Tape007",                   //
        "\\\\.\\SCSI0",                     // SCSI without its colon
        "\\\\.\\SCSI0::",                   //
        "\\\\.\\SCSI0:x",                   //
        "\\\\.\\PHYSICALDRIVE3:",           // a colon where none belongs
        "\\\\.\\Tape1:",                    //
        "\\\\.\\SCSI:",                     // no digits
        "\\\\.\\PHYSICALDRIVE",             //
        "\\\\.\\Tape",                      //
        "\\\\.\\SCSIx:",                    // not digits
        "\\\\.\\PHYSICALDRIVE-1",           //
        "\\\\.\\PHYSICALDRIVE+1",           //
        "\\\\.\\Tape1a",                    //
        "\\\\.\\Tape 1",                    //
        "\\\\.\\C:",                        // a drive letter
        "\\\\.\\",                          // the prefix alone
        "SCSI0:",                           // no prefix
        "PHYSICALDRIVE0",                   //
        "//./Tape0",                        //
        "\\\\?\\PHYSICALDRIVE0",            //
        "",                                 //
        "\\\\.\\PHYSICALDRIVE4294967296",   // above UINT32_MAX
        "\\\\.\\SCSI99999999999999999999:", //
        "\\\\.\\Tape18446744073709551617",  //
    };
    for (const char* path : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(parse_device_path(path).kind, DevicePathKind::none);
    }
    EXPECT_EQ(parse_device_path(nullptr).kind, DevicePathKind::none);
}

} // namespace
