// quskmon run as a process against a lab of its own: the default lab's controller read whole,
// a member failed through the lab, a controller that does not answer (never a stale file),
// the walk that passes over an adapter that is no controller, and the command line's errors.
#include "child_process.h"
#include "lab_runs.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

class QuskmonRun : public LabRuns {
  protected:
    ProcessResult quskmon(const std::vector<std::string>& args) {
        ProcessOptions o;
        o.cwd = dir.path();
        o.env = {{"QUSK_LAB", lab}};
        o.unset = {"QUSK_ISCSI"};
        return run_process(QUSKMON_PATH, args, o);
    }
};

bool has_line(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// The default lab (docs/lab.md): drive 0 RAID 5 over 0:0 to 0:3, 12582912 blocks; drive 1
// RAID 1 over 1:0 and 1:1, 4194304 blocks; the enclosure at 0:6 with its default status
// (docs/controller.md: fans 00h 00h, power supplies 00h 00h, temperature 5Ah).
TEST_F(QuskmonRun, DefaultLabReadWhole) {
    const ProcessResult r = quskmon({});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* line : {
             "quskmon_up{controller=\"0\"} 1",
             "quskmon_firmware_info{controller=\"0\",version=\"5.08\"} 1",
             "quskmon_system_drive_state{controller=\"0\",drive=\"0\",level=\"5\",state=\"online\"}"
             " 1",
             "quskmon_system_drive_state{controller=\"0\",drive=\"1\",level=\"1\",state=\"online\"}"
             " 1",
             "quskmon_system_drive_size_bytes{controller=\"0\",drive=\"0\"} 6442450944",
             "quskmon_system_drive_size_bytes{controller=\"0\",drive=\"1\"} 2147483648",
             "quskmon_system_drive_members{controller=\"0\",drive=\"0\"} 4",
             "quskmon_device_state{controller=\"0\",channel=\"1\",target=\"1\",state=\"online\"} 1",
             "quskmon_device_size_bytes{controller=\"0\",channel=\"0\",target=\"3\"} 2147483648",
             "quskmon_rebuild_running{controller=\"0\"} 0",
             "quskmon_check_running{controller=\"0\"} 0",
             "quskmon_enclosure_fan_status{controller=\"0\",channel=\"0\",target=\"6\",fan=\"1\"} "
             "0",
             "quskmon_enclosure_power_supply_status{controller=\"0\",channel=\"0\",target=\"6\","
             "power_supply=\"1\"} 0",
             "quskmon_enclosure_temperature_celsius{controller=\"0\",channel=\"0\",target=\"6\","
             "sensor=\"0\"} 26.6667",
         })
        EXPECT_TRUE(has_line(r.out, line)) << line;
    // Adapter 1 is a plain SCSI adapter: the walk passes over it.
    EXPECT_EQ(r.out.find("controller=\"1\""), std::string::npos);
}

