// The lab controller's firmware reached by the built qusk, run as a process against a fresh
// lab: a controller-parameters write with and without -recalc, startdev, the pass-through
// builders to the enclosure, a disk and an empty position, the statistics of a run, and
// qusklab reset.
#include "child_process.h"
#include "lab_runs.h"
#include "text.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

unsigned byte_at(const std::string& bytes, size_t i) {
    return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x100;
}

uint32_t le32_at(const std::string& bytes, size_t i) {
    return byte_at(bytes, i) | byte_at(bytes, i + 1) << 8 | byte_at(bytes, i + 2) << 16 |
           uint32_t(byte_at(bytes, i + 3)) << 24;
}

// qusk's report of a CHECK CONDITION with 14 sense bytes.
std::string sense_report(const std::string& sense) {
    std::string s = "Scsi status: 02H     Sense data (if any):\n"
                    "------SK---------------------------ASC-ASCQ\n";
    for (size_t i = 0; i < sense.size(); ++i) s += format("%02X ", byte_at(sense, i));
    return s + "\n\n";
}

const std::string INVALID_PARAMETER = bytes_of("70 00 05 00 00 00 00 18 00 00 00 00 26 00");
const std::string NO_SELECTION = bytes_of("70 00 02 00 00 00 00 18 00 00 00 00 05 00");

class FirmwareRun : public LabRuns {
  protected:
    // A run that ends with `status`, nothing on standard error when it is 0.
    ProcessResult run(const std::vector<std::string>& args, int status) {
        ProcessResult r = qusk(args);
        EXPECT_EQ(r.status, status) << r.err;
        if (status == 0) {
            EXPECT_EQ(r.err, "");
        }
        return r;
    }
    std::string last_trace_line() {
        const std::string t = qusklab({"trace"}).out;
        const size_t end = t.rfind('\n');
        const size_t begin = t.rfind('\n', end == 0 ? 0 : end - 1);
        return t.substr(begin == std::string::npos ? 0 : begin + 1, end - begin - 1);
    }
};

TEST_F(FirmwareRun, Config2WriteWithAndWithoutRecalc) {
    const std::string stored = run({"0000", "-vu", "rdcfg2"}, 0).out;
    ASSERT_EQ(stored.size(), 64u);
    std::string changed = stored;
    changed[8] = char(0x40); // phy.rc_rate: the checksum word at 62-63 no longer fits
    dir.write("cfg2.bin", changed);

    ProcessResult r = run({"0000", "-vu", "wrcfg2", "-b", "cfg2.bin"}, 2);
    EXPECT_EQ(r.err, sense_report(INVALID_PARAMETER));
    EXPECT_EQ(dir.read("sense.dat"), INVALID_PARAMETER);
    EXPECT_EQ(run({"0000", "-vu", "rdcfg2"}, 0).out, stored);

    run({"0000", "-vu", "wrcfg2", "-b", "cfg2.bin", "-recalc"}, 0);
    EXPECT_EQ(last_trace_line(),
              "dev=0:0:0:0 dir=out len=64 moved=64 status=00 cdb=20 00 3c 00 00 00 00 00 40 00");
    unsigned sum = 0;
    for (size_t i = 0; i < 62; i += 2) sum += byte_at(changed, i) | byte_at(changed, i + 1) << 8;
    changed[62] = char(sum & 0xff);
    changed[63] = char(sum >> 8 & 0xff);
    EXPECT_EQ(run({"0000", "-vu", "rdcfg2"}, 0).out, changed);
}

