// qusk run as a process against a lab: the run sequence's first steps, the files of the run,
// the port-name forms, the system-drive guards, opening, the adapter queries and their
// failures.
#include "child_process.h"
#include "text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The lab's errno values as qusk reports them: on Linux the number and the C library's text;
// on Windows (QUSK_UNDER_WINE) the system error code of its meaning (docs/windows.md) and the
// code's text in Wine's message table. A number the lab has no meaning for (1117): on Linux
// one without a text, on Windows ERROR_GEN_FAILURE.
struct Reported {
    int number;
    const char* text;
};
Reported reported(int error) {
    struct Row {
        int error;
        Reported linux_report, windows_report;
    };
    const Row rows[] = {
        {ENOENT, {2, "No such file or directory"}, {2, "File not found."}},
        {EIO, {5, "Input/output error"}, {1117, "I/O device error."}},
        {EACCES, {13, "Permission denied"}, {5, "Access denied."}},
        {EBUSY, {16, "Device or resource busy"}, {170, "Resource in use."}},
        {ENODEV, {19, "No such device"}, {20, "Bad unit."}},
        {1117, {1117, "Format message failed.  Error: 22"}, {31, "General failure."}},
    };
    for (const Row& r : rows)
        if (r.error == error) {
#ifdef QUSK_UNDER_WINE
            return r.windows_report;
#else
            return r.linux_report;
#endif
        }
    ADD_FAILURE() << "no report of " << error;
    return {0, ""};
}

// qusk's line and the system's text for a failure with `error`, and its status.
std::string failure(const std::string& line, int error) {
    const Reported r = reported(error);
    return "Error " + std::to_string(r.number) + ", " + line + "\n" + r.text + "\n";
}
int failure_status(int error) {
    return delivered_status(512 + reported(error).number);
}

class QuskLab : public ::testing::Test {
  protected:
    TempDir dir;
    std::string lab = dir.file("lab");

    ProcessResult qusk(const std::vector<std::string>& args,
                       std::map<std::string, std::string> env = {{"SYSTEMDRIVE", "C:"}}) {
        ProcessOptions o;
        o.cwd = dir.path();
        o.env = std::move(env);
        o.env["QUSK_LAB"] = lab;
        o.unset = {"SYSTEMDRIVE", "systemdrive", "SystemDrive"};
        ProcessResult r = run_process(QUSK_PATH, args, o);
        r.out = program_text(r.out);
        r.err = program_text(r.err);
        return r;
    }

    ProcessResult qusklab(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"--lab", lab};
        all.insert(all.end(), args.begin(), args.end());
        ProcessResult r = run_process(QUSKLAB_PATH, all);
        r.out = program_text(r.out);
        r.err = program_text(r.err);
        return r;
    }

    // A lab of the test's own, from its description.
    void custom_lab(const std::string& conf) {
        std::filesystem::create_directories(lab);
        std::ofstream(lab + "/lab.conf") << conf;
    }
};

TEST_F(QuskLab, SenseDatIsCreatedFirstInEveryRun) {
    dir.write("sense.dat", "stale sense bytes");
    ProcessResult r = qusk({}); // no arguments: help page 0
    EXPECT_EQ(r.status, delivered_status(256));
    EXPECT_EQ(r.out.rfind("QK SCSI Command Utility\n", 0), 0u);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(dir.exists("sense.dat"));
    EXPECT_EQ(dir.read("sense.dat"), "");

    r = qusk({"-h3"});
    EXPECT_EQ(r.status, delivered_status(269));
    EXPECT_EQ(r.err, "Error 269, Option <-h3> not supported.\n");
    EXPECT_EQ(r.out, "");
}

