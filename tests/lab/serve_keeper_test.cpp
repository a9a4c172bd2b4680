// What a served lab does between commands and for other terminals: its clock steps the
// controller's long operations with no command sent, its snapshot lets qusklab show and
// qusklab trace read it while the serve holds its lock, and its socket takes qusklab's fault
// commands. The serve is stood in for by this process: a session holding the lab's lock, the
// serve's mark, snapshot and socket, and the keeper's loop on a thread.
#include "child_process.h"
#include "lab_runs.h"
#include "serve/serve_clock.h"
#include "serve/serve_control.h"
#include "serve/serve_dispatch.h"
#include "serve/serve_snapshot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using ByteList = std::vector<uint8_t>;

// The first line of every faults file qusklab writes.
const std::string FAULTS_COMMENT =
    "# Pending faults of the lab: qusklab fail-open, fail-query, fault and clear change them.\n";

TEST(ServeClock, AStepEachTickOfTheClock) {
    ServeClock clock;
    const struct {
        uint64_t now_ms;
        unsigned steps;
    } ticks[] = {
        {1000, 0}, // the clock starts: the first step is due at 1100
        {1099, 0},
        {1100, 1},
        {1199, 0},
        {1350, 2}, // 1200 and 1300 due; the next at 1400
        {1400, 1},
        {1450, 0},
        {5000, SERVE_MOST_STEPS}, // 36 due (1500 to 5000), the rest let go; the next at 5100
        {5099, 0},
        {5100, 1},
    };
    for (const auto& t : ticks) EXPECT_EQ(steps_due(clock, t.now_ms), t.steps) << t.now_ms;
}

// A lab run by qusk and qusklab first, then held by this process as a serve holds it.
class ServedLab : public LabRuns {
  protected:
    std::optional<LabSession> session;
    ServeKeeper keeper;
    ServeMark mark;

    // The session's lab opened, its first snapshot written, then the mark taken, as the
    // serve does.
    void serve() {
        session.emplace(lab);
        DeviceHandle h = 0;
        int error = 0;
        ASSERT_TRUE(session->open("\\\\.\\SCSI0:", &h, &error)) << error;
        ASSERT_FALSE(write_serve_snapshot(*session));
        ASSERT_FALSE(take_serve_mark(session->run()->dir, &mark));
        keeper.snapshots = true;
    }
    void stop() {
        if (!session) return;
        drop_serve_mark(session->run()->dir, mark);
        session.reset();
    }
    void TearDown() override { stop(); }

    // qusklab ARGS... started while the lab is held: its result, once it ended by itself. One
    // that waits for the lab's lock says so first; the lab is given back to let it end.
    ProcessResult while_served(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"--lab", lab};
        all.insert(all.end(), args.begin(), args.end());
        ProcessOptions o;
        o.unset = {"QUSK_LAB"};
        StartedProcess p = start_process(QUSKLAB_PATH, all, o);
        if (read_error_until(p, "waiting for")) {
            ADD_FAILURE() << "qusklab " << args[0] << " waited for the served lab's lock";
            stop();
        }
        return finish_process(p);
    }

    // DONE of controller-0.rebuild ("CHANNEL TARGET DONE RATE").
    unsigned long long rebuilt() {
        unsigned channel = 0, target = 0, rate = 0;
        unsigned long long done = 0;
        EXPECT_EQ(std::sscanf(dir.read("lab/controller-0.rebuild").c_str(), "%u %u %llu %u",
                              &channel, &target, &done, &rate),
                  4);
        EXPECT_EQ(channel, 1u);
        EXPECT_EQ(target, 1u);
        return done;
    }
};