TEST_F(FirmwareRun, StartdevKillsADevice) {
    run({"0000", "-vu", "startdev", "0", "1", "0"}, 0);
    EXPECT_EQ(last_trace_line(),
              "dev=0:0:0:0 dir=none len=0 moved=0 status=00 cdb=20 00 10 00 01 00 00 00 00 00");
    // the P_D_E entry: present, disk, configured, dead, death 20h (ST_DEV_01), 4194304 blocks
    EXPECT_EQ(run({"0000", "-vu", "getdevst", "0", "1"}, 0).out,
              bytes_of("01 00 01 00 20 00 00 00 00 00 40 00"));
    const std::string show = qusklab({"show"}).out;
    EXPECT_NE(show.find("\nController of adapter 0\n"), std::string::npos) << show;
    EXPECT_NE(show.find("  device 0:1 type=00 cfgstat=01 state=DEAD(00) death=20 "),
              std::string::npos)
        << show;
    EXPECT_NE(show.find("  drive 0 RAID 5 write-through state=CRITICAL(04) "), std::string::npos)
        << show;
    EXPECT_NE(show.find("  drive 1 RAID 1 write-through state=ONLINE(03) "), std::string::npos);
}

TEST_F(FirmwareRun, PassThroughBuilders) {
    // -ptinq 0 6: the enclosure processor's 64 bytes
    ProcessResult r = run({"0000", "-ptinq", "0", "6"}, 0);
    ASSERT_EQ(r.out.size(), 64u);
    EXPECT_EQ(byte_at(r.out, 0), 0x03u);
    EXPECT_EQ(r.out.substr(8, 28), "QLAB    SAF-TE ENCLOSURE1.00");
    EXPECT_EQ(r.out.substr(44, 10), "SAF-TE1.00");

    // -pttur 0 9: nobody at 0:9
    r = run({"0000", "-pttur", "0", "9"}, 2);
    EXPECT_EQ(r.err, sense_report(NO_SELECTION));
    EXPECT_EQ(last_trace_line(),
              "dev=0:0:0:0 dir=none len=0 moved=0 status=02 cdb=21 00 00 09 00 00 00 00 00 00");

    // -ptrb 0 6 1 NN: the enclosure status, 15 bytes of the NN asked
    const std::string status = bytes_of("00 00 00 00 00 01 02 03 04 05 80 00 5A 00 00");
    EXPECT_EQ(run({"0000", "-ptrb", "0", "6", "1", "0x40"}, 0).out, status);

    // -ptwb 0 6 3: power supply 0 off, then the status shows it
    dir.write("ps.bin", bytes_of("14 00 00"));
    run({"0000", "-ptwb", "0", "6", "3", "-b", "ps.bin"}, 0);
    std::string off = status;
    off[2] = char(0x01);
    EXPECT_EQ(run({"0000", "-ptrb", "0", "6", "1", "15"}, 0).out, off);

    // -ptreadcap 0 1: a disk of 4194304 blocks
    EXPECT_EQ(run({"0000", "-ptreadcap", "0", "1"}, 0).out, bytes_of("00 3F FF FF 00 00 02 00"));
}

