// qusklab run as a process: its commands, their errors and statuses, and the lab's lock.
#include "capture.h"
#include "child_process.h"
#include "controller/model.h"
#include "controller/model_text.h"
#include "lab.h"
#include "lab_description.h"
#include "lab_directory.h"
#include "lab_faults.h"
#include "scsi_records.h"
#include "text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// qusklab with QUSK_LAB unset, unless `env` sets it.
ProcessResult qusklab(const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env = {}) {
    ProcessOptions o;
    // A QUSK_LAB in the environment the tests themselves run in would otherwise reach the program
    // and point it at a lab these tests did not make. NoDirectoryAtAll also depends on its
    // absence.
    o.unset = {"QUSK_LAB"};
    o.env = env;
    ProcessResult r = run_process(QUSKLAB_PATH, args, o);
    // The expected texts below end their lines in a bare LF, so both streams are brought to that
    // form before a test compares them.
    r.out = program_text(r.out);
    r.err = program_text(r.err);
    return r;
}

// qusklab --lab DIR ARGS...
ProcessResult qusklab_in(const std::string& dir, std::vector<std::string> args) {
    // --lab goes in front of the caller's words, so a case can still begin with an option of its
    // own, as {"--count", "1", "fail-query", ...} does.
    args.insert(args.begin(), {"--lab", dir});
    return qusklab(args);
}

// Ends the message of a usage error, which gives status 2. A command that was understood but could
// not be carried out gives status 1 and goes without it, so a case's status and the end of its
// text have to change together.
const std::string HINT = "Use 'qusklab -h' for help.\n";
// What a faults file holds before its first fault, taken from the lab's own formatter with an
// empty list. The tests below then spell out just the fault lines, and a change of the heading
// needs no change here.
const std::string FAULTS_HEAD = format_faults({});
// The last section of show while no trace.off exists. It begins with a line end because a blank
// line parts it from the section before.
const std::string TRACING_ON = "\nTracing: on\n";

// Adapters and devices of the default lab, written out by hand so that a change in show's wording
// or in the default lab is noticed. Port names are adapter, bus, target and LUN: 1050 is adapter
// 1, bus 0, target 5, LUN 0. The disk that is not claimed gets no drive letter, so e: and f: go to
// the two system drives. Its size is 2097152 * 512 bytes = 1024 MB.
const std::string DEFAULT_SHOW =
    "\n"
    "Adapter 0  \\\\.\\SCSI0:  RAID controller, 6 channels of 16 targets\n"
    "  Bus 0 target 0 LUN 0 (qusk port 0000): system drive 0, claimed\n"
    "    vendor \"QLAB\", product \"SYSTEM DRIVE 0\", revision \"1.00\"\n"
    "    its data and size: the controller's drive 0 (below)\n"
    "    names: \\\\.\\e:  \\\\.\\PHYSICALDRIVE0\n"
    "  Bus 0 target 1 LUN 0 (qusk port 0010): system drive 1, claimed\n"
    "    vendor \"QLAB\", product \"SYSTEM DRIVE 1\", revision \"1.00\"\n"
    "    its data and size: the controller's drive 1 (below)\n"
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

// The controller's part of show: its default model, as the model prints it.
std::string controller_show(unsigned adapter, unsigned channels, unsigned targets) {
    // The model is built afresh, so this text fits a controller whose stored state nothing has
    // changed yet. `channels` and `targets` have to be those of the adapter's line in lab.conf,
    // such as 5 and 7 for adapter 2 in ShowOfACustomLab.
    const ControllerModel model = default_controller_model(channels, targets);
    return "\nController of adapter " + std::to_string(adapter) + "\n" +
           capture([&](FILE* f) { print_controller_model(f, model); });
}

// 6 and 16 are the channels and targets in DEFAULT_SHOW's line for adapter 0. Constants of one
// source file are initialized in the order they are written, so this one must stay below
// DEFAULT_SHOW.
const std::string DEFAULT_LAB_SHOW = DEFAULT_SHOW + controller_show(0, 6, 16);

