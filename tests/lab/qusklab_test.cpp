// qusklab run as a process: its commands, their errors and statuses, and the lab's lock.
#include "lab.h"
#include "process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// qusklab with QUSK_LAB unset, unless `env` sets it.
ProcessResult qusklab(const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env = {}) {
    ProcessOptions o;
    o.unset = {"QUSK_LAB"};
    o.env = env;
    return run_process(QUSKLAB_PATH, args, o);
}

// qusklab --lab DIR ARGS...
ProcessResult qusklab_in(const std::string& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"--lab", dir});
    return qusklab(args);
}

const std::string HINT = "Use 'qusklab -h' for help.\n";
const std::string FAULTS_HEAD = format_faults({});

const std::string DEFAULT_SHOW =
    "\n"
    "Adapter 0  \\\\.\\SCSI0:  RAID controller, 6 channels of 16 targets\n"
    "  Bus 0 target 0 LUN 0 (qusk port 0000): system drive 0, claimed\n"
    "    vendor \"QLAB\", product \"SYSTEM DRIVE 0\", revision \"1.00\"\n"
    "    12582912 blocks of 512 bytes (6144 MB)\n"
    "    names: \\\\.\\e:  \\\\.\\PHYSICALDRIVE0\n"
    "  Bus 0 target 1 LUN 0 (qusk port 0010): system drive 1, claimed\n"
    "    vendor \"QLAB\", product \"SYSTEM DRIVE 1\", revision \"1.00\"\n"
    "    4194304 blocks of 512 bytes (2048 MB)\n"
    "    names: \\\\.\\f:  \\\\.\\PHYSICALDRIVE1\n"
    "\n"
    "Adapter 1  \\\\.\\SCSI1:  SCSI adapter\n"
    "  Bus 0 target 0 LUN 0 (qusk port 1000): disk, not claimed\n"
    "    vendor \"QLAB\", product \"VIRTUAL DISK\", revision \"1.00\"\n"
    "    2097152 blocks of 512 bytes (1024 MB)\n"
    "    names: none (not claimed; qusk reaches it through \\\\.\\SCSI1:)\n"
    "  Bus 0 target 5 LUN 0 (qusk port 1050): tape, claimed\n"
    "    vendor \"QLAB\", product \"VIRTUAL TAPE\", revision \"1.00\"\n"
    "    names: \\\\.\\Tape0\n";