TEST_F(FirmwareRun, StatisticsOutlastTheRunAndResetRemovesTheFirmwareFiles) {
    ASSERT_EQ(run({"0000", "-r", "0", "8"}, 0).out.size(), 4096u);
    ASSERT_EQ(run({"0010", "-r", "0", "2", "-n", "3"}, 0).out.size(), 3 * 1024u);
    const std::string sds = run({"0000", "-vu", "getsdstats"}, 0).out;
    ASSERT_EQ(sds.size(), 288u);
    EXPECT_EQ(le32_at(sds, 32), 1u);     // drive 0: reads
    EXPECT_EQ(le32_at(sds, 36), 8u);     // read_secs
    EXPECT_EQ(le32_at(sds, 64), 3u);     // drive 1: reads
    EXPECT_EQ(le32_at(sds, 68), 6u);     // read_secs
    EXPECT_EQ(le32_at(sds, 64 + 8), 0u); // writes

    // A consistency check of drive 0, done at the next command (its members hold no data),
    // leaves its result in controller-0.check.
    run({"0000", "-vu", "chkasync"}, 0);
    // Drive 1 (RAID 1) holds data in two stripe units, 0 and 100; rebuilt at one unit a
    // command, 1:1 is still being rebuilt after two more commands.
    run({"0010", "-w", "0", "1", "-p", "A"}, 0);
    run({"0010", "-w", "12800", "1", "-p", "A"}, 0);
    run({"0000", "-vu", "startdev", "1", "1", "0"}, 0);
    run({"0000", "-vu", "rebuildctrl", "1", "1", "1"}, 0);
    dir.write("ps.bin", bytes_of("14 01 00"));
    run({"0000", "-ptwb", "0", "6", "3", "-b", "ps.bin"}, 0);
    run({"0000", "-pttur", "0", "2"}, 0);
    EXPECT_TRUE(dir.exists("lab/controller-0.rebuild"));
    EXPECT_TRUE(dir.exists("lab/controller-0.check"));
    EXPECT_TRUE(dir.exists("lab/controller-0/model"));
    EXPECT_TRUE(dir.exists("lab/disks/0-c0-t6.saf"));
    EXPECT_TRUE(dir.exists("lab/disks/0-c0-t2.img"));
    dir.write("lab/disks/keep.txt", "not the lab's");

    ASSERT_EQ(qusklab({"reset"}).status, 0);
    EXPECT_FALSE(dir.exists("lab/controller-0.rebuild"));
    EXPECT_FALSE(dir.exists("lab/controller-0.check"));
    EXPECT_FALSE(dir.exists("lab/controller-0"));
    EXPECT_FALSE(dir.exists("lab/disks/0-c0-t6.saf"));
    EXPECT_FALSE(dir.exists("lab/disks/0-c0-t2.img"));
    EXPECT_TRUE(dir.exists("lab/disks/keep.txt"));
    EXPECT_EQ(le32_at(run({"0000", "-vu", "getsdstats"}, 0).out, 32), 0u);
}

} // namespace

// A configuration that puts a disk (or a part of one) in two places is refused whichever
// command brings it, and the configuration stays: the full configuration (rdfull, 4468 bytes)
// holds drive d's entry at 12 + 420 d, its member j's span 0 at 20 + 420 d + 52 j (channel,
// target, first block +4, blocks +8).
TEST_F(FirmwareRun, AConfigurationWithADiskInTwoPlacesIsRefused) {
    std::string full = run({"0000", "-vu", "rdfull"}, 0).out;
    ASSERT_EQ(full.size(), 4468u);
    // drive 0 alone, so that 1:0 and 1:1 are free for addfull
    std::string alone = full;
    alone[8] = 1;
    // addfull's record: drive 1's entry as drive 0, both members on 1:0
    std::string add(4468, '\0');
    add[8] = 1;
    std::copy(full.begin() + 432, full.begin() + 852, add.begin() + 12);
    std::copy(full.begin() + 4332, full.begin() + 4396, add.begin() + 4332); // CONFIG2
    add[12 + 4 + 52 + 5] = 0;
    struct Case {
        const char* what;
        const char* command;
        std::string before; // written first with wrfull, when not empty
        std::string record;
    };
    std::vector<Case> cases = {
        {"wrfull: drive 0's member 1 on 0:0, its member 0's disk", "wrfull", "", full},
        {"wrfull: drive 1's member 0 on 0:0, a disk of drive 0", "wrfull", "", full},
        {"addfull: a RAID 1 over 1:0 twice", "addfull", alone, add},
    };
    cases[0].record[20 + 52 + 1] = 0;
    cases[1].record[20 + 420] = 0;
    cases[1].record[20 + 420 + 1] = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.before.empty()) {
            dir.write("before.bin", c.before);
            run({"0000", "-vu", "wrfull", "-b", "before.bin"}, 0);
        }
        const std::string stored = run({"0000", "-vu", "rdfull"}, 0).out;
        dir.write("config.bin", c.record);
        const ProcessResult r = run({"0000", "-vu", c.command, "-b", "config.bin"}, 2);
        EXPECT_EQ(r.err, sense_report(INVALID_PARAMETER));
        EXPECT_EQ(run({"0000", "-vu", "rdfull"}, 0).out, stored);
        run({"0000", "-vu", "wrfull", "-b", "config.bin"}, 2);
        dir.write("before.bin", full);
        run({"0000", "-vu", "wrfull", "-b", "before.bin"}, 0); // the default drives again
    }
}