// Drive 1 (RAID 1 over 1:0 and 1:1) holds data in its stripe units 0 and 100; 1:1 is taken
// out and its rebuild started at one unit a step.
TEST_F(ServedLab, ARebuildAdvancesWithTheClockAloneAndTheSnapshotShowsIt) {
    ASSERT_EQ(qusk({"0010", "-w", "0", "1", "-p", "A"}).status, 0);
    ASSERT_EQ(qusk({"0010", "-w", "12800", "1", "-p", "A"}).status, 0);
    ASSERT_EQ(qusk({"0000", "-vu", "startdev", "1", "1", "0"}).status, 0);
    ASSERT_EQ(qusk({"0000", "-vu", "rebuildctrl", "1", "1", "1"}).status, 0);
    serve();
    const unsigned long long start = rebuilt();
    std::lock_guard<std::mutex> hold(keeper.mutex);
    ASSERT_FALSE(serve_tick(*session, keeper, 1000)); // the clock starts
    EXPECT_EQ(rebuilt(), start);
    ASSERT_FALSE(serve_tick(*session, keeper, 1099));
    EXPECT_EQ(rebuilt(), start);
    ASSERT_FALSE(serve_tick(*session, keeper, 1100));
    const unsigned long long first = rebuilt();
    EXPECT_GT(first, start);
    ASSERT_FALSE(serve_tick(*session, keeper, 1200));
    const unsigned long long second = rebuilt();
    EXPECT_GT(second, first);

    // The snapshot was written with the step: show, from another terminal, prints it.
    const ProcessResult shown = while_served({"show"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("  rebuild: device 1:1, " + std::to_string(second) + " of "),
              std::string::npos)
        << shown.out;

    // Time enough ends it: 1:1 online again, and the rebuild file gone.
    for (uint64_t now = 1300; dir.exists("lab/controller-0.rebuild") && now < 1000000;
         now += SERVE_STEP_MS)
        ASSERT_FALSE(serve_tick(*session, keeper, now));
    EXPECT_FALSE(dir.exists("lab/controller-0.rebuild"));
    const ProcessResult done = while_served({"show"});
    EXPECT_EQ(done.out.find("  rebuild:"), std::string::npos) << done.out;
    EXPECT_NE(done.out.find("  device 1:1 type=00 cfgstat=01 state=ONLINE(03) "), std::string::npos)
        << done.out;
}

TEST_F(ServedLab, ShowAndTraceReadTheSnapshotOfAServedLab) {
    ASSERT_EQ(qusklab({"create"}).status, 0);
    const ProcessResult before = qusklab({"show"});
    ASSERT_EQ(before.status, 0) << before.err;
    serve();
    // An INQUIRY of system drive 0 through the serve's dispatch, then the snapshot.
    std::vector<ServedUnit> units = served_units(session->run()->lab);
    ASSERT_FALSE(open_served_units(*session, units));
    ByteList data(36);
    const ByteList inquiry = {0x12, 0, 0, 0, 36, 0};
    DeviceAnswer answer;
    served_unit_command(*session, units[0], {1, Bytes(inquiry), MutableBytes(data)}, &answer);
    ASSERT_FALSE(write_serve_snapshot(*session));

    const ProcessResult shown = while_served({"show"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, before.out); // the same lab, served or not
    const ProcessResult traced = while_served({"trace"});
    EXPECT_EQ(traced.status, 0) << traced.err;
    const std::string line = "dev=0:0:0:0 dir=in len=36 moved=36 status=00 cdb=12 00 00 00 24 00\n";
    ASSERT_GE(traced.out.size(), line.size());
    EXPECT_EQ(traced.out.substr(traced.out.size() - line.size()), line) << traced.out;
}

// A mark nobody holds (its serve killed) leaves show and trace reading the lab itself.
TEST_F(ServedLab, AKilledServesMarkAndSnapshotAreNotRead) {
    ASSERT_EQ(qusklab({"create"}).status, 0);
    dir.write("lab/serving", "999999\n");
    dir.write("lab/serving.snapshot", "trace 0 0 0 0\nnot the lab\n");
    chmod(dir.file("lab/serving").c_str(), 0644);
    chmod(dir.file("lab/serving.snapshot").c_str(), 0644);
    const ProcessResult shown = qusklab({"show"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out.find("not the lab"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("\nController of adapter 0\n"), std::string::npos) << shown.out;
}

TEST_F(ServedLab, FaultCommandsAreHandedToTheServe) {
    serve();
    const LabDirectory& labdir = session->run()->dir;
    int socket = -1;
    ASSERT_FALSE(open_serve_socket(labdir, &socket));
    struct stat st;
    ASSERT_EQ(lstat(dir.file("lab/serving.sock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    {
        KeeperThread keeping(*session, keeper, socket);
        ASSERT_TRUE(keeping.running());
        // Member 0:1 of drive 0 fails at the controller's next I/O to it.
        ProcessResult r = while_served({"fault", "0:c0:t1", "fail", "EIO"});
        EXPECT_EQ(r.status, 0) << r.err;
        r = while_served({"fail-open", "\\\\.\\e:", "ENOENT", "--count", "2"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dir.read("lab/faults"),
                  FAULTS_COMMENT + "device 0:c0:t1 fail EIO\nopen \\\\.\\e: ENOENT count=2\n");
        r = while_served({"show"});
        EXPECT_NE(r.out.find("\nFaults\n  device 0:c0:t1: "), std::string::npos) << r.out;

        // A write of drive 0's first stripe, all four members: 0:1 goes dead, the drive
        // critical.
        std::lock_guard<std::mutex> hold(keeper.mutex);
        std::vector<ServedUnit> units = served_units(session->run()->lab);
        ASSERT_FALSE(open_served_units(*session, units));
        ByteList data(384 * 512, 0x5a);
        const ByteList write10 = {0x2a, 0, 0, 0, 0, 0, 0, 0x01, 0x80, 0};
        DeviceAnswer answer;
        served_unit_command(*session, units[0], {1, Bytes(write10), MutableBytes(data)}, &answer);
        EXPECT_EQ(answer.status, 0);
        lab_changed(keeper);
        ASSERT_FALSE(serve_tick(*session, keeper, serve_now_ms()));
    }
    {
        KeeperThread keeping(*session, keeper, socket);
        ASSERT_TRUE(keeping.running());
        ProcessResult r = while_served({"show"});
        EXPECT_NE(r.out.find("  device 0:1 type=00 cfgstat=01 state=DEAD(00) "), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("  drive 0 RAID 5 write-through state=CRITICAL(04) "),
                  std::string::npos)
            << r.out;
        r = while_served({"clear"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(dir.exists("lab/faults"));
        EXPECT_TRUE(session->run()->faults.empty());
    }
    close_serve_socket(labdir, socket);
    EXPECT_FALSE(dir.exists("lab/serving.sock"));
}

} // namespace