// --completion-tables, the only argument, lists the option table and the catalogue for the
// bash completion before anything of a run: sense.dat stays as it was, no lab is made. The
// table begins with -b and -c, one argument each, and -mtav, none (help page 0); getdevst
// takes two (help page 1's "qusk g: -vu getdevst 1 0").
TEST_F(QuskLab, CompletionTablesTouchNothing) {
    dir.write("sense.dat", "stale sense bytes");
    const ProcessResult r = qusk({"--completion-tables"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("option -b 1\noption -c 1\noption -mtav 0\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nvu getdevst 2\n"), std::string::npos) << r.out;
    EXPECT_EQ(dir.read("sense.dat"), "stale sense bytes");
    EXPECT_FALSE(std::filesystem::exists(lab));
}

#ifndef QUSK_UNDER_WINE
// Not under Wine: a directory, links and FIFOs in sense.dat's place, with the Linux C library's
// texts (the Windows side's refusals are tested over the fake of the system's calls,
// windows_output_file_test.cpp).
TEST_F(QuskLab, SenseDatThatCannotBeCreatedEndsTheRun) {
    std::filesystem::create_directory(dir.file("sense.dat"));
    ProcessResult r = qusk({"0000", "-tur"});
    EXPECT_EQ(r.status, delivered_status(259));
    EXPECT_EQ(r.err, std::string(" Couldn't open SENSE.DAT for writing.\n") +
                         std::strerror(EISDIR) + "\n");
    EXPECT_FALSE(std::filesystem::exists(lab));
}

// sense.dat, and errout.dat of -mtav, are written only as regular files of the current
// directory: a symbolic link is not followed (what it names is left as it was, or not
// created), a FIFO is neither waited on nor written. The run ends with the file's own line,
// then why on the next.
TEST_F(QuskLab, FilesOfTheRunAreOnlyRegularFiles) {
    struct File {
        std::string name;
        std::vector<std::string> args; // -h: the run would end at once with 256
        std::string line;
        int status;
    };
    const File files[] = {
        {"sense.dat", {"-h"}, " Couldn't open SENSE.DAT for writing.\n", 259},
        {"errout.dat", {"g:", "-mtav", "-h"}, "Could not reopen stderr.\n", 272},
    };
    enum Kind { LINK_TO_FILE, DANGLING_LINK, FIFO_WITH_READER, FIFO_WITHOUT_READER };
    const std::pair<Kind, std::string> kinds[] = {
        {LINK_TO_FILE, std::strerror(ELOOP)},
        {DANGLING_LINK, std::strerror(ELOOP)},
        {FIFO_WITH_READER, "Not a regular file"},
        {FIFO_WITHOUT_READER, std::strerror(ENXIO)},
    };
    TempDir elsewhere;
    for (const File& f : files) {
        for (const auto& [kind, why] : kinds) {
            SCOPED_TRACE(f.name + ": " + why);
            const std::string path = dir.file(f.name);
            for (const File& other : files) std::filesystem::remove(dir.file(other.name));
            elsewhere.write("precious", "root's own bytes");
            std::filesystem::remove(elsewhere.file("none"));
            int reader = -1;
            if (kind == LINK_TO_FILE)
                std::filesystem::create_symlink(elsewhere.file("precious"), path);
            if (kind == DANGLING_LINK)
                std::filesystem::create_symlink(elsewhere.file("none"), path);
            if (kind == FIFO_WITH_READER || kind == FIFO_WITHOUT_READER) {
                ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            }
            if (kind == FIFO_WITH_READER) reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);

            ProcessOptions o;
            o.cwd = dir.path();
            o.env = {{"QUSK_LAB", lab}};
            const std::string err = f.line + why + "\n";
            StartedProcess p = start_process(QUSK_PATH, f.args, o);
            // A run that waits on the FIFO says nothing: it is stopped once taken as stuck.
            if (!read_error_until(p, err)) kill(p.pid, SIGKILL);
            ProcessResult r = finish_process(p);
            if (reader >= 0) close(reader);
            EXPECT_EQ(r.status, delivered_status(f.status));
            EXPECT_EQ(r.err, err);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(elsewhere.read("precious"), "root's own bytes");
            EXPECT_FALSE(elsewhere.exists("none"));
        }
    }
    EXPECT_FALSE(std::filesystem::exists(lab));
}

#endif

struct FormCase {
    std::string port;
    std::vector<std::string> options;
    std::string opening; // the -v line
};

TEST_F(QuskLab, PortNameFormsOpenTheirDevicePaths) {
    const FormCase cases[] = {
        {"0000", {}, "Opening SCSI0:, Bus number=0, SCSI Target ID=0, LUN=0\n"},
        {"143e5", {}, "Opening SCSI1:, Bus number=4, SCSI Target ID=3E, LUN=5\n"},
        {"10e0", {}, "Opening SCSI1:, Bus number=0, SCSI Target ID=E, LUN=0\n"},
        {"0xyz", {}, "Opening SCSI0:, Bus number=0, SCSI Target ID=0, LUN=0\n"},
        {"hba1", {}, "Opening <\\\\.\\SCSI1:>\n"},
        {"HBA0", {}, "Opening <\\\\.\\SCSI0:>\n"},
        {"hba0", {"-tape"}, "Opening <\\\\.\\Tape0>\n"},
        // The same words with -tape, which opens \\.\Tape0.
        {"0000", {"-tape"}, "Opening SCSI0:, Bus number=0, SCSI Target ID=0, LUN=0\n"},
        {"phy0", {}, "Opening <\\\\.\\PHYSICALDRIVE0>\n"},
        {"PHY1", {}, "Opening <\\\\.\\PHYSICALDRIVE1>\n"},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.port);
        // -n 0: the run ends after the adapter queries, sending nothing.
        std::vector<std::string> args = {c.port, "-v", "-n", "0"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ProcessResult r = qusk(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err.substr(0, c.opening.size()), c.opening);
        // -v lists the adapter's inquiry data on standard error, after the open.
        EXPECT_NE(r.err.find("InquiryData\n", c.opening.size()), std::string::npos);
        EXPECT_EQ(r.out, "");
    }
}

