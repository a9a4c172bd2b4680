// A system drive's data end to end: the built qusk writes and reads it back with its own
// verification, qusklab runs the controller's long operations and shows them, and what the
// member disks hold is read from their backing files (DIR/disks/0-cC-tT.img) at the places
// md's layouts give (md_layout.h): a member that dies and is rebuilt, a stray write that the
// consistency check finds, and the data of a lab of an earlier version.
#include "child_process.h"
#include "lab_eio.h"
#include "lab_runs.h"
#include "md_layout.h"
#include "text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Built for Wine too (QUSK_UNDER_WINE, against qusk.exe and qusklab.exe), without the cases
// that strace watches and those that take the holes of the members' sparse files as found: a
// lab under Wine finds none (Wine answers FSCTL_QUERY_ALLOCATED_RANGES with the whole file as
// data), so a check or a resync steps through every block of the members, minutes a case.
namespace {

constexpr uint64_t UNIT = md::UNIT;
constexpr uint64_t DRIVE0_BLOCKS = 3 * md::DISK_BLOCKS; // RAID 5 over four disks

// `count` blocks as qusk's -lba writes them: `pattern`, the LBA in the first four bytes.
std::string stamped(uint64_t lba, uint32_t count, char pattern) {
    std::string b(size_t(count) * 512, pattern);
    for (uint32_t k = 0; k < count; ++k)
        for (unsigned i = 0; i < 4; ++i) b[512 * k + i] = char(uint8_t((lba + k) >> (8 * i)));
    return b;
}

std::string xor_of(const std::vector<std::string>& blocks) {
    std::string x(512, '\0');
    for (const std::string& b : blocks)
        for (size_t i = 0; i < x.size(); ++i) x[i] = char(x[i] ^ b.at(i));
    return x;
}

class RaidRun : public LabRuns {
  protected:
    // A run that ends with `status`, nothing on standard error when it is 0.
    ProcessResult run(const std::vector<std::string>& args, int status) {
        ProcessResult r = qusk(args);
        EXPECT_EQ(r.status, status) << testing::PrintToString(args) << r.err;
        if (status == 0) {
            EXPECT_EQ(r.err, "") << testing::PrintToString(args);
        }
        return r;
    }
    std::string show() {
        const ProcessResult r = qusklab({"show"});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    // Block `block` of the backing file of the disk at 0:target behind the controller; zeros
    // (a hole) when the lab has not made the file yet.
    std::string member_block(unsigned target, uint64_t block) {
        return disk_block(0, target, block);
    }
    std::string disk_file(unsigned channel, unsigned target) {
        return lab + format("/disks/0-c%u-t%u.img", channel, target);
    }
    std::string disk_block(unsigned channel, unsigned target, uint64_t block) {
        const std::string path = disk_file(channel, target);
        std::string b(512, '\0');
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_TRUE(fd >= 0 || errno == ENOENT) << path;
        if (fd < 0) return b;
        EXPECT_EQ(pread(fd, b.data(), b.size(), off_t(block * 512)), 512) << path;
        ::close(fd);
        return b;
    }
    // Drive 0's block `lba` where md's RAID 5 lays it.
    std::string drive0_block(uint64_t lba) {
        const md::Placed p = md::place(md::Layout{}, lba);
        return member_block(p.copies[0].member, p.copies[0].block);
    }
#ifndef QUSK_UNDER_WINE // strace: the Linux qusk's system calls watched and killed
    // qusk ARGS under strace, which kills it (SIGKILL) at its `n`-th pwrite64: true when it
    // was killed, false when it ended first, with status 0.
    bool killed_at(unsigned n, const std::vector<std::string>& args) {
        const ProcessResult r = under_strace(
            {"-o", "/dev/null", "-e", format("inject=pwrite64:signal=SIGKILL:when=%u", n)}, args);
        EXPECT_TRUE(r.status == -1 || r.status == 0) << r.err;
        return r.status == -1;
    }
    // qusk ARGS under strace with STRACE_ARGS, on the lab.
    ProcessResult under_strace(const std::vector<std::string>& strace_args,
                               const std::vector<std::string>& args) {
        std::vector<std::string> all = strace_args;
        all.push_back(QUSK_PATH);
        all.insert(all.end(), args.begin(), args.end());
        ProcessOptions o;
        o.cwd = dir.path();
        // LeakSanitizer cannot run under ptrace.
        o.env = {{"QUSK_LAB", lab}, {"SYSTEMDRIVE", "C:"}, {"ASAN_OPTIONS", "detect_leaks=0"}};
        return run_process(STRACE_PATH, all, o);
    }
#endif
    // Pass-through writes of Z to block 3 of 0:1's unit in `count` stripes of drive 0 (0, 2,
    // 4, ...), each making its stripe inconsistent; the stripes among the first `scanned`
    // whose member row does not XOR to zero, counted from the member files.
    unsigned spoil_stripes(unsigned count, uint64_t scanned) {
        run({"0000", "-pt", "0", "1", "-w", "3", "1", "-p", "Z", "-n", std::to_string(count),
             "-inc", "256"},
            0);
        unsigned inconsistent = 0;
        for (uint64_t stripe = 0; stripe < scanned; ++stripe)
            if (xor_of(member_row(stripe * UNIT + 3)) != std::string(512, '\0')) ++inconsistent;
        return inconsistent;
    }
    // The XOR of block `block` of every member disk of a drive over `members` disks of
    // `channel`: zeros when its parity, or its mirror's two copies, agree with its data.
    std::string xor_row(unsigned channel, unsigned members, uint64_t block) {
        std::vector<std::string> row;
        for (unsigned j = 0; j < members; ++j) row.push_back(disk_block(channel, j, block));
        return xor_of(row);
    }
    std::vector<std::string> member_row(uint64_t block) {
        std::vector<std::string> row;
        for (unsigned j = 0; j < 4; ++j) row.push_back(member_block(j, block));
        return row;
    }
    // An earlier version's data file of system drive 0: sparse, the drive's size, holding
    // `blocks` stamped with `pattern` at each LBA of `at`.
    void write_old_data(const std::vector<uint64_t>& at, uint32_t blocks, char pattern) {
        const std::string path = lab + "/disks/0-0-0-0.img";
        mkdir((lab + "/disks").c_str(), 0755);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(ftruncate(fd, off_t(DRIVE0_BLOCKS * 512)), 0);
        for (const uint64_t lba : at) {
            const std::string b = stamped(lba, blocks, pattern);
            ASSERT_EQ(pwrite(fd, b.data(), b.size(), off_t(lba * 512)), ssize_t(b.size()));
        }
        ::close(fd);
    }
};

// 0:1 dies: every block written before reads back verified from the parity, the blocks
// written meanwhile go into the parity alone, and a rebuild writes 0:1's blocks from the other
// members: each is then the XOR of the others, the written ones at the places md gives.
TEST_F(RaidRun, AMemberDiesTheDriveServesFromTheParityAndARebuildRestoresIt) {
    // 8 runs of 16 stamped blocks 120 apart, across unit (128) and stripe (384) boundaries
    const std::vector<std::string> before = {"-p", "Q", "-lba", "-n", "8", "-inc", "120"};
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    run(with({"e:", "-w", "0", "16"}, before), 0);
    run({"0000", "-vu", "startdev", "0", "1", "0"}, 0);
    EXPECT_EQ(run(with({"e:", "-r", "0", "16"}, before), 0).out.size(), 8 * 16 * 512u);

    // Units 1, 5 and 9 are data on 0:1 (stripes 0, 1 and 3; stripe 2's parity is 0:1's).
    const std::vector<std::string> meanwhile = {"-p", "R", "-lba", "-n", "3", "-inc", "512"};
    run(with({"e:", "-w", "128", "16"}, meanwhile), 0);
    run(with({"e:", "-r", "128", "16"}, meanwhile), 0);
    EXPECT_EQ(member_block(1, 0), stamped(128, 1, 'Q')); // 0:1 dead: its file as it was
    EXPECT_EQ(member_block(1, 8), std::string(512, '\0'));

    // rebuildctrl 0 1 1: one unit a command
    run({"0000", "-vu", "rebuildctrl", "0", "1", "1"}, 0);
    const std::string line = "\n  rebuild: device 0:1, %llu of 4194304 blocks rebuilt\n";
    EXPECT_NE(show().find(format(line.c_str(), 0ull)), std::string::npos);
    run({"0000", "-tur"}, 0);
    EXPECT_NE(show().find(format(line.c_str(), static_cast<unsigned long long>(UNIT))),
              std::string::npos);
    ProcessResult r = qusklab({"rebuild"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "adapter 0: the rebuild of device 0:1 is done\n");
    EXPECT_EQ(r.err, "");
    r = qusklab({"rebuild"});
    EXPECT_EQ(r.out, "no rebuild or consistency check is in progress\n");
    EXPECT_EQ(show().find("  rebuild:"), std::string::npos);

    // the P_D_E entry: online; the drive online
    EXPECT_EQ(run({"0000", "-vu", "getdevst", "0", "1"}, 0).out.substr(3, 1), "\x03");
    EXPECT_EQ(run({"0000", "-vu", "getsde"}, 0).out.substr(0, 1), "\x03");
    // Stripes 0 to 3 hold every block written: each member block the XOR of the others'.
    for (uint64_t b = 0; b < 4 * UNIT; ++b)
        ASSERT_EQ(xor_of(member_row(b)), std::string(512, '\0')) << "member block " << b;
    for (const uint64_t lba : {128u, 128u + 15, 640u, 1152u + 7})
        EXPECT_EQ(drive0_block(lba), stamped(lba, 1, 'R')) << lba;
    EXPECT_EQ(drive0_block(120), stamped(120, 1, 'Q'));
    // Read back verified: the runs of R, and of Q what R left (all but 128-135).
    run(with({"e:", "-r", "128", "16"}, meanwhile), 0);
    run({"e:", "-r", "0", "16", "-p", "Q", "-lba"}, 0);
    run({"e:", "-r", "120", "8", "-p", "Q", "-lba"}, 0);
    run({"e:", "-r", "240", "16", "-p", "Q", "-lba", "-n", "6", "-inc", "120"}, 0);
}

// A pass-through WRITE to a member makes stripe 0 inconsistent: the consistency check finds it
// (and only it), rewrites its parity from the data, and says so.
TEST_F(RaidRun, TheConsistencyCheckFindsAStrayWrite) {
    run({"e:", "-w", "0", "8", "-p", "Q", "-lba"}, 0);
    run({"0000", "-pt", "0", "1", "-w", "3", "1", "-p", "Z"}, 0); // 0:1 block 3: unit 1's
    EXPECT_NE(xor_of(member_row(3)), std::string(512, '\0'));
    run({"e:", "-vu", "chkasync"}, 0);
    const std::string result =
        "\n  consistency check: system drive 0, %llu blocks checked%s, %u inconsistent stripes "
        "found, %u fixed\n";
    EXPECT_NE(show().find(format(result.c_str(), 0ull, " (running)", 0u, 0u)), std::string::npos);
    const ProcessResult r = qusklab({"rebuild"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "adapter 0: the consistency check of system drive 0 is done: 1 inconsistent "
                     "stripes found, 1 fixed\n");
    EXPECT_NE(show().find(format(result.c_str(), static_cast<unsigned long long>(DRIVE0_BLOCKS), "",
                                 1u, 1u)),
              std::string::npos);
    EXPECT_EQ(xor_of(member_row(3)), std::string(512, '\0'));
    EXPECT_EQ(member_block(1, 3), std::string(512, 'Z')); // the data stays; the parity follows
    run({"e:", "-r", "0", "8", "-p", "Q", "-lba"}, 0);
    run({"e:", "-r", "131", "1", "-p", "Z"}, 0); // unit 1's block 3 is drive block 131
}

// A lab of an earlier version kept drive 0's data in disks/0-0-0-0.img: the drive's first
// command moves it onto the members (its holes skipped) and says so; an offline drive keeps
// the file and refuses every command until its members are back.
TEST_F(RaidRun, AnEarlierLabsDriveDataMovesOntoTheMembers) {
    ASSERT_EQ(qusklab({"create"}).status, 0);
    run({"0000", "-vu", "startdev", "0", "1", "0"}, 0);
    run({"0000", "-vu", "startdev", "0", "2", "0"}, 0); // two members down: offline
    write_old_data({0, 100000}, 4, 'O');
    const std::string file = lab + "/disks/0-0-0-0.img";
    const std::string refusal =
        "qusk lab: " + file +
        " holds system drive 0's data from an earlier version of the lab, which goes onto the "
        "drive's members, but the drive cannot take it now (it is offline): bring its members "
        "online, or remove the file (its data is lost) or reset the lab with qusklab reset\n";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"e:", "-r", "0", "1"},
                                                 {"0000", "-vu", "startdev", "0", "1", "3"}}) {
        const ProcessResult r = run(args, delivered_status(512 + EIO_REPORTED));
        EXPECT_EQ(r.err,
                  refusal + format("Error %d, status zero. ", EIO_REPORTED) + EIO_TEXT + "\n");
    }
    EXPECT_TRUE(dir.exists("lab/disks/0-0-0-0.img"));
    // drive 1 reaches the same controller
    run({"0010", "-vu", "startdev", "0", "1", "3"}, 0);
    run({"0010", "-vu", "startdev", "0", "2", "3"}, 0);