TEST(Qusklab, CreateMakesTheDefaultLabOnce) {
    TempDir tmp;
    // Neither a nor a/lab exists yet, so create has to make the parent directory as well as the
    // lab.
    const std::string dir = tmp.file("a/lab");
    ProcessResult r = qusklab_in(dir, {"create"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tmp.read("a/lab/lab.conf"), default_lab_description());

    // A description that differs from the default one: if the second create wrote its default over
    // it, the last check would show that, which it could not do with the default text in place.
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
    // With both given, --lab wins. The directory the variable names is not even made, which the
    // check of env2 below pins.
    EXPECT_EQ(
        qusklab({"--lab", tmp.file("opt"), "create"}, {{"QUSK_LAB", tmp.file("env2")}}).status, 0);
    EXPECT_TRUE(tmp.exists("opt/lab.conf"));
    EXPECT_FALSE(tmp.exists("env2"));
}

TEST(Qusklab, ResetRemovesOnlyTheLabsOwnFiles) {
    TempDir tmp;
    // Two names the lab uses and one it does not. lab.conf is not the default here, so reset has
    // to write it anew and not merely leave it alone.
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

#ifndef QUSK_UNDER_WINE
// Not under Wine: it gives an error by its Linux number (110, ETIMEDOUT), which MinGW's C
// library numbers otherwise.
TEST(Qusklab, ShowPrintsAdaptersDevicesNamesAndFaults) {
    TempDir tmp;
    ASSERT_EQ(qusklab_in(tmp.path(), {"create"}).status, 0);
    ProcessResult r = qusklab_in(tmp.path(), {"show"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "Lab " + tmp.path() + "\n" + DEFAULT_LAB_SHOW + "\nFaults: none\n" + TRACING_ON);

    // An error name is taken in either case: eio is kept as EIO. Each command puts its line after
    // those already in the file, so the order of these four commands is the order of the file and
    // of show below.
    EXPECT_EQ(qusklab_in(tmp.path(), {"fail-open", "\\\\.\\e:", "eio", "--count", "2"}).status, 0);
    EXPECT_EQ(qusklab_in(tmp.path(), {"fail-query", "inquiry", "ENODEV"}).status, 0);
    // An option may stand before the command. 200 is kept as a number and shown as "error 200",
    // while the 110 of the next command is turned into the name ETIMEDOUT.
    EXPECT_EQ(qusklab_in(tmp.path(), {"--count", "1", "fail-query", "address", "200"}).status, 0);
    EXPECT_EQ(qusklab_in(tmp.path(), {"fail-open", "\\\\.\\Tape0", "110", "--count", "1"}).status,
              0);
    EXPECT_EQ(tmp.read("faults"), FAULTS_HEAD + "open \\\\.\\e: EIO count=2\n"
                                                "query inquiry ENODEV\n"
                                                "query address 200 count=1\n"
                                                "open \\\\.\\Tape0 ETIMEDOUT count=1\n");
    // The three forms of a count: count=2 reads "2 more times", count=1 reads "once more", and a
    // fault without a count lasts "until cleared".
    r = qusklab_in(tmp.path(), {"show"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Lab " + tmp.path() + "\n" + DEFAULT_LAB_SHOW +
                         "\nFaults\n"
                         "  open of \\\\.\\e: fails with EIO (5), 2 more times\n"
                         "  inquiry query fails with ENODEV (19), until cleared\n"
                         "  address query fails with error 200, once more\n"
                         "  open of \\\\.\\Tape0 fails with ETIMEDOUT (110), once more\n" +
                         TRACING_ON);

    r = qusklab_in(tmp.path(), {"clear"});
    EXPECT_EQ(r.status, 0);
    // clear removes the file instead of leaving one without faults, and show then prints the same
    // text as before the first fault.
    EXPECT_FALSE(tmp.exists("faults"));
    EXPECT_EQ(qusklab_in(tmp.path(), {"show"}).out,
              "Lab " + tmp.path() + "\n" + DEFAULT_LAB_SHOW + "\nFaults: none\n" + TRACING_ON);
}
#endif

// A lab.conf written by hand is enough to make a directory a lab; create is not run here. A RAID
// adapter without devices still has its controller shown.
TEST(Qusklab, ShowOfACustomLab) {
    TempDir tmp;
    // The adapters stand in the file as 2, then 1, and show lists them by number. Target 0x0E is
    // 14 in show's text and the digit e in the port name 10e0. The device line says nothing about
    // claiming, and the disk comes out claimed, with the first drive letter. Its 4096 blocks of
    // 512 bytes are 2 MB.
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
                         "  no devices\n" +
                         controller_show(2, 5, 7) +
                         "\n"
                         "Faults: none\n"
                         "\n"
                         "Tracing: on\n");
}

// Shared by the cases that give no kind, with and without an address. It ends its own line, and
// each case adds HINT after it.
const std::string NEEDS_KIND =
    "qusklab: fault needs A:B:T:L and a kind (ua, busy, check, medium, nosense, short, fail or "
    "delay)\n";
// Begins with a space because each case puts the refused word, in quotes, in front of it.
const std::string NOT_ADDRESS =
    " is not a device address A:B:T:L (adapter 0 to 9, bus 0 to 7, target 0 to 15, LUN 0 to 7), "
    "a qusk port name such as 1000, or A:cC:tT\n";

// One command line that must fail, with its exit status and its whole standard error. Nothing may
// appear on standard output and the lab must stay as it was, which the loop over the cases checks
// for all of them alike.
struct ErrorCase {
    std::vector<std::string> args; // after --lab DIR, DIR a fresh lab
    int status;
    std::string err; // "DIR" stands for the lab's directory
};

std::string with_dir(std::string text, const std::string& dir) {
    // The search goes on behind the path just put in. Were it to start at the same place again, a
    // directory whose own path holds DIR would be replaced without end. With dir "/tmp/x", the
    // text "DIR holds" becomes "/tmp/x holds" and the search resumes at 6.
    for (size_t at = text.find("DIR"); at != std::string::npos; at = text.find("DIR", at))
        text.replace(at, 3, dir), at += dir.size();
    return text;
}

TEST(Qusklab, UsageErrorsAndFailures) {
    const std::string E = "\\\\.\\e:";
    // The refused port names each break one rule: 100 has too few digits, 100000 too many, and
    // 10g0 a digit that is not hex; a000 is adapter 10, 1800 bus 8, 10100 target 10h = 16, and
    // 1008 LUN 8, each one past its range. 10e0 is well formed and fails later, with status 1,
    // because the default lab has no device at target 14. Other numbers also sit just outside
    // their range, such as 65536 for a port and 4294967296 for an LBA.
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
         "qusklab: --count is only for fail-open, fail-query and fault\n" + HINT},
        {{"create"},
         1,
         "qusklab: DIR already holds a lab (qusklab reset puts the default lab "
         "back)\n"},
        // serve's usage, refused before anything of the kernel's is touched.
        {{"serve", "now"}, 2, "qusklab: serve takes no arguments\n" + HINT},
        {{"serve", "--fabric", "fc"},
         2,
         "qusklab: unknown fabric 'fc' (serve has loop and iscsi)\n" + HINT},
        {{"serve", "--portal", "127.0.0.1:3260"},
         2,
         "qusklab: --portal is only for serve --fabric iscsi\n" + HINT},
        {{"serve", "--fabric", "loop", "--no-auth"},
         2,
         "qusklab: --no-auth is only for serve --fabric iscsi\n" + HINT},
        {{"show", "--no-auth"}, 2, "qusklab: --no-auth is only for serve --fabric iscsi\n" + HINT},
        {{"serve", "--fabric", "iscsi", "--portal"}, 2, "qusklab: --portal needs a value\n" + HINT},
#ifndef QUSK_UNDER_WINE
        // A portal is read on Linux only: qusklab.exe says that serve is not available on
        // Windows before it looks at one.
        {{"serve", "--fabric", "iscsi", "--portal", "127.0.0.1"},
         2,
         "qusklab: portal '127.0.0.1': it is not ADDR:PORT\n" + HINT},
        {{"serve", "--fabric", "iscsi", "--portal", "localhost:3260"},
         2,
         "qusklab: portal 'localhost:3260': its address is neither IPv4 nor IPv6 in "
         "brackets\n" +
             HINT},
        {{"serve", "--fabric", "iscsi", "--portal", "::1:3260"},
         2,
         "qusklab: portal '::1:3260': its address is neither IPv4 nor IPv6 in brackets\n" + HINT},
        {{"serve", "--fabric", "iscsi", "--portal", "127.0.0.1:65536"},
         2,
         "qusklab: portal '127.0.0.1:65536': its port is not a number from 1 to 65535\n" + HINT},
        {{"serve", "--fabric", "iscsi", "--portal", "[::1]:0"},
         2,
         "qusklab: portal '[::1]:0': its port is not a number from 1 to 65535\n" + HINT},
#else
        {{"serve", "--fabric", "iscsi", "--portal", "127.0.0.1"},
         1,
         "qusklab: serve needs Linux's SCSI target; it is not available on Windows\n"},
#endif
        {{"serve", "--fabric"}, 2, "qusklab: --fabric needs a value\n" + HINT},
        {{"--fabric", "loop", "show"}, 2, "qusklab: --fabric is only for serve\n" + HINT},
        // fault and trace.
        {{"fault"}, 2, NEEDS_KIND + HINT},
        {{"fault", "1:0:0:0"}, 2, NEEDS_KIND + HINT},
        {{"fault", "1:0:0", "busy"}, 2, "qusklab: '1:0:0'" + NOT_ADDRESS + HINT},
        {{"fault", "1:0:16:0", "busy"}, 2, "qusklab: '1:0:16:0'" + NOT_ADDRESS + HINT},
        // Port names: HBT[t]L, four or five hex digits, within the lab's bounds.
        {{"fault", "100", "busy"}, 2, "qusklab: '100'" + NOT_ADDRESS + HINT},
        {{"fault", "100000", "busy"}, 2, "qusklab: '100000'" + NOT_ADDRESS + HINT},
        {{"fault", "10g0", "busy"}, 2, "qusklab: '10g0'" + NOT_ADDRESS + HINT},
        {{"fault", "a000", "busy"}, 2, "qusklab: 'a000'" + NOT_ADDRESS + HINT},
        {{"fault", "1800", "busy"}, 2, "qusklab: '1800'" + NOT_ADDRESS + HINT},
        {{"fault", "10100", "busy"}, 2, "qusklab: '10100'" + NOT_ADDRESS + HINT},
        {{"fault", "1008", "busy"}, 2, "qusklab: '1008'" + NOT_ADDRESS + HINT},
        {{"fault", "10e0", "busy"},
         1,
         "qusklab: DIR has no device at 1:0:14:0 (qusklab show lists the devices)\n"},
        {{"fault", "1:0:0:0", "flaky"},
         2,
         "qusklab: unknown fault kind 'flaky' (ua, busy, check, medium, nosense, short, fail or "
         "delay)\n" +
             HINT},
        {{"fault", "1:0:0:0", "ua"},
         2,
         "qusklab: fault ua needs N, the number of unit attentions\n" + HINT},
        {{"fault", "1:0:0:0", "busy", "2"}, 2, "qusklab: fault busy takes no arguments\n" + HINT},
        {{"fault", "1:0:0:0", "check", "70", "00"},
         2,
         "qusklab: fault check needs SENSE, the sense bytes as hex pairs in one argument (such "
         "as \"70 00 05 00\")\n" +
             HINT},
        {{"fault", "1:0:0:0", "medium", "5"},
         2,
         "qusklab: fault medium needs FIRST and LAST, the first and the last bad LBA\n" + HINT},
        {{"fault", "1:0:0:0", "nosense", "x"},
         2,
         "qusklab: fault nosense takes no arguments\n" + HINT},
        {{"fault", "1:0:0:0", "short"},
         2,
         "qusklab: fault short needs BYTES, the most a command moves\n" + HINT},
        {{"fault", "1:0:0:0", "fail"}, 2, "qusklab: fault fail needs ERRNO\n" + HINT},
        {{"fault", "1:0:0:0", "delay"},
         2,
         "qusklab: fault delay needs MS, the milliseconds the device takes before it answers\n" +
             HINT},
        {{"fault", "1:0:0:0", "delay", "0"},
         2,
         "qusklab: delay '0' is not a number of milliseconds from 1 to 3600000\n" + HINT},
        {{"fault", "1:0:0:0", "ua", "0"},
         2,
         "qusklab: unit attention count '0' is not a number from 1 to 1000000\n" + HINT},
        {{"fault", "1:0:0:0", "ua", "2", "--count", "2"},
         2,
         "qusklab: fault ua counts its unit attentions with N, not --count\n" + HINT},
        {{"fault", "1:0:0:0", "busy", "--ili"}, 2, "qusklab: --ili is only for fault ua\n" + HINT},
        {{"show", "--ili"}, 2, "qusklab: --ili is only for fault ua\n" + HINT},
        {{"fault", "1:0:0:0", "check", "70 0g"},
         2,
         "qusklab: sense '70 0g' is not 1 to 32 bytes as hex pairs (such as \"70 00 05\")\n" +
             HINT},
        {{"fault", "1:0:0:0", "medium", "9", "8"},
         2,
         "qusklab: the LBA range 9 to 8 is empty: FIRST is above LAST\n" + HINT},
        {{"fault", "1:0:0:0", "medium", "0", "4294967296"},
         2,
         "qusklab: LBA '4294967296' is not a number from 0 to 4294967295\n" + HINT},
        {{"fault", "1:0:0:0", "short", "x"},
         2,
         "qusklab: byte count 'x' is not a number from 0 to 4294967295\n" + HINT},
        {{"fault", "1:0:0:0", "fail", "EFOO"},
         2,
         "qusklab: 'EFOO' is no error number or name (such as EIO or 5)\n" + HINT},
        {{"fault", "1:0:0:0", "busy", "--count", "0"},
         2,
         "qusklab: count '0' is not a number from 1 to 1000000\n" + HINT},
        {{"trace", "on", "off"},
         2,
         "qusklab: trace takes at most one of clear, on or off\n" + HINT},
        {{"trace", "start"},
         2,
         "qusklab: unknown trace command 'start' (clear, on or off)\n" + HINT},
        {{"fault", "1:0:3:0", "busy"},
         1,
         "qusklab: DIR has no device at 1:0:3:0 (qusklab show lists the devices)\n"},
    };
    for (const ErrorCase& c : cases) {
        // Each case gets a lab of its own. The create case needs one that already exists, and a
        // faults file left by one case would spoil the last check of the next.
        TempDir tmp;
        ASSERT_EQ(qusklab_in(tmp.path(), {"create"}).status, 0);
        // The first case has no arguments at all, so args[0] may be read only after this test.
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        const ProcessResult r = qusklab_in(tmp.path(), c.args);
        EXPECT_EQ(r.status, c.status);
        // A command that fails says so on standard error alone, even when, as with an address
        // where no device is, it fails after its arguments were accepted.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, with_dir(c.err, tmp.path()));
        // A refused command changes nothing: the description is still the default one, and no
        // faults file was begun for a fault that was turned down.
        EXPECT_EQ(tmp.read("lab.conf"), default_lab_description());
        EXPECT_FALSE(tmp.exists("faults"));
    }
}

TEST(Qusklab, NoDirectoryAtAll) {
    for (const auto& env : {std::map<std::string, std::string>{},
                            std::map<std::string, std::string>{{"QUSK_LAB", ""}}}) {
        // qusklab and not qusklab_in, which would add --lab and so supply the very directory that
        // has to be missing here.
        const ProcessResult r = qusklab({"show"}, env);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "qusklab: no lab directory: give --lab DIR or set QUSK_LAB\n" + HINT);
    }
}