struct FailCase {
    std::vector<std::string> args;
    std::string err;
    int status;
};

TEST_F(QuskLab, PathsThatNameNothingFailToOpen) {
    const FailCase cases[] = {
        {{"phy9"},
         failure("Error opening phy9. (\\\\.\\PHYSICALDRIVE9) ", ENOENT),
         512 + reported(ENOENT).number},
        // Four characters, so HBT[t]L: the HBA character P, bus 0, target 0, LUN 9.
        {{"Phy9", "-v"},
         "Opening SCSIP:, Bus number=0, SCSI Target ID=0, LUN=9\n" +
             failure("Error opening Phy9. (\\\\.\\SCSIP:) ", ENOENT),
         512 + reported(ENOENT).number},
        {{"hba7"},
         failure("Error opening hba7. (\\\\.\\SCSI7:) ", ENOENT),
         512 + reported(ENOENT).number},
        {{"abcdef"}, "Error 269, Illegal address form.\n", 269},
        {{"x"}, "Error 269, Illegal address form.\n", 269},
        // A path longer than 27 characters is refused before it is opened.
        {{"phy12345678901"}, "Error 269, Illegal address form.\n", 269},
        {{"hba1234567890123456789"}, "Error 269, Illegal address form.\n", 269},
        // --help and --version answer only as the only argument; -V is no option of qusk's.
        {{"-V"}, "Error 269, Illegal address form.\n", 269},
        {{"--help", "-v"}, "Error 269, Illegal address form.\n", 269},
        {{"--version", "-inq"}, "Error 269, Illegal address form.\n", 269},
        {{"--completion-tables", "-v"}, "Error 269, Illegal address form.\n", 269},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.args[0]);
        ProcessResult r = qusk(c.args);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, delivered_status(c.status));
        EXPECT_EQ(r.out, "");
    }
    // A path of 27 characters is not refused for its length.
    ProcessResult r = qusk({"phy1234567890"});
    EXPECT_EQ(r.err.find("Illegal address form"), std::string::npos);
    EXPECT_NE(r.err.find("(\\\\.\\PHYSICALDRIVE1234567890)"), std::string::npos) << r.err;
}

struct GuardCase {
    std::string port;
    std::map<std::string, std::string> env;
    std::vector<std::string> options;
    std::string err;
    int status;
};

#ifndef QUSK_UNDER_WINE
// Not under Wine: Wine gives every Windows program its own SYSTEMDRIVE (C:), whatever the
// environment it starts from holds.
TEST_F(QuskLab, SystemDriveGuards) {
    const std::string not_set = "Error 271, Env var SYSTEMDRIVE not set\n";
    const GuardCase cases[] = {
        {"c:", {{"SYSTEMDRIVE", "D:"}}, {}, "Error 271, Attempted access to C:\n", 271},
        {"C:", {{"SYSTEMDRIVE", "D:"}}, {}, "Error 271, Attempted access to C:\n", 271},
        {"e:", {}, {}, not_set, 271},
        {"e:", {{"SYSTEMDRIVE", ""}}, {}, not_set, 271},
        {"e:", {{"SYSTEMDRIVE", "abc"}}, {}, "Error 271, Env var SYSTEMDRIVE >2 char\n", 271},
        {"e:",
         {{"SYSTEMDRIVE", std::string(40, 'x')}},
         {},
         "Error 271, Env var SYSTEMDRIVE >2 char\n",
         271},
        {"d:", {{"SYSTEMDRIVE", "D:"}}, {}, "Error 271, Attempted access to SYSTEM DRIVE\n", 271},
        // The variable's name and value compare without regard to case.
        {"e:", {{"systemdrive", "E:"}}, {}, "Error 271, Attempted access to SYSTEM DRIVE\n", 271},
        {"E:", {{"SystemDrive", "e:"}}, {}, "Error 271, Attempted access to SYSTEM DRIVE\n", 271},
        {"e:", {{"SYSTEMDRIVE", "D:"}}, {}, "", 0},
        {"f:", {{"SYSTEMDRIVE", "D:"}}, {"-z"}, "System drive found to be D:\n", 0},
        {"e:", {}, {"-z"}, "System drive found to be \n" + not_set, 271},
        // -unsafe skips the guards: c: is then just a path the lab does not have.
        {"c:",
         {},
         {"-unsafe"},
         failure("Error opening c:. (\\\\.\\c:) ", ENOENT),
         512 + reported(ENOENT).number},
        {"e:", {}, {"-unsafe"}, "", 0},
    };
    for (const GuardCase& c : cases) {
        SCOPED_TRACE(c.port + " " + (c.env.empty() ? "unset" : c.env.begin()->second));
        std::vector<std::string> args = {c.port};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ProcessResult r = qusk(args, c.env);
        EXPECT_EQ(r.status, delivered_status(c.status));
        if (c.options.empty() || c.options[0] != "-z")
            EXPECT_EQ(r.err, c.err);
        else
            EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
    }
}
#endif