TEST(Qusklab, CreateMakesTheDefaultLabOnce) {
    TempDir tmp;
    const std::string dir = tmp.file("a/lab");
    ProcessResult r = qusklab_in(dir, {"create"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tmp.read("a/lab/lab.conf"), default_lab_description());

    tmp.write("a/lab/lab.conf", "adapter 3 scsi\n");
    r = qusklab_in(dir, {"create"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qusklab: " + dir +
                         " already holds a lab (qusklab reset puts the default lab back)\n");
    EXPECT_EQ(tmp.read("a/lab/lab.conf"), "adapter 3 scsi\n");
}

TEST(Qusklab, QuskLabNamesTheDirectoryUnlessLabIsGiven) {
    TempDir tmp;
    EXPECT_EQ(qusklab({"create"}, {{"QUSK_LAB", tmp.file("env")}}).status, 0);
    EXPECT_TRUE(tmp.exists("env/lab.conf"));
    EXPECT_EQ(
        qusklab({"--lab", tmp.file("opt"), "create"}, {{"QUSK_LAB", tmp.file("env2")}}).status, 0);
    EXPECT_TRUE(tmp.exists("opt/lab.conf"));
    EXPECT_FALSE(tmp.exists("env2"));
}

TEST(Qusklab, ResetRemovesOnlyTheLabsOwnFiles) {
    TempDir tmp;
    tmp.write("lab.conf", "adapter 3 scsi\n");
    tmp.write("faults", "query inquiry EIO\n");
    tmp.write("notes.txt", "keep me");
    const ProcessResult r = qusklab_in(tmp.path(), {"reset"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tmp.read("lab.conf"), default_lab_description());
    EXPECT_FALSE(tmp.exists("faults"));
    EXPECT_EQ(tmp.read("notes.txt"), "keep me");
}

TEST(Qusklab, ShowPrintsAdaptersDevicesNamesAndFaults) {
    TempDir tmp;
    ASSERT_EQ(qusklab_in(tmp.path(), {"create"}).status, 0);
    ProcessResult r = qusklab_in(tmp.path(), {"show"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Lab " + tmp.path() + "\n" + DEFAULT_SHOW + "\nFaults: none\n");

    EXPECT_EQ(qusklab_in(tmp.path(), {"fail-open", "\\\\.\\e:", "eio", "--count", "2"}).status, 0);
    EXPECT_EQ(qusklab_in(tmp.path(), {"fail-query", "inquiry", "ENODEV"}).status, 0);
    EXPECT_EQ(qusklab_in(tmp.path(), {"--count", "1", "fail-query", "address", "200"}).status, 0);
    EXPECT_EQ(qusklab_in(tmp.path(), {"fail-open", "\\\\.\\Tape0", "110", "--count", "1"}).status,
              0);
    EXPECT_EQ(tmp.read("faults"), FAULTS_HEAD + "open \\\\.\\e: EIO count=2\n"
                                                "query inquiry ENODEV\n"
                                                "query address 200 count=1\n"
                                                "open \\\\.\\Tape0 ETIMEDOUT count=1\n");
    r = qusklab_in(tmp.path(), {"show"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Lab " + tmp.path() + "\n" + DEFAULT_SHOW +
                         "\nFaults\n"
                         "  open of \\\\.\\e: fails with EIO (5), 2 more times\n"
                         "  inquiry query fails with ENODEV (19), until cleared\n"
                         "  address query fails with error 200, once more\n"
                         "  open of \\\\.\\Tape0 fails with ETIMEDOUT (110), once more\n");

    r = qusklab_in(tmp.path(), {"clear"});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(tmp.exists("faults"));
    EXPECT_EQ(qusklab_in(tmp.path(), {"show"}).out,
              "Lab " + tmp.path() + "\n" + DEFAULT_SHOW + "\nFaults: none\n");
}

TEST(Qusklab, ShowOfACustomLab) {
    TempDir tmp;
    tmp.write("lab.conf", "adapter 2 raid channels=5 targets=7\n"
                          "adapter 1 scsi\n"
                          "device 1 0 0x0E 0 disk blocks=4096 vendor=LABX product=\"SPARE\" "
                          "revision=A1\n");
    const ProcessResult r = qusklab_in(tmp.path(), {"show"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Lab " + tmp.path() +
                         "\n"
                         "\n"
                         "Adapter 1  \\\\.\\SCSI1:  SCSI adapter\n"
                         "  Bus 0 target 14 LUN 0 (qusk port 10e0): disk, claimed\n"
                         "    vendor \"LABX\", product \"SPARE\", revision \"A1\"\n"
                         "    4096 blocks of 512 bytes (2 MB)\n"
                         "    names: \\\\.\\e:  \\\\.\\PHYSICALDRIVE0\n"
                         "\n"
                         "Adapter 2  \\\\.\\SCSI2:  RAID controller, 5 channels of 7 targets\n"
                         "  no devices\n"
                         "\n"
                         "Faults: none\n");
}

struct ErrorCase {
    std::vector<std::string> args; // after --lab DIR, DIR a fresh lab
    int status;
    std::string err; // "DIR" stands for the lab's directory
};

std::string with_dir(std::string text, const std::string& dir) {
    for (size_t at = text.find("DIR"); at != std::string::npos; at = text.find("DIR", at))
        text.replace(at, 3, dir), at += dir.size();
    return text;
}

TEST(Qusklab, UsageErrorsAndFailures) {
    const std::string E = "\\\\.\\e:";
    const ErrorCase cases[] = {
        {{}, 2, "qusklab: no command given\n" + HINT},
        {{"frob"}, 2, "qusklab: unknown command 'frob'\n" + HINT},
        {{"--bogus", "show"}, 2, "qusklab: unknown option '--bogus'\n" + HINT},
        {{"show", "extra"}, 2, "qusklab: show takes no arguments\n" + HINT},
        {{"fail-open", E}, 2, "qusklab: fail-open needs PATH and ERRNO\n" + HINT},
        {{"fail-query", "inquiry", "EIO", "x"},
         2,
         "qusklab: fail-query needs a query and ERRNO\n" + HINT},
        {{"fail-open", "e:", "EIO"},
         2,
         "qusklab: 'e:' is not a device path such as \\\\.\\e:\n" + HINT},
        {{"fail-query", "read", "EIO"},
         2,
         "qusklab: unknown query 'read' (rescan, inquiry, address or capabilities)\n" + HINT},
        {{"fail-open", E, "EFOO"},
         2,
         "qusklab: 'EFOO' is no error number or name (such as EIO or 5)\n" + HINT},
        {{"fail-open", E, "0"},
         2,
         "qusklab: '0' is no error number or name (such as EIO or 5)\n" + HINT},
        {{"fail-open", E, "EIO", "--count", "0"},
         2,
         "qusklab: count '0' is not a number from 1 to 1000000\n" + HINT},
        {{"fail-open", E, "EIO", "--count", "-3"},
         2,
         "qusklab: count '-3' is not a number from 1 to 1000000\n" + HINT},
        {{"fail-open", E, "EIO", "--count"}, 2, "qusklab: --count needs a value\n" + HINT},
        {{"show", "--count", "2"},
         2,
         "qusklab: --count is only for fail-open and fail-query\n" + HINT},
        {{"create"},
         1,
         "qusklab: DIR already holds a lab (qusklab reset puts the default lab "
         "back)\n"},
    };
    for (const ErrorCase& c : cases) {
        TempDir tmp;
        ASSERT_EQ(qusklab_in(tmp.path(), {"create"}).status, 0);
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        const ProcessResult r = qusklab_in(tmp.path(), c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, with_dir(c.err, tmp.path()));
        EXPECT_EQ(tmp.read("lab.conf"), default_lab_description());
        EXPECT_FALSE(tmp.exists("faults"));
    }
}

TEST(Qusklab, NoDirectoryAtAll) {
    for (const auto& env : {std::map<std::string, std::string>{},
                            std::map<std::string, std::string>{{"QUSK_LAB", ""}}}) {
        const ProcessResult r = qusklab({"show"}, env);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "qusklab: no lab directory: give --lab DIR or set QUSK_LAB\n" + HINT);
    }
}

TEST(Qusklab, CommandsOnADirectoryWithoutALab) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"show"}, {"clear"}, {"fail-query", "rescan", "EIO"}}) {
        TempDir tmp;
        SCOPED_TRACE(args[0]);
        const ProcessResult r = qusklab_in(tmp.path(), args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "qusklab: " + tmp.path() +
                             " holds no lab (qusklab create makes the default one)\n");
        EXPECT_FALSE(tmp.exists("lab.conf"));
    }
}

TEST(Qusklab, BrokenFilesFailWithTheirLine) {
    TempDir tmp;
    tmp.write("lab.conf", "adapter 0 scsi\n\ndevice 0 0 0 0 disk\n");
    ProcessResult r = qusklab_in(tmp.path(), {"show"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "qusk lab: " + tmp.path() + "/lab.conf:3: disk needs blocks=\n");

    tmp.write("lab.conf", default_lab_description());
    tmp.write("faults", "open \\\\.\\e: EIO\nquery inquiry\n");
    r = qusklab_in(tmp.path(), {"fail-query", "rescan", "EIO"});
    EXPECT_EQ(r.status, 1);
    const std::string faults_error =
        "qusk lab: " + tmp.path() +
        "/faults:2: expected 'open PATH ERRNO [count=N]' or 'query QUERY ERRNO [count=N]'\n";
    EXPECT_EQ(r.err, faults_error);
    EXPECT_EQ(qusklab_in(tmp.path(), {"show"}).err, faults_error);
    // clear is the way out of a broken faults file.
    EXPECT_EQ(qusklab_in(tmp.path(), {"clear"}).status, 0);
    EXPECT_FALSE(tmp.exists("faults"));
}

TEST(Qusklab, Help) {
    const ProcessResult r = qusklab({"-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, r.out.find("\n\n") + 2),
              "Usage: qusklab [--lab DIR] create | reset | show | clear\n"
              "       qusklab [--lab DIR] fail-open PATH ERRNO [--count N]\n"
              "       qusklab [--lab DIR] fail-query rescan|inquiry|address|capabilities ERRNO "
              "[--count N]\n"
              "       qusklab -h\n\n");
    for (const ErrorName& e : LAB_ERROR_NAMES)
        EXPECT_NE(r.out.find(std::string(" ") + e.name), std::string::npos) << e.name;
}

// A run holds the lab for its whole life: a second process waits, then sees what the first
// wrote through.
TEST(QusklabLock, ASecondProcessWaitsForTheRunHoldingTheLab) {
    TempDir tmp;
    const std::string dir = tmp.file("lab");
    ASSERT_EQ(qusklab_in(dir, {"create"}).status, 0);

    std::fflush(nullptr);
    const pid_t first = fork();
    if (first == 0) {
        // The first run: opens a device (taking the lock), works a while, writes a fault.
        DeviceHandle h = 0;
        int error = 0;
        if (!lab_device_layer(dir.c_str())->open("\\\\.\\e:", &h, &error)) _exit(3);
        tmp.write("held", "");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        Fault fault;
        fault.path = "\\\\.\\f:";
        fault.error = EIO;
        LabError failure;
        _exit(write_lab_faults(dir, {fault}, &failure) ? 0 : 4);
    }
    for (int i = 0; i < 1000 && !tmp.exists("held"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(tmp.exists("held"));

    const ProcessResult second = qusklab_in(dir, {"fail-open", "\\\\.\\e:", "EBUSY"});
    int status = -1;
    waitpid(first, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.err, "qusk lab: waiting for " + dir + "/lock: another run is using the lab\n");
    EXPECT_EQ(tmp.read("lab/faults"), FAULTS_HEAD + "open \\\\.\\f: EIO\nopen \\\\.\\e: EBUSY\n");
}

} // namespace
