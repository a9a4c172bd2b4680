// The adapter's inquiry table, printed from buffers built field by field; a device that
// does not open, reported with the backend's account of it.
#include "capture.h"
#include "qusk.h"
#include "record.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

const std::string heading = "InquiryData\n"
                            "Bus TID LUN Claimed String                       Inquiry Header\n"
                            "--- --- --- ------- ---------------------------- "
                            "-----------------------\n";

// One SCSI_INQUIRY_DATA record at `off`: its address, claimed flag, chain and the start
// of its standard inquiry data.
void inquiry_record(Record& r, size_t off, unsigned target, unsigned lun, bool claimed,
                    uint32_t next, unsigned type, const std::string& text) {
    r.u8(off + 0, 0).u8(off + 1, target).u8(off + 2, lun).u8(off + 3, claimed ? 1 : 0);
    r.le32(off + 4, 36).le32(off + 8, next);
    r.u8(off + 12, type).u8(off + 14, 2).u8(off + 15, 2).u8(off + 16, 31);
    r.text(off + 20, text);
}

std::string table(const Record& r) {
    return capture([&](FILE* f) { print_inquiry_table(f, r.view()); });
}

TEST(InquiryTable, WalksEveryBusByItsOffsets) {
    Record r(INQUIRY_BUFFER_SIZE);
    r.u8(0, 3);                          // NumberOfBuses
    r.u8(4, 2).u8(5, 7).le32(8, 100);    // bus 0: two devices at 100
    r.u8(12, 0).u8(13, 7).le32(16, 0);   // bus 1: none
    r.u8(20, 1).u8(21, 7).le32(24, 300); // bus 2: one device at 300
    inquiry_record(r, 100, 0x00, 0, true, 200, 0x00, "QLAB    SYSTEM DRIVE 0  1.00");
    inquiry_record(r, 200, 0x0e, 3, false, 0, 0x01, "QLAB    VIRTUAL TAPE    1.00");
    inquiry_record(r, 300, 0x05, 7, true, 0, 0x03, "AB"); // text ends at a zero byte
    EXPECT_EQ(table(r), heading + " 0    0  0     Y    QLAB    SYSTEM DRIVE 0  1.00 "
                                  "00 00 02 02 1F 00 00 00 \n"
                                  " 0    e  3     N    QLAB    VIRTUAL TAPE    1.00 "
                                  "01 00 02 02 1F 00 00 00 \n"
                                  " 2    5  7     Y    AB 03 00 02 02 1F 00 00 00 \n"
                                  "\n");
}

TEST(InquiryTable, ShowsTheBusIndexAndAtMost28Characters) {
    Record r(INQUIRY_BUFFER_SIZE);
    r.u8(0, 2).le32(4 + 8 + 4, 40); // bus 1 only
    inquiry_record(r, 40, 0x1f, 0, false, 0, 0x00, "");
    r.u8(40, 9);                  // PathId is not what the table shows
    r.fill(40 + 12 + 8, 40, 'x'); // 40 text bytes without a zero
    EXPECT_EQ(table(r), heading + " 1   1f  0     N    " + std::string(28, 'x') +
                            " 00 00 02 02 1F 00 00 00 \n\n");
}

TEST(InquiryTable, NoBusesPrintsTheHeadingOnly) {
    Record r(INQUIRY_BUFFER_SIZE);
    EXPECT_EQ(table(r), heading + "\n");
}

TEST(InquiryTable, NeverReadsPastTheBufferOrLoops) {
    // More buses than the buffer can describe, and bus 0's record would end past it.
    Record r(INQUIRY_BUFFER_SIZE);
    r.u8(0, 255).le32(8, 2040);
    EXPECT_EQ(table(r), heading + "\n");

    // A chain that points back at its own record is walked once.
    Record loop(INQUIRY_BUFFER_SIZE);
    loop.u8(0, 2).le32(16, 64);
    inquiry_record(loop, 64, 1, 0, true, 64, 0, "LOOP");
    EXPECT_EQ(table(loop), heading + " 1    1  0     Y    LOOP 00 00 02 02 1F 00 00 00 \n\n");
}

// A backend whose every open fails with EIO and an account of its own.
class FailingLayer : public DeviceLayer {
  public:
    bool open(const char*, DeviceHandle*, int* error) override {
        set_last_detail("the host reported DID_BUS_BUSY");
        *error = EIO;
        return false;
    }
    bool control(DeviceHandle, uint32_t, const void*, uint32_t, void*, uint32_t, uint32_t*,
                 int* error) override {
        *error = EIO;
        return false;
    }
    bool close(DeviceHandle, int* error) override {
        *error = EBADF;
        return false;
    }
};

// With -v the backend's account comes before qusk's report of the failure; without, only
// the report.
TEST(OpenDevice, AFailureShowsTheBackendsAccountWithVerbose) {
    const std::string report =
        "Error 5, Error opening 1000. (\\\\.\\SCSI1:) \n" + std::string(std::strerror(EIO)) + "\n";
    for (const bool verbose : {true, false}) {
        SCOPED_TRACE(verbose);
        const ChildResult r = run_in_child([verbose] {
            dup2(STDOUT_FILENO, STDERR_FILENO);
            static FailingLayer layer;
            install_device_layer(&layer);
            RunSettings settings;
            settings.verbose = verbose;
            show_backend_detail(verbose);
            open_device(settings, "1000");
        });
        EXPECT_EQ(r.status, (SYSTEM_ERROR_OFFSET + EIO) & 0xff);
        EXPECT_EQ(r.out, verbose ? "Opening SCSI1:, Bus number=0, SCSI Target ID=0, LUN=0\n"
                                   "qusk: the host reported DID_BUS_BUSY\n" +
                                       report
                                 : report);
    }
}

} // namespace