// A lab whose inquiry strings the expected table below spells out.
const char* const two_adapter_lab = R"(# two adapters
adapter 0 raid channels=6 targets=16
device 0 0 0 0 sysdrive drive=0 claimed=yes vendor=QLAB product="SYSTEM DRIVE 0" revision=1.00
device 0 0 1 0 sysdrive drive=1 claimed=yes vendor=QLAB product="SYSTEM DRIVE 1" revision=1.00
adapter 1 scsi
device 1 0 0 0 disk blocks=2097152 claimed=no vendor=QLAB product="VIRTUAL DISK" revision=2.00
device 1 0 5 0 tape claimed=yes vendor=QLAB product="VIRTUAL TAPE" revision=3.00
device 1 0 14 0 disk blocks=2097152 claimed=yes vendor=QLAB product="CLAIMED DISK" revision=4.00
device 1 2 3 1 disk blocks=2097152 claimed=no vendor=QLAB product="SECOND BUS" revision=5.00
)";

const std::string table_heading =
    "InquiryData\n"
    "Bus TID LUN Claimed String                       Inquiry Header\n"
    "--- --- --- ------- ---------------------------- -----------------------\n";

TEST_F(QuskLab, RescanListsTheAdapterOnStandardOutput) {
    custom_lab(two_adapter_lab);
    // The first 8 bytes of each device's standard INQUIRY data: type, RMB, version 05h, HiSup
    // and format 2 (12h), additional length 5Bh, two zero bytes, CmdQue for a disk.
    const std::string disk = "00 00 05 12 5B 00 00 02 \n";
    const std::string tape = "01 80 05 12 5B 00 00 00 \n";
    const std::string adapter1 = table_heading +
                                 " 0    0  0     N    QLAB    VIRTUAL DISK    2.00 " + disk +
                                 " 0    5  0     Y    QLAB    VIRTUAL TAPE    3.00 " + tape +
                                 " 0    e  0     Y    QLAB    CLAIMED DISK    4.00 " + disk +
                                 " 2    3  1     N    QLAB    SECOND BUS      5.00 " + disk + "\n";
    ProcessResult r = qusk({"hba1", "-rescan"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, adapter1);
    EXPECT_EQ(r.err, "");

    // Any handle of the adapter answers for the whole adapter; -v lists it on standard
    // error and the run goes on.
    r = qusk({"hba1", "-v", "-n", "0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Opening <\\\\.\\SCSI1:>\n" + adapter1);

    r = qusk({"e:", "-rescan"});
    EXPECT_EQ(r.out, table_heading + " 0    0  0     Y    QLAB    SYSTEM DRIVE 0  1.00 " + disk +
                         " 0    1  0     Y    QLAB    SYSTEM DRIVE 1  1.00 " + disk + "\n");
}

TEST_F(QuskLab, GetaddPrintsTheDevicesPortName) {
    custom_lab(two_adapter_lab);
    // Claimed disks and system drives in adapter, bus, target, LUN order: PHYSICALDRIVE0
    // and 1 are the system drives, PHYSICALDRIVE2 the claimed disk at 1:0:0e:0.
    const std::pair<std::string, std::string> cases[] = {
        {"phy2", "hbtl=10e0\n"}, {"g:", "hbtl=10e0\n"},   {"e:", "hbtl=0000\n"},
        {"phy1", "hbtl=0010\n"}, {"hba0", "hbtl=1050\n"},
    };
    for (const auto& [port, line] : cases) {
        SCOPED_TRACE(port);
        std::vector<std::string> args = {port, "-getadd"};
        if (port == "hba0") args.push_back("-tape");
        ProcessResult r = qusk(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, line);
        EXPECT_EQ(r.err, "");
    }
    // An adapter handle answers with its first device: the system drive at bus 0, target 0,
    // LUN 0 of adapter 0; on adapter 1 the disk at 0:0:0 (unclaimed devices count too).
    EXPECT_EQ(qusk({"0000", "-getadd"}).out, "hbtl=0000\n");
    EXPECT_EQ(qusk({"1050", "-getadd"}).out, "hbtl=1000\n");
    // An adapter without devices has no address to give.
    custom_lab("adapter 0 scsi\nadapter 1 scsi\ndevice 1 0 0 0 disk blocks=8\n");
    ProcessResult r = qusk({"0000", "-getadd"});
    EXPECT_EQ(r.status, failure_status(ENODEV));
    EXPECT_EQ(r.err, failure("Error getting addressing", ENODEV));
    EXPECT_EQ(r.out, "");
}

TEST_F(QuskLab, OpenAndQueryFailuresReportTheSystemError) {
    struct Case {
        std::vector<std::string> fault;
        std::vector<std::string> args;
        std::string line; // qusk's, before the system's text
        int error;        // the lab's errno value
    };
    const Case cases[] = {
        {{"fail-open", "\\\\.\\SCSI0:", "EIO"},
         {"0000"},
         "Error opening 0000. (\\\\.\\SCSI0:) ",
         EIO},
        {{"fail-query", "inquiry", "EACCES"},
         {"0000"},
         "Error reading inquiry data information.",
         EACCES},
        // The inquiry query runs before the address query.
        {{"fail-query", "inquiry", "EACCES"},
         {"phy0", "-getadd"},
         "Error reading inquiry data information.",
         EACCES},
        {{"fail-query", "rescan", "EBUSY"}, {"hba0", "-rescan"}, "Error rescanning bus", EBUSY},
        {{"fail-query", "address", "ENODEV"},
         {"phy0", "-getadd"},
         "Error getting addressing",
         ENODEV},
        {{"fail-query", "capabilities", "5"}, {"0000"}, "Error in io control.", EIO},
        // A number the lab knows no meaning of.
        {{"fail-query", "capabilities", "1117"}, {"0000"}, "Error in io control.", 1117},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_EQ(qusklab({"reset"}).status, 0);
        ProcessResult f = qusklab(c.fault);
        ASSERT_EQ(f.status, 0) << f.err;
        ProcessResult r = qusk(c.args);
        EXPECT_EQ(r.err, failure(c.line, c.error));
        EXPECT_EQ(r.status, failure_status(c.error));
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(QuskLab, MtavStylePutsTheErrorLineOnStandardOutput) {
    ASSERT_EQ(qusklab({"create"}).status, 0);
    ASSERT_EQ(qusklab({"fail-open", "\\\\.\\SCSI0:", "EIO"}).status, 0);
    ProcessResult r = qusk({"0000", "-v", "-mtav", "-v"});
    EXPECT_EQ(r.status, failure_status(EIO));
    EXPECT_EQ(r.out, "Error " + std::to_string(reported(EIO).number) +
                         ", Error opening 0000. (\\\\.\\SCSI0:) \n");
    EXPECT_EQ(r.err, "");
    // What went to standard error after -mtav is in errout.dat; no system text follows.
    EXPECT_EQ(program_text(dir.read("errout.dat")),
              "Opening SCSI0:, Bus number=0, SCSI Target ID=0, LUN=0\n");
}

TEST_F(QuskLab, DefaultLabIsCreatedOnFirstUse) {
    ProcessResult r = qusk({"e:", "-getadd"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "hbtl=0000\n");
    EXPECT_TRUE(std::filesystem::exists(lab + "/lab.conf"));
    // The default lab's tape and second system drive.
    EXPECT_EQ(qusk({"hba0", "-tape", "-getadd"}).out, "hbtl=1050\n");
    EXPECT_EQ(qusk({"f:", "-getadd"}).out, "hbtl=0010\n");
    EXPECT_EQ(qusk({"phy1", "-getadd"}).out, "hbtl=0010\n");
}

} // namespace