// startdev 0 1 0 makes the disk at 0:1 dead: drive 0 (RAID 5) critical, drive 1 untouched.
TEST_F(QuskmonRun, FailedMemberMakesItsDriveCritical) {
    ASSERT_EQ(qusk({"0000", "-vu", "startdev", "0", "1", "0"}).status, 0);
    const ProcessResult r = quskmon({"-a", "0"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* line : {
             "quskmon_system_drive_state{controller=\"0\",drive=\"0\",level=\"5\",state=\"online\"}"
             " 0",
             "quskmon_system_drive_state{controller=\"0\",drive=\"0\",level=\"5\",state="
             "\"critical\"} 1",
             "quskmon_system_drive_state{controller=\"0\",drive=\"1\",level=\"1\",state=\"online\"}"
             " 1",
             "quskmon_device_state{controller=\"0\",channel=\"0\",target=\"1\",state=\"dead\"} 1",
             "quskmon_device_state{controller=\"0\",channel=\"0\",target=\"1\",state=\"online\"} 0",
         })
        EXPECT_TRUE(has_line(r.out, line)) << line;
}

// Controllers that do not answer: adapter 5 does not exist, adapter 1 refuses enq (a plain
// disk: ILLEGAL REQUEST, INVALID COMMAND OPERATION CODE). Each gives quskmon_up 0 alone and a
// message; the file written in place of the stale one holds this run's lines only.
TEST_F(QuskmonRun, ControllerThatDoesNotAnswerIsUpZero) {
    dir.write("quskmon.prom", "quskmon_up{controller=\"5\"} 1\nstale\n");
    const ProcessResult r =
        quskmon({"-a", "0", "-a", "5", "-a", "1", "-o", dir.file("quskmon.prom")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quskmon: controller 5 does not answer: \\\\.\\SCSI5: does not open: No such "
                     "file or directory\n"
                     "quskmon: controller 1 does not answer: enq: status 02h, sense key 5h, "
                     "additional sense 20h/00h\n");
    const std::string file = dir.read("quskmon.prom");
    EXPECT_EQ(file.find("# HELP quskmon_up 1 when the controller answered, else 0.\n"
                        "# TYPE quskmon_up gauge\n"
                        "quskmon_up{controller=\"0\"} 1\n"
                        "quskmon_up{controller=\"5\"} 0\n"
                        "quskmon_up{controller=\"1\"} 0\n"),
              0u);
    EXPECT_EQ(file.find("stale"), std::string::npos);
    EXPECT_EQ(file.find("controller=\"5\",", 0), std::string::npos);
    EXPECT_EQ(file.find("controller=\"1\",", 0), std::string::npos);
    EXPECT_TRUE(has_line(file, "quskmon_system_drive_state{controller=\"0\",drive=\"0\","
                               "level=\"5\",state=\"online\"} 1"));
}

// The enclosure at 0:6 made dead: the controller's pass-through to it answers NOT READY,
// LOGICAL UNIT DOES NOT RESPOND TO SELECTION (docs/controller.md). Its series are left out, the
// controller's others stay, and the run says so and ends with 1.
TEST_F(QuskmonRun, EnclosureThatDoesNotAnswerIsLeftOut) {
    ASSERT_EQ(qusk({"0000", "-vu", "startdev", "0", "6", "0"}).status, 0);
    const ProcessResult r = quskmon({"-a", "0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quskmon: controller 0: the enclosure at 0:6 does not answer: READ BUFFER: "
                     "status 02h, sense key 2h, additional sense 05h/00h\n");
    EXPECT_TRUE(has_line(r.out, "quskmon_up{controller=\"0\"} 1"));
    EXPECT_TRUE(has_line(
        r.out,
        "quskmon_device_state{controller=\"0\",channel=\"0\",target=\"6\",state=\"dead\"} 1"));
    EXPECT_EQ(r.out.find("quskmon_enclosure_"), std::string::npos);
}

// A lab whose only adapter is no controller: the walk finds none, says so, and writes an
// exposition without series.
TEST_F(QuskmonRun, WalkThatFindsNoController) {
    ASSERT_EQ(mkdir(lab.c_str(), 0700), 0);
    dir.write("lab/lab.conf", "adapter 0 scsi\ndevice 0 0 0 0 disk blocks=2048\n");
    const ProcessResult r = quskmon({"-o", dir.file("quskmon.prom")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quskmon: no RAID controller answers\n");
    EXPECT_EQ(dir.read("quskmon.prom"),
              "# HELP quskmon_up 1 when the controller answered, else 0.\n"
              "# TYPE quskmon_up gauge\n");
}

// A lab.conf that does not read: every adapter's open fails with EINVAL after the lab's
// message. The walk reports adapter 0 as a controller that does not answer and ends there.
TEST_F(QuskmonRun, WalkEndsAtAnAdapterThatDoesNotOpen) {
    ASSERT_EQ(mkdir(lab.c_str(), 0700), 0);
    dir.write("lab/lab.conf", "nonsense\n");
    const ProcessResult r = quskmon({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quskmon lab: " + lab +
                         "/lab.conf:1: unknown word 'nonsense' (adapter, "
                         "device or lab)\n"
                         "quskmon: controller 0 does not answer: \\\\.\\SCSI0: does not open: "
                         "Invalid argument\n");
    EXPECT_EQ(r.out, "# HELP quskmon_up 1 when the controller answered, else 0.\n"
                     "# TYPE quskmon_up gauge\n"
                     "quskmon_up{controller=\"0\"} 0\n");
}

TEST_F(QuskmonRun, CommandLineErrors) {
    const std::string hint = "Use 'quskmon --help' for help.\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-a", "256"}, "quskmon: adapter '256' is not a number from 0 to 255\n"},
        {{"-a"}, "quskmon: -a needs a value\n"},
        {{"-o", ""}, "quskmon: -o needs a file name\n"},
        {{"-x"}, "quskmon: unknown option '-x'\n"},
        {{"0000"}, "quskmon: unexpected argument '0000'\n"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = quskmon(c.args);
        EXPECT_EQ(r.status, 2) << c.args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err + hint);
    }
}

} // namespace