// The directory exists but has no lab.conf. Reading the lab, clearing faults, adding one and
// serving must all refuse it with the same words and status 1.
TEST(Qusklab, CommandsOnADirectoryWithoutALab) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"show"},
                                                 {"clear"},
                                                 {"fail-query", "rescan", "EIO"},
                                                 {"serve"}}) {
        TempDir tmp;
        SCOPED_TRACE(args[0]);
        const ProcessResult r = qusklab_in(tmp.path(), args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "qusklab: " + tmp.path() +
                             " holds no lab (qusklab create makes the default one)\n");
        // The refusal must not leave a default lab behind; making one is left to create, which the
        // message names.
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

    // With lab.conf in order, faults is the next file to fail. Its first line is good, and its
    // second lacks the ERRNO.
    tmp.write("lab.conf", default_lab_description());
    tmp.write("faults", "open \\\\.\\e: EIO\nquery inquiry\n");
    // Adding a fault reads the faults already there first, so a broken line stops the command
    // before it writes anything of its own.
    r = qusklab_in(tmp.path(), {"fail-query", "rescan", "EIO"});
    EXPECT_EQ(r.status, 1);
    // Errors in the lab's files begin with "qusk lab:", the prefix that qusk's runs give them too,
    // and not with the "qusklab:" of an error in the command line. They carry no hint, since the
    // usage is not what is wrong.
    const std::string faults_error =
        "qusk lab: " + tmp.path() +
        "/faults:2: expected 'open PATH ERRNO [count=N]' or 'query QUERY ERRNO [count=N]'\n";
    EXPECT_EQ(r.err, faults_error);
    EXPECT_EQ(qusklab_in(tmp.path(), {"show"}).err, faults_error);
    // clear is the way out of a broken faults file.
    EXPECT_EQ(qusklab_in(tmp.path(), {"clear"}).status, 0);
    // The broken file is gone, which shows that clear does not need to parse the faults it
    // removes.
    EXPECT_FALSE(tmp.exists("faults"));
}