    const ProcessResult r = qusk({"e:", "-r", "0", "4", "-p", "O", "-lba"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "qusk lab: system drive 0's data moved from " + file +
                         " onto its member disks (a lab of an earlier version)\n");
    EXPECT_FALSE(dir.exists("lab/disks/0-0-0-0.img"));
    run({"e:", "-r", "100000", "4", "-p", "O", "-lba"}, 0);
    EXPECT_EQ(run({"e:", "-r", "50000", "1"}, 0).out, std::string(512, '\0')); // the hole
    for (const uint64_t lba : {0u, 3u, 100000u, 100003u})
        EXPECT_EQ(drive0_block(lba), stamped(lba, 1, 'O')) << lba;
    for (const uint64_t b : {uint64_t(0), md::place(md::Layout{}, 100000).copies[0].block})
        EXPECT_EQ(xor_of(member_row(b)), std::string(512, '\0')) << "member block " << b;
}

#ifndef QUSK_UNDER_WINE // strace watches and kills the Linux qusk's system calls
// A write killed at each of its member writes in turn (strace kills qusk at its N-th
// pwrite64, for every N until the write ends first): the next run resynchronizes the stripes
// it touched before anything else, so that each stripe's parity (or its mirror's copies)
// agrees with its data again, as worked out from the member files; then a member fails, and
// every write that completed reads back as written, the killed one as it was or as it was sent.
TEST_F(RaidRun, AWriteKilledAtAnyMemberWriteLosesNoCompletedWriteToAMemberFailure) {
    struct Case {
        const char* what;
        const char* drive;
        unsigned number, channel, members;
        std::vector<uint64_t> written; // completed writes of 8 blocks stamped 'A'
        uint64_t killed;               // the killed write of `count` blocks stamped 'B', over
        uint32_t count;                // blocks written before
        unsigned failed;               // the member disk failed afterwards
    };
    const Case cases[] = {
        {"RAID 5: LBA 0 (on 0:0) killed, LBA 128 (on 0:1) in the same stripe completed",
         "e:",
         0,
         0,
         4,
         {0, 128},
         0,
         8,
         1},
        {"RAID 5: a write over units 2 and 3 (stripes 0 and 1) killed",
         "e:",
         0,
         0,
         4,
         {128, 376, 384, 512},
         376,
         16,
         1},
        {"RAID 1: LBA 0 killed, LBA 128 completed; the first copy fails",
         "f:",
         1,
         1,
         2,
         {0, 128},
         0,
         8,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string notice =
            format("qusk lab: a write of %u blocks at LBA %llu of system "
                   "drive %u did not finish (its run was killed, or "
                   "its stripes could not be resynchronized): its "
                   "stripes are resynchronized from their data\n",
                   unsigned(c.count), static_cast<unsigned long long>(c.killed), c.number);
        const std::string killed_lba = std::to_string(c.killed), count = std::to_string(c.count);
        unsigned kills = 0, resynced = 0;
        for (unsigned n = 1;; ++n) {
            ASSERT_LT(n, 40u) << "the write never ended";
            SCOPED_TRACE(format("killed at pwrite64 %u", n));
            ASSERT_EQ(qusklab({"reset"}).status, 0);
            for (const uint64_t lba : c.written)
                run({c.drive, "-w", std::to_string(lba), "8", "-p", "A", "-lba"}, 0);
            if (!killed_at(n, {c.drive, "-w", killed_lba, count, "-p", "B", "-lba"})) break;
            ++kills;
            const ProcessResult r = qusk({"0000", "-tur"});
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(r.err.empty() || r.err == notice) << r.err;
            resynced += r.err == notice ? 1u : 0u;
            EXPECT_EQ(dir.read("lab/controller-0.intent"), std::string(31, ' ') + "\n");
            for (uint64_t b = 0; b < 2 * UNIT; ++b)
                ASSERT_TRUE(xor_row(c.channel, c.members, b) == std::string(512, '\0'))
                    << "member block " << b;
            run({"0000", "-vu", "startdev", std::to_string(c.channel), std::to_string(c.failed),
                 "0"},
                0);
            for (const uint64_t lba : c.written)
                if (lba + 8 <= c.killed || lba >= c.killed + c.count)
                    run({c.drive, "-r", std::to_string(lba), "8", "-p", "A", "-lba"}, 0);
            const std::string back = run({c.drive, "-r", killed_lba, count}, 0).out;
            ASSERT_EQ(back.size(), size_t(c.count) * 512);
            for (uint32_t k = 0; k < c.count; ++k) {
                const std::string block = back.substr(512 * k, 512);
                EXPECT_TRUE(block == stamped(c.killed + k, 1, 'A') ||
                            block == stamped(c.killed + k, 1, 'B'))
                    << "drive block " << c.killed + k;
            }
        }
        EXPECT_GE(kills, 2u);    // at the data, and at the parity or the second copy
        EXPECT_GT(resynced, 0u); // some kill left the record behind
    }
}
#endif

#ifndef QUSK_UNDER_WINE // strace watches and kills the Linux qusk's system calls
// Beside it, a bounded random campaign: a loop of 8 writes over two stripes, killed at a
// random one of its writes, then a random member fails. The passes that completed read back
// as sent, the passes not reached as they were, the one killed either way: no pass written
// after one that was not.
TEST_F(RaidRun, ARandomKillCampaignOnAWriteLoopLosesNoCompletedWrite) {
    std::mt19937 random(19);
    const std::vector<std::string> loop = {"-lba", "-n", "8", "-inc", "64"};
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    for (unsigned round = 0; round < 6; ++round) {
        const unsigned n = std::uniform_int_distribution<unsigned>(1, 30)(random);
        const unsigned failed = std::uniform_int_distribution<unsigned>(0, 3)(random);
        SCOPED_TRACE(format("killed at pwrite64 %u, 0:%u failed", n, failed));
        ASSERT_EQ(qusklab({"reset"}).status, 0);
        run(with({"e:", "-w", "0", "8", "-p", "A"}, loop), 0);
        killed_at(n, with({"e:", "-w", "0", "8", "-p", "B"}, loop));
        EXPECT_EQ(qusk({"0000", "-tur"}).status, 0);
        for (uint64_t b = 0; b < 2 * UNIT; ++b)
            ASSERT_TRUE(xor_row(0, 4, b) == std::string(512, '\0')) << "member block " << b;
        run({"0000", "-vu", "startdev", "0", std::to_string(failed), "0"}, 0);
        std::string passes;
        for (uint64_t lba = 0; lba < 8 * 64; lba += 64) {
            const std::string back = run({"e:", "-r", std::to_string(lba), "8"}, 0).out;
            passes += back == stamped(lba, 8, 'B') ? 'B' : back == stamped(lba, 8, 'A') ? 'A' : '?';
        }
        EXPECT_EQ(passes.find_first_of("?"), std::string::npos) << passes;
        EXPECT_EQ(passes.find("AB"), std::string::npos) << passes;
    }
}
#endif

// Bytes a member's backing file cannot supply are unreadable, not zeros. 0:1's file cut to
// nothing: LBA 128's blocks (on 0:1) come from the parity, and the run says once what is
// wrong with the file; a consistency check finds nothing to fix in the stripes it cannot
// read, so the parity keeps what 0:1 held.
TEST_F(RaidRun, AMembersShortFileIsServedFromTheRedundancyAndNeverCheckedAgainstIt) {
    run({"e:", "-w", "0", "8", "-p", "A", "-lba"}, 0);
    run({"e:", "-w", "128", "8", "-p", "A", "-lba"}, 0);
    const std::string parity = member_block(3, 0);
    ASSERT_EQ(truncate(disk_file(0, 1).c_str(), 0), 0);
    const std::string notice =
        "qusk lab: " + disk_file(0, 1) +
        ", the backing file of disk 0:1 behind the controller, holds 0 of the disk's 2147483648 "
        "bytes: its blocks from 0 on cannot be read or written, and come from the system "
        "drive's redundancy where it has one (put the whole file back, or rebuild the disk "
        "with rebuildctrl)\n";
    ProcessResult r = qusk({"e:", "-r", "128", "8", "-p", "A", "-lba", "-n", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, notice);          // once in the run
    run({"e:", "-vu", "chkasync"}, 0); // it starts; its steps read the members
    r = qusklab({"rebuild"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, notice);
    EXPECT_EQ(r.out, "adapter 0: the consistency check of system drive 0 is done: 0 inconsistent "
                     "stripes found, 0 fixed\n");
    EXPECT_TRUE(member_block(3, 0) == parity);
    r = qusk({"e:", "-r", "128", "8", "-p", "A", "-lba"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, notice);
}

// A member's backing file that is gone takes its disk out (dead), with a notice saying what to
// do; the file is not made anew, and the drive serves the disk's blocks from the parity, until
// a rebuild writes the disk onto a new file.
TEST_F(RaidRun, AMembersMissingFileTakesTheDiskOut) {
    run({"e:", "-w", "128", "8", "-p", "A", "-lba"}, 0);
    ASSERT_EQ(unlink(disk_file(0, 1).c_str()), 0);
    ProcessResult r = qusk({"e:", "-r", "128", "8", "-p", "A", "-lba"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "qusk lab: " + disk_file(0, 1) +
                         ", the backing file of disk 0:1 behind the controller, is missing: the "
                         "disk is taken as dead (put the file back and bring the disk online "
                         "with startdev, or rebuild the disk with rebuildctrl, which makes a new "
                         "file)\n");
    EXPECT_FALSE(dir.exists("lab/disks/0-c0-t1.img"));
    EXPECT_EQ(run({"0000", "-vu", "getdevst", "0", "1"}, 0).out.substr(3, 1), std::string(1, '\0'));
    EXPECT_EQ(run({"0000", "-vu", "getsde"}, 0).out.substr(0, 1), "\x04"); // critical
    run({"e:", "-r", "128", "8", "-p", "A", "-lba"}, 0); // a dead disk: nothing more to say
    EXPECT_FALSE(dir.exists("lab/disks/0-c0-t1.img"));
    // Rebuilt, onto a new file: the disk's blocks from the parity.
    run({"0000", "-vu", "rebuildctrl", "0", "1", "16"}, 0);
    r = qusklab({"rebuild"});
    EXPECT_EQ(r.out, "adapter 0: the rebuild of device 0:1 is done\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(member_block(1, 0), stamped(128, 1, 'A'));
    run({"e:", "-r", "128", "8", "-p", "A", "-lba"}, 0);
}

// With no redundancy left for them (0:2 dead), the blocks past 0:0's short file (4 of its
// blocks) end the READ with MEDIUM ERROR, UNRECOVERED READ ERROR at drive block 4.
TEST_F(RaidRun, BytesNoFileAndNoRedundancySupplyAreAMediumError) {
    run({"e:", "-w", "0", "8", "-p", "A", "-lba"}, 0);
    run({"0000", "-vu", "startdev", "0", "2", "0"}, 0);
    ASSERT_EQ(truncate(disk_file(0, 0).c_str(), 4 * 512), 0);
    const ProcessResult r = qusk({"e:", "-r", "0", "8"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              "qusk lab: " + disk_file(0, 0) +
                  ", the backing file of disk 0:0 behind the controller, holds 2048 of the "
                  "disk's 2147483648 bytes: its blocks from 4 on cannot be read or written, and "
                  "come from the system drive's redundancy where it has one (put the whole file "
                  "back, or rebuild the disk with rebuildctrl)\n");
    const std::string sense = dir.read("sense.dat");
    ASSERT_GE(sense.size(), 14u);
    EXPECT_EQ(sense[2] & 0x0f, 0x03);                            // MEDIUM ERROR
    EXPECT_EQ(sense.substr(3, 4), std::string("\0\0\0\x04", 4)); // the information: LBA 4
    EXPECT_EQ(sense.substr(12, 2), std::string("\x11\0", 2));
}

#ifndef QUSK_UNDER_WINE // Wine shows no holes in a sparse file (below)
// A write-intent record that does not read as one is not believed: the next run says so and
// resynchronizes every redundant drive whole. Stray writes to 0:1 and 1:1 (block 3, outside
// any record) show it: drive 0's parity follows the data afterwards, and drive 1's second
// copy the first.
TEST_F(RaidRun, AWriteIntentRecordThatIsNoRecordResynchronizesEveryDrive) {
    const std::string records[] = {
        "0 -1 8\n",                      // a sign
        "0 0 8",                         // no end of line
        "0 0 8\n0 8 8\n",                // two lines
        "0 0 0\n",                       // no blocks
        "2 0 8\n",                       // no drive 2
        "0 12582904 16\n",               // past the drive's end
        "0 18446744073709551616 8\n",    // past 64 bits
        std::string(60, '0') + " 0 8\n", // longer than 64 bytes
        std::string("0 0 8\n\0", 7),     // a NUL after it
    };
    for (const std::string& record : records) {
        SCOPED_TRACE(record);
        ASSERT_EQ(qusklab({"reset"}).status, 0);
        run({"e:", "-w", "0", "8", "-p", "Q", "-lba"}, 0);
        run({"f:", "-w", "0", "8", "-p", "Q", "-lba"}, 0);
        run({"0000", "-pt", "0", "1", "-w", "3", "1", "-p", "Z"}, 0);
        run({"0000", "-pt", "1", "1", "-w", "3", "1", "-p", "Z"}, 0);
        ASSERT_FALSE(xor_row(0, 4, 3) == std::string(512, '\0'));
        dir.write("lab/controller-0.intent", record);
        const ProcessResult r = qusk({"0000", "-tur"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "qusk lab: " + lab +
                             "/controller-0.intent is not a write-intent record (one line \"DRIVE "
                             "LBA BLOCKS\", or empty): every redundant system drive is "
                             "resynchronized whole\n");
        EXPECT_TRUE(xor_row(0, 4, 3) == std::string(512, '\0'));
        EXPECT_EQ(member_block(1, 3), std::string(512, 'Z')); // the data stays
        EXPECT_EQ(disk_block(1, 0, 3), stamped(3, 1, 'Q'));   // the mirror's first copy wins
        EXPECT_EQ(disk_block(1, 1, 3), stamped(3, 1, 'Q'));
        EXPECT_EQ(dir.read("lab/controller-0.intent"), std::string(31, ' ') + "\n"); // blank
    }
}
#endif

} // namespace

#ifndef QUSK_UNDER_WINE // strace watches and kills the Linux qusk's system calls
// A consistency check killed at its Nth member write (strace's inject: the fixes of the first
// command's 16 stripes are its member writes) loses none of its counts: 20 stripes that pass-
// through writes to 0:1 made inconsistent (counted here from the member files, each a member
// row whose XOR is not zero) are found and fixed, once each, whichever write the kill hit.
TEST_F(RaidRun, AConsistencyCheckKilledAtAnyFixKeepsItsCounts) {
    for (const unsigned kill_at : {1u, 2u, 9u, 16u}) {
        SCOPED_TRACE(kill_at);
        ASSERT_EQ(qusklab({"reset"}).status, 0);
        // stripes 0, 2, ..., 38: 0:1's block 3 of each stripe's unit there
        ASSERT_EQ(spoil_stripes(20, 48), 20u);
        run({"e:", "-vu", "chkasync"}, 0);

        const ProcessResult killed =
            under_strace({"-f", "-qq", "-o", "/dev/null", "-e", "trace=pwrite64", "-e",
                          format("inject=pwrite64:signal=SIGKILL:when=%u", kill_at)},
                         {"e:", "-tur"});
        EXPECT_NE(killed.status, 0) << killed.err; // strace ends with the signal's status
        const ProcessResult r = qusklab({"rebuild"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "adapter 0: the consistency check of system drive 0 is done: 20 "
                         "inconsistent stripes found, 20 fixed\n");
        EXPECT_EQ(r.err, "");
        for (uint64_t stripe = 0; stripe < 48; ++stripe)
            EXPECT_EQ(xor_of(member_row(stripe * UNIT + 3)), std::string(512, '\0')) << stripe;
    }
}
#endif

#ifndef QUSK_UNDER_WINE // Wine shows no holes in a sparse file (below)
// A rebuild file whose numbers are out of range is refused where it is read: qusklab show
// says so and shows no rebuild, and the next command starts the rebuild of the device the
// file (or, when its numbers do not read, the model) names again from its first block, at
// the file's rate or the default one: the device is not set online with nothing rebuilt, and
// what was written while it was dead (units 1, 5 and 9 of drive 0 are data on 0:1) reaches it.
TEST_F(RaidRun, ARebuildFileOutOfRangeIsRefusedAndTheRebuildStartsAgain) {
    struct Case {
        const char* text;
        std::string problem;
    };
    const std::string form = "it is not \"CHANNEL TARGET DONE RATE\" in unsigned decimal numbers";
    const Case cases[] = {
        {"0 1 -1 1\n", form},
        {"0 1 18446744073709551616 1\n", form},
        {"0 1 4194305 1\n", "its 4194305 blocks rebuilt are more than the 4194304 of device 0:1"},
        {"0 1 0 300\n", "its rate 300 is more than 255"},
    };
    const std::string line = "\n  rebuild: device 0:1, %llu of 4194304 blocks rebuilt\n";
    const std::vector<std::string> meanwhile = {"e:",   "-w", "128", "16",   "-p", "R",
                                                "-lba", "-n", "3",   "-inc", "512"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(qusklab({"reset"}).status, 0);
        run({"0000", "-vu", "startdev", "0", "1", "0"}, 0);
        run(meanwhile, 0);
        run({"0000", "-vu", "rebuildctrl", "0", "1", "1"}, 0); // one unit a command
        run({"0000", "-tur"}, 0);
        EXPECT_NE(show().find(format(line.c_str(), static_cast<unsigned long long>(UNIT))),
                  std::string::npos);
        dir.write("lab/controller-0.rebuild", c.text);

        const std::string refused =
            "qusk lab: " + lab + "/controller-0.rebuild is refused: " + c.problem + "\n";
        ProcessResult r = qusklab({"show"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, refused);
        EXPECT_EQ(r.out.find("  rebuild:"), std::string::npos);
        r = qusk({"0000", "-tur"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, refused + "qusk lab: the rebuild of device 0:1 starts again from its "
                                   "first block\n");
        qusklab({"rebuild"});
        EXPECT_EQ(run({"0000", "-vu", "getdevst", "0", "1"}, 0).out.substr(3, 1), "\x03");
        for (const uint64_t lba : {128u, 128u + 15, 640u, 1152u + 7})
            EXPECT_EQ(drive0_block(lba), stamped(lba, 1, 'R')) << lba;
        for (uint64_t b = 0; b < 12 * UNIT; ++b)
            ASSERT_EQ(xor_of(member_row(b)), std::string(512, '\0')) << "member block " << b;
    }
}
#endif

#ifndef QUSK_UNDER_WINE // Wine shows no holes in a sparse file (below)
// A check file out of range is refused the same way: a running check starts again from the
// drive's first block (it finds the stray write again), an ended one's result is dropped.
TEST_F(RaidRun, ACheckFileOutOfRangeIsRefusedAndTheCheckStartsAgain) {
    run({"e:", "-w", "0", "8", "-p", "Q", "-lba"}, 0);
    run({"0000", "-pt", "0", "1", "-w", "3", "1", "-p", "Z"}, 0); // stripe 0 inconsistent
    run({"e:", "-vu", "chkasync"}, 0);
    const std::string file = lab + "/controller-0.check";
    dir.write("lab/controller-0.check", "0 12582913 0 0 1\n");
    const std::string refused =
        "qusk lab: " + file +
        " is refused: its 12582913 blocks checked are more than the 12582912 of system drive 0\n";
    ProcessResult r = qusklab({"show"});
    EXPECT_EQ(r.err, refused);
    EXPECT_EQ(r.out.find("  consistency check:"), std::string::npos);
    r = qusk({"0000", "-tur"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, refused + "qusk lab: the consistency check of system drive 0 starts again "
                               "from its first block\n");
    // that command took it on: stripe 0 found again, the rest holes
    EXPECT_NE(show().find("\n  consistency check: system drive 0, 12582912 blocks checked, 1 "
                          "inconsistent stripes found, 1 fixed\n"),
              std::string::npos);

    // an ended check's counts that cannot be: refused, the file removed
    dir.write("lab/controller-0.check", "0 12582912 36 60 0\n");
    r = qusk({"0000", "-tur"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "qusk lab: " + file +
                         " is refused: its 60 stripes fixed are more than the 36 "
                         "found\n");
    EXPECT_FALSE(dir.exists("lab/controller-0.check"));
    EXPECT_EQ(show().find("  consistency check:"), std::string::npos);
}
#endif

#ifndef QUSK_UNDER_WINE // strace watches and kills the Linux qusk's system calls
// In a durable lab the write-intent record reaches stable storage (msync) before a write's
// first member write; in a lab that is not durable it costs no system call at all.
TEST_F(RaidRun, ADurableLabPutsTheWriteIntentOnStableStorageBeforeTheMembers) {
    run({"e:", "-tur"}, 0); // the default lab, its record made
    for (const bool durable : {true, false}) {
        SCOPED_TRACE(durable);
        std::string conf = dir.read("lab/lab.conf");
        if (durable)
            conf += "lab durable=yes\n";
        else
            conf = conf.substr(0, conf.find("lab durable=yes\n"));
        dir.write("lab/lab.conf", conf);
        const std::string log = dir.file(durable ? "durable.strace" : "plain.strace");
        const ProcessResult r = under_strace({"-o", log, "-y", "-e", "trace=msync,pwrite64"},
                                             {"e:", "-w", "0", "8", "-p", "B", "-lba"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string calls = dir.read(durable ? "durable.strace" : "plain.strace");
        const size_t member = calls.find("/disks/0-c0-t");
        ASSERT_NE(member, std::string::npos) << calls;
        const size_t first_write = calls.rfind("pwrite64(", member);
        const size_t msync = calls.find("msync(");
        if (durable) {
            EXPECT_LT(msync, first_write) << calls;
        } else {
            EXPECT_EQ(msync, std::string::npos) << calls;
        }
    }
}
#endif

#ifndef QUSK_UNDER_WINE // strace watches and kills the Linux qusk's system calls
// The command that ends a consistency check writes the drive statistics' perrs (the store)
// and the ended check file: a run killed at any of its file writes (each a rename of the
// file's new text over it: strace kills qusk at its N-th renameat, for every N until the
// command ends first) leaves perrs, after the next run, at the stripes found once: 3 stripes
// that pass-through writes to 0:1 made inconsistent, counted here from the member files.
TEST_F(RaidRun, AKillWhileACheckEndsCountsItsStripesInPerrsOnce) {
    unsigned kills = 0;
    for (unsigned n = 1;; ++n) {
        ASSERT_LT(n, 40u) << "the command never ended";
        SCOPED_TRACE(format("killed at renameat %u", n));
        ASSERT_EQ(qusklab({"reset"}).status, 0);
        const unsigned inconsistent = spoil_stripes(3, 8);
        ASSERT_EQ(inconsistent, 3u);
        run({"e:", "-vu", "chkasync"}, 0);
        EXPECT_NE(show().find(" perrs=00\n"), std::string::npos);

        const ProcessResult r =
            under_strace({"-f", "-qq", "-o", "/dev/null", "-e", "trace=renameat", "-e",
                          format("inject=renameat:signal=SIGKILL:when=%u", n)},
                         {"e:", "-tur"});
        const bool killed = r.status != 0;
        kills += killed ? 1 : 0;
        ASSERT_EQ(qusklab({"rebuild"}).status, 0); // the check ended, whatever the kill left
        EXPECT_EQ(qusk({"0000", "-tur"}).status, 0);
        const std::string shown = show();
        EXPECT_NE(shown.find("\n  consistency check: system drive 0, 12582912 blocks checked, 3 "
                             "inconsistent stripes found, 3 fixed\n"),
                  std::string::npos)
            << shown;
        EXPECT_NE(shown.find(format(" perrs=%02x\n", inconsistent)), std::string::npos) << shown;
        if (!killed) break;
    }
    EXPECT_GE(kills, 3u); // at the fixes' counts, and at the check's end
}
#endif

// A write whose parity cannot be written nor resynchronized (a medium fault at the parity's
// member blocks 0-7, 0:3, firing 5 times: the write's parity read, its parity write and the
// resync; the next run's resync at its first command, and the next write's) keeps its
// record past its run: the next run tries its stripes first and, while they cannot be
// resynchronized, refuses the write; the run after that resyncs them and writes. Then 0:1
// fails, and the completed write on it reads back from the parity.
TEST_F(RaidRun, AFailedWritesRecordOutlivesItsRunAndRefusesWritesUntilItsStripesResync) {
    ASSERT_EQ(qusklab({"create"}).status, 0);
    ASSERT_EQ(qusklab({"fault", "0:c0:t3", "medium", "0", "7", "--count", "5"}).status, 0);
    const std::string record = "0 0 8" + std::string(26, ' ') + "\n";
    const std::string finish =
        "qusk lab: a write of 8 blocks at LBA 0 of system drive 0 did not finish (its run was "
        "killed, or its stripes could not be resynchronized): its stripes are resynchronized "
        "from their data\n";
    const std::string refused =
        "qusk lab: system drive 0: the stripes of a write of 8 blocks at LBA 0 that failed "
        "cannot be resynchronized (a member's backing file fails there): writes to the "
        "controller's redundant drives are refused with WRITE ERROR until they can be (make "
        "the file work again, or take the member out)\n";
    const std::vector<std::string> second = {"e:", "-w", "128", "8", "-p", "C", "-lba"};

    ProcessResult r = qusk({"e:", "-w", "0", "8", "-p", "B", "-lba"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE((r.out + r.err).find("F0 00 03 00 00 00 00 18 00 00 00 00 0C 00 "),
              std::string::npos); // WRITE ERROR at LBA 0
    EXPECT_EQ(dir.read("lab/controller-0.intent"), record);
    r = qusk(second);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(finish + refused + refused), std::string::npos) << r.err;
    EXPECT_NE((r.out + r.err).find("F0 00 03 00 00 00 80 18 00 00 00 00 0C 00 "),
              std::string::npos); // refused: WRITE ERROR at its own LBA, 128
    EXPECT_EQ(dir.read("lab/controller-0.intent"), record);
    r = qusk(second);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, finish);
    EXPECT_EQ(dir.read("lab/controller-0.intent"), std::string(31, ' ') + "\n");

    EXPECT_EQ(drive0_block(128), stamped(128, 1, 'C'));
    for (uint64_t b = 0; b < 8; ++b)
        EXPECT_EQ(xor_row(0, 4, b), std::string(512, '\0')) << "member block " << b;
    run({"0000", "-vu", "startdev", "0", "1", "0"}, 0);
    run({"e:", "-r", "128", "8", "-p", "C", "-lba"}, 0);
    const std::string back = run({"e:", "-r", "0", "8"}, 0).out; // the failed write: either way
    ASSERT_EQ(back.size(), 8 * 512u);
    for (uint32_t k = 0; k < 8; ++k)
        EXPECT_TRUE(back.substr(512 * k, 512) == std::string(512, '\0') ||
                    back.substr(512 * k, 512) == stamped(k, 1, 'B'))
            << k;
}