TEST(Qusklab, Help) {
    const ProcessResult r = qusklab({"-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Compares the text up to and including the first blank line, which is the synopsis. Should
    // there be no blank line, npos + 2 wraps round to 1 and the comparison fails on a single
    // character.
    EXPECT_EQ(r.out.substr(0, r.out.find("\n\n") + 2),
              "Usage: qusklab [--lab DIR] create | reset | show | clear | rebuild\n"
              "       qusklab [--lab DIR] fail-open PATH ERRNO [--count N]\n"
              "       qusklab [--lab DIR] fail-query rescan|inquiry|address|capabilities ERRNO "
              "[--count N]\n"
              "       qusklab [--lab DIR] fault A:B:T:L|PORT KIND [ARGUMENTS] [--ili] [--count "
              "N]\n"
              "       qusklab [--lab DIR] trace [clear | on | off]\n"
              "       qusklab [--lab DIR] serve [--fabric loop | --fabric iscsi [--portal "
              "ADDR:PORT]\n"
              "                                 [--no-auth]]\n"
              "       qusklab -h | --help | --version\n\n");
    // Each command's line in the list after it, rebuild's among them.
    EXPECT_NE(r.out.find("\n  clear       remove every pending fault\n"
                         "  rebuild     run the rebuild and the consistency check in progress of "
                         "each RAID\n"
                         "              controller to their end at once\n"
                         "  fail-open   "),
              std::string::npos)
        << r.out;
    // Ties the help to the table of error names: a name added there has to appear in the help too.
    // The space in front keeps a name from being found merely as the end of a longer word.
    for (const ErrorName& e : LAB_ERROR_NAMES)
        EXPECT_NE(r.out.find(std::string(" ") + e.name), std::string::npos) << e.name;
}

TEST(Qusklab, FaultAddsDeviceFaultsAndShowListsThem) {
    TempDir tmp;
    ASSERT_EQ(qusklab_in(tmp.path(), {"create"}).status, 0);
    // One fault of each kind, with ua twice, once with ILI. Some are spelled in ways the file does
    // not keep: 0x64 is written as 100, eio as EIO, and the port name 1000 as 1:0:0:0.
    const std::vector<std::vector<std::string>> commands = {
        {"fault", "1:0:0:0", "ua", "3"},
        {"fault", "0:0:1:0", "ua", "1", "--ili"},
        {"fault", "1:0:5:0", "busy", "--count", "2"},
        {"fault", "0:0:0:0", "check", "70 00 05 00 00 00 00 18 00 00 00 00 24 00"},
        {"--count", "1", "fault", "1:0:0:0", "medium", "0x64", "200"},
        {"fault", "1:0:0:0", "nosense"},
        {"fault", "1:0:0:0", "short", "1000"},
        {"fault", "0:0:0:0", "fail", "eio", "--count", "5"},
        {"fault", "1000", "delay", "20", "--count", "3"},
    };
    for (const auto& args : commands) {
        const ProcessResult r = qusklab_in(tmp.path(), args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
    // The faults stay in the order they were given, and the five for 1:0:0:0 stand side by side; a
    // later one does not replace an earlier one. For ua the number is part of the fault itself, so
    // it is written as "ua 3" and not with count=.
    EXPECT_EQ(tmp.read("faults"),
              FAULTS_HEAD + "device 1:0:0:0 ua 3\n"
                            "device 0:0:1:0 ua 1 ili\n"
                            "device 1:0:5:0 busy count=2\n"
                            "device 0:0:0:0 check \"70 00 05 00 00 00 00 18 00 00 00 00 24 00\"\n"
                            "device 1:0:0:0 medium 100 200 count=1\n"
                            "device 1:0:0:0 nosense\n"
                            "device 1:0:0:0 short 1000\n"
                            "device 0:0:0:0 fail EIO count=5\n"
                            "device 1:0:0:0 delay 20 count=3\n");
    const ProcessResult r = qusklab_in(tmp.path(), {"show"});
    EXPECT_EQ(r.status, 0);
    // The 26h of the ILI line is sense byte 2 put together: the ILI bit, 20h, and sense key 6. The
    // LBA range of a medium fault includes both of its ends, and the N of ua is worded like a
    // count, so 3 becomes "3 more times".
    EXPECT_EQ(r.out,
              "Lab " + tmp.path() + "\n" + DEFAULT_LAB_SHOW +
                  "\nFaults\n"
                  "  device 1:0:0:0: unit attention (sense key 6, 29h/00h), 3 more times\n"
                  "  device 0:0:1:0: unit attention with ILI (sense byte 2 26h, 29h/00h), once "
                  "more\n"
                  "  device 1:0:5:0: BUSY, 2 more times\n"
                  "  device 0:0:0:0: CHECK CONDITION with sense 70 00 05 00 00 00 00 18 00 00 00 "
                  "00 24 00, until cleared\n"
                  "  device 1:0:0:0: MEDIUM ERROR for reads and writes of LBAs 100 to 200, once "
                  "more\n"
                  "  device 1:0:0:0: no sense bytes with a CHECK CONDITION, until cleared\n"
                  "  device 1:0:0:0: moves at most 1000 bytes, until cleared\n"
                  "  device 0:0:0:0: pass-through fails with EIO (5), 5 more times\n"
                  "  device 1:0:0:0: answers after 20 ms, 3 more times\n" +
                  TRACING_ON);
    EXPECT_EQ(qusklab_in(tmp.path(), {"clear"}).status, 0);
    // Faults of devices are kept in the same file as those of opens and queries, so the one clear
    // removes them too.
    EXPECT_FALSE(tmp.exists("faults"));
}

// qusk's port names reach the devices they name in qusk: a fault given by one is kept at
// that device's A:B:T:L.
TEST(Qusklab, FaultTakesQuskPortNames) {
    const struct {
        const char* port;
        // The five-digit names give the target two hex digits: 10050 splits into 1, 0, 05, 0 and
        // 00010 into 0, 0, 01, 0. They reach the same devices as 1050 and 0010, whose target has
        // one digit.
        const char* address;
    } cases[] = {
        {"0000", "0:0:0:0"}, {"0010", "0:0:1:0"},  {"1000", "1:0:0:0"},
        {"1050", "1:0:5:0"}, {"10050", "1:0:5:0"}, {"00010", "0:0:1:0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        // A lab for each name, so that the file can be compared whole with the one line this name
        // must produce.
        TempDir tmp;
        ASSERT_EQ(qusklab_in(tmp.path(), {"create"}).status, 0);
        const ProcessResult r = qusklab_in(tmp.path(), {"fault", c.port, "ua", "2"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(tmp.read("faults"), FAULTS_HEAD + "device " + c.address + " ua 2\n");
    }
    // A hex target in either case, as qusk reads it.
    TempDir tmp;
    // lab.conf takes the target in decimal, the port name in hex: 21e3 is adapter 2, bus 1, target
    // 14, LUN 3, and 210e3 the same with the target as 0e. The disk is not claimed, which does not
    // keep a fault from being set on it.
    tmp.write("lab.conf", "adapter 2 scsi\ndevice 2 1 14 3 disk blocks=8 claimed=no\n");
    for (const char* port : {"21e3", "21E3", "210e3"}) {
        SCOPED_TRACE(port);
        const ProcessResult r = qusklab_in(tmp.path(), {"fault", port, "busy"});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    // The three spellings give three equal lines: a fault that is already there is added again,
    // not merged with the first.
    EXPECT_EQ(tmp.read("faults"), FAULTS_HEAD + "device 2:1:14:3 busy\n"
                                                "device 2:1:14:3 busy\n"
                                                "device 2:1:14:3 busy\n");
}

// One request without data to \\.\e: from a run of its own (the run holds the lab's lock
// until it ends): TEST UNIT READY unless `cdb` names another command.
void one_request(const std::string& dir, const std::vector<uint8_t>& cdb = {0, 0, 0, 0, 0, 0}) {
    // The child may end through std::exit, which flushes its copy of the standard streams. Text
    // still buffered at the fork would then be printed twice.
    std::fflush(nullptr);
    // A process of its own is needed because the lock goes only when the process ends. Taken in
    // the test process, it would hold up each later qusklab of the same test.
    const pid_t child = fork();
    if (child == 0) {
        DeviceLayer* layer = lab_device_layer(dir.c_str());
        DeviceHandle h = 0;
        int error = 0;
        // The exit status tells the parent which step failed: 3 for the open, 4 for the request
        // itself, 5 for a SCSI status other than GOOD.
        if (!layer->open("\\\\.\\e:", &h, &error)) _exit(3);
        // Starts out all zero, so the transfer length is 0 and there is no data buffer; only the
        // fields that a command without data needs are filled in below.
        ScsiPassThroughDirectWithBuffer record{};
        // The length of the inner structure, not of the whole record with the sense buffer behind
        // it; the size of the whole is passed to control separately.
        record.sptd.Length = sizeof record.sptd;
        record.sptd.CdbLength = uint8_t(cdb.size());
        // The command has to fit in the record's fixed Cdb array. The tests here pass 6 or 10
        // bytes, and CdbLength above has to agree with what is copied.
        std::copy(cdb.begin(), cdb.end(), record.sptd.Cdb);
        record.sptd.SenseInfoLength = 14;
        // Sense bytes come back inside the same record, so their place is given as an offset from
        // its start and not as a pointer.
        record.sptd.SenseInfoOffset = offsetof(ScsiPassThroughDirectWithBuffer, ucSenseBuf);
        uint32_t returned = 0;
        // A normal exit, as qusk's: the session writes its trace lines as it ends.
        if (!layer->control(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, &record, sizeof record, &record,
                            sizeof record, &returned, &error))
            std::exit(4);
        // control can succeed although the device refused the command, so ScsiStatus is looked at
        // as well.
        std::exit(record.sptd.ScsiStatus == 0 ? 0 : 5);
    }
    // Should waitpid fail, status keeps -1, which WIFEXITED does not take for a normal exit, so
    // the next check fails instead of reading a status that was never set.
    int status = -1;
    waitpid(child, &status, 0);
    // A failed ASSERT leaves this function but not the test that called it; the caller goes on
    // with its next step.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Qusklab, TraceCommands) {
    TempDir tmp;
    ASSERT_EQ(qusklab_in(tmp.path(), {"create"}).status, 0);
    // A lab without a trace file is no error: trace ends with 0 and prints nothing.
    ProcessResult r = qusklab_in(tmp.path(), {"trace"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, ""); // nothing traced yet
    EXPECT_EQ(r.err, "");

    // The line names the device by its address, though the request was sent to \\.\e:. Six zero
    // bytes are TEST UNIT READY, which moves no data, and status 00 is GOOD.
    const std::string line = "dev=0:0:0:0 dir=none len=0 moved=0 status=00 cdb=00 00 00 00 00 00\n";
    one_request(tmp.path());
    one_request(tmp.path());
    r = qusklab_in(tmp.path(), {"trace"});
    EXPECT_EQ(r.status, 0);
    // Two runs, two lines: the second run adds to the trace and does not begin it anew.
    EXPECT_EQ(r.out, line + line);

    EXPECT_EQ(qusklab_in(tmp.path(), {"trace", "clear"}).status, 0);
    EXPECT_EQ(qusklab_in(tmp.path(), {"trace"}).out, "");

    r = qusklab_in(tmp.path(), {"trace", "off"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The switch is a file in the lab, which is how it reaches later runs, such as the request
    // below, that are processes of their own.
    EXPECT_TRUE(tmp.exists("trace.off"));
    one_request(tmp.path());
    // trace clear had emptied the trace before, so a file here could only come from the run just
    // made, against trace.off.
    EXPECT_FALSE(tmp.exists("trace"));
    r = qusklab_in(tmp.path(), {"show"});
    EXPECT_EQ(r.out,
              "Lab " + tmp.path() + "\n" + DEFAULT_LAB_SHOW + "\nFaults: none\n\nTracing: off\n");

    EXPECT_EQ(qusklab_in(tmp.path(), {"trace", "on"}).status, 0);
    EXPECT_FALSE(tmp.exists("trace.off"));
    one_request(tmp.path());
    // One line, from the run after trace on. The request made while tracing was off is not added
    // afterwards.
    EXPECT_EQ(qusklab_in(tmp.path(), {"trace"}).out, line);
    EXPECT_EQ(qusklab_in(tmp.path(), {"trace", "on"}).status, 0); // on twice is still on

    TempDir empty;
    r = qusklab_in(empty.path(), {"trace"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qusklab: " + empty.path() +
                         " holds no lab (qusklab create makes the default one)\n");
}

#ifndef QUSK_UNDER_WINE
// Not under Wine: /dev/full as standard output, and the Linux C library's texts.
// Standard output that takes nothing: a command that printed says that its output was lost
// and fails, rather than ending with 0; one that printed nothing lost nothing.
TEST(Qusklab, OutputThatCannotBeWrittenFails) {
    TempDir tmp;
    ASSERT_EQ(qusklab_in(tmp.path(), {"create"}).status, 0);
    // Like qusklab_in, but with standard output on /dev/full, where each write fails with ENOSPC.
    // Only the status and standard error are of use in its result.
    const auto to_full = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--lab", tmp.path()});
        ProcessOptions o;
        o.unset = {"QUSK_LAB"};
        o.out_path = "/dev/full";
        return run_process(QUSKLAB_PATH, args, o);
    };
    // Asked of the C library instead of written out, since the wording of the message is the
    // library's.
    const std::string full = std::strerror(ENOSPC);
    const std::vector<std::string> printing[] = {{"show"}, {"rebuild"}, {"-h"}};
    for (const std::vector<std::string>& args : printing) {
        SCOPED_TRACE(args[0]);
        const ProcessResult r = to_full(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "qusklab: cannot write standard output: " + full + "\n");
    }

    // The trace is written a block at a time, and says so at the block that failed.
    one_request(tmp.path());
    // Needs the request above: with an empty trace there would be nothing to write and so nothing
    // to fail, as the second of the silent commands below shows.
    ProcessResult r = to_full({"trace"});
    EXPECT_EQ(r.status, 1);
    const std::string trace_lost = "cannot write the trace: " + full + "\n";
    // Only the end of the message is pinned, and something has to stand before it. The size is
    // compared first because the subtraction would wrap round for a shorter text.
    EXPECT_TRUE(r.err.size() > trace_lost.size() &&
                r.err.compare(r.err.size() - trace_lost.size(), trace_lost.size(), trace_lost) == 0)
        << r.err;

    // The order matters: trace clear empties the trace, so the plain trace after it prints nothing
    // and ends with 0, though the same command failed above while there was a line to print.
    const std::vector<std::string> silent[] = {
        {"trace", "clear"}, {"trace"}, {"trace", "off"}, {"clear"}, {"fault", "1000", "busy"}};
    for (const std::vector<std::string>& args : silent) {
        SCOPED_TRACE(testing::PrintToString(args));
        r = to_full(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }
}
#endif

TEST(Qusklab, ResetRemovesTheDisksTheBuffersAndTheTrace) {
    TempDir tmp;
    ASSERT_EQ(qusklab_in(tmp.path(), {"create"}).status, 0);
    // chkasync at e:, then a command that takes the check over its members: their backing
    // files, the check's file and the store. A system drive has no backing file of its own.
    one_request(tmp.path(), {0x20, 0, 0x1E, 0, 0, 0, 0, 0, 0, 0});
    one_request(tmp.path());
    // These have to exist before the reset; otherwise the checks that they are gone would pass
    // without reset having removed anything.
    for (const char* made : {"disks/0-c0-t0.img", "disks/0-c0-t3.img", "controller-0.check",
                             "controller-0/model", "trace"})
        ASSERT_TRUE(tmp.exists(made)) << made;
    EXPECT_FALSE(tmp.exists("disks/0-0-0-0.img"));
    // This test sends no request to the disk at 1:0:0:0, so it writes the two files itself, under
    // the names the lab gives a device's buffer and its backing file.
    tmp.write("disks/1-0-0-0.buf", "buffer");
    tmp.write("disks/1-0-0-0.img", "disk");
    EXPECT_EQ(qusklab_in(tmp.path(), {"trace", "off"}).status, 0);

    // Only the lab's own names go: reset first with a file of the user's in disks/.
    tmp.write("disks/notes.txt", "keep");
    // The same numbers as 1-0-0-0.img, but with a leading zero. Reset must go by the exact
    // spelling and not merely by whether the name can be read as an address.
    tmp.write("disks/01-0-0-0.img", "not a name the lab gives");
    ProcessResult r = qusklab_in(tmp.path(), {"reset"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // controller-0 goes as a whole directory, with the model in it. disks/ is not in this list,
    // because the user's two files keep it.
    for (const char* gone :
         {"disks/0-c0-t0.img", "disks/0-c0-t3.img", "disks/1-0-0-0.img", "disks/1-0-0-0.buf",
          "controller-0.check", "controller-0", "trace", "trace.off"})
        EXPECT_FALSE(tmp.exists(gone)) << gone;
    EXPECT_EQ(tmp.read("disks/notes.txt"), "keep");
    EXPECT_EQ(tmp.read("disks/01-0-0-0.img"), "not a name the lab gives");
    // show is back to the default text: tracing is on again because trace.off is gone, and the
    // controller prints its default model because the stored one went with controller-0.
    EXPECT_EQ(qusklab_in(tmp.path(), {"show"}).out,
              "Lab " + tmp.path() + "\n" + DEFAULT_LAB_SHOW + "\nFaults: none\n" + TRACING_ON);

    // With nothing else in it, disks/ goes too.
    std::remove(tmp.file("disks/notes.txt").c_str());
    std::remove(tmp.file("disks/01-0-0-0.img").c_str());
    // SYNCHRONIZE CACHE(10) of e: flushes its members' backing files, made at their first use
    one_request(tmp.path(), {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // Makes sure that disks/ holds a backing file again, so the reset below has to empty the
    // directory before it can remove it.
    ASSERT_TRUE(tmp.exists("disks/0-c0-t0.img"));
    EXPECT_EQ(qusklab_in(tmp.path(), {"reset"}).status, 0);
    EXPECT_FALSE(tmp.exists("disks"));
    EXPECT_EQ(tmp.read("lab.conf"), default_lab_description());
}

#ifndef QUSK_UNDER_WINE
// Not under Wine: the first run is the Linux lab in a forked process, whose lock (flock) a
// Windows program's LockFileEx under Wine does not see.
// A run holds the lab for its whole life: a second process waits, then sees what the first
// wrote through.
TEST(QusklabLock, ASecondProcessWaitsForTheRunHoldingTheLab) {
    TempDir tmp;
    const std::string dir = tmp.file("lab");
    ASSERT_EQ(qusklab_in(dir, {"create"}).status, 0);

    // Two pipes pace the first run: it tells through `held` that it holds the lab, and keeps
    // it until `go` is closed, which is once the second run is known to be waiting.
    int held[2], go[2];
    ASSERT_EQ(pipe2(held, O_CLOEXEC), 0);
    // Close-on-exec matters for `go`: the second run is started while this process still has the
    // writing end open. With a copy of it in qusklab, the first run would never see the end of
    // file, and each run would wait for the other.
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    std::fflush(nullptr);
    const pid_t first = fork();
    if (first == 0) {
        // The first run: opens a device (taking the lock), holds it until `go`, writes a fault.
        close(held[0]);
        // The child's own copy of the writing end has to go as well, or its read below could not
        // reach the end of file.
        close(go[1]);
        DeviceHandle h = 0;
        int error = 0;
        if (!lab_device_layer(dir.c_str())->open("\\\\.\\e:", &h, &error)) _exit(3);
        char byte = 1;
        // read gives 0 at the end of file, once the parent has closed its end of `go`. A byte or
        // an error instead means that the pacing broke down, and ends the run with 5.
        if (write(held[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 0) _exit(5);
        // Written only after `go` is closed, so after the second run was seen waiting. A second
        // run that had read the faults before it got the lock would lose this line when it writes
        // its own.
        Fault fault;
        fault.path = "\\\\.\\f:";
        fault.error = EIO;
        LabDirectory lab;
        // A true value from either call means failure: the run ends with 4, and nothing is written
        // if the directory did not open.
        _exit(lab.open(dir, false) || write_lab_faults(lab, {fault}) ? 4 : 0);
    }
    // With this copy left open, the read below would wait for ever if the child ended before
    // writing its byte. Closed, it returns 0 and `holding` is false.
    close(held[1]);
    close(go[0]);
    char byte = 0;
    const bool holding = read(held[0], &byte, 1) == 1;
    close(held[0]);

    // The second run says that it waits before it blocks on the lock.
    const std::string waiting =
        "qusk lab: waiting for " + dir + "/lock: another run is using the lab\n";
    StartedProcess started;
    bool waited = false;
    if (holding) {
        ProcessOptions o;
        o.unset = {"QUSK_LAB"};
        started = start_process(QUSKLAB_PATH, {"--lab", dir, "fail-open", "\\\\.\\e:", "EBUSY"}, o);
        waited = read_error_until(started, waiting);
    }
    // Lets the first run go on. It has to come before the waits: the first run ends only after
    // this, and the second gets the lock only when the first has ended.
    close(go[1]);
    int status = -1;
    waitpid(first, &status, 0);
    const ProcessResult second = finish_process(started);
    // The assertions come after both runs are over, since one that fails returns at once and would
    // leave a process waiting.
    ASSERT_TRUE(holding) << "the first run did not take the lab";
    EXPECT_TRUE(waited) << "the second run did not wait while the first held the lab";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(second.status, 0);
    // The notice appears once, and nothing follows it: having waited is not an error.
    EXPECT_EQ(second.err, waiting);
    // The first run's fault stands first and the second's after it, so the second read the file
    // after it got the lock and added to what it found.
    EXPECT_EQ(tmp.read("lab/faults"), FAULTS_HEAD + "open \\\\.\\f: EIO\nopen \\\\.\\e: EBUSY\n");
}
#endif

} // namespace
