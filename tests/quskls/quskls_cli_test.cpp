// quskls's command line run as a process: its help, its version and its usage errors, which
// come before any backend is chosen. Built natively against quskls and, with QUSK_UNDER_WINE,
// against quskls.exe under Wine (tests/windows): there the CR LF line ends of its text are
// made "\n" (a bare "\n" shown), and the cases of a Windows system follow.
#include "child_process.h"
#include "text.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

const std::string HINT = "Use 'quskls --help' for help.\n";

// quskls in a fresh directory with QUSK_LAB=lab (there) and QUSK_ISCSI unset, unless `env` sets
// them.
ProcessResult quskls(const TempDir& dir, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {}) {
    ProcessOptions o;
    o.cwd = dir.path();
    o.env = {{"QUSK_LAB", "lab"}};
    for (const auto& [name, value] : env) o.env[name] = value;
    o.unset = {"QUSK_ISCSI"};
    ProcessResult r = run_process(QUSKLS_PATH, args, o);
#ifdef QUSK_UNDER_WINE
    r.out = lf_line_ends(r.out);
    r.err = lf_line_ends(r.err);
#endif
    return r;
}

TEST(QusklsCommandLine, HelpVersionAndUsageErrors) {
    TempDir dir;
    ProcessResult r = quskls(dir, {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "quskls (qusk-kit) 1.0.0\n");
    EXPECT_EQ(r.err, "");
    for (const char* help : {"--help", "-h"}) {
        SCOPED_TRACE(help);
        r = quskls(dir, {help});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.substr(0, r.out.find("\n\n") + 2),
                  "Usage: quskls [-a N | --adapter N] [-l | --long] [-n | --names]\n"
                  "       quskls --help | --version\n\n");
    }
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-x"}, "quskls: unknown option '-x'\n"},
        {{"hba0"}, "quskls: unexpected argument 'hba0'\n"},
        {{"-a"}, "quskls: -a needs a value\n"},
        {{"--adapter"}, "quskls: --adapter needs a value\n"},
        {{"-a", "x"}, "quskls: adapter 'x' is not a number from 0 to 65535\n"},
        {{"-a", "65536"}, "quskls: adapter '65536' is not a number from 0 to 65535\n"},
        {{"--adapter=-1"}, "quskls: adapter '-1' is not a number from 0 to 65535\n"},
        {{"-l", "-a", "1", "-zz"}, "quskls: unknown option '-zz'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        r = quskls(dir, c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err + HINT);
    }
    // Nothing was opened: no lab was made.
    EXPECT_FALSE(dir.exists("lab"));
}

#ifdef QUSK_UNDER_WINE
// --- on Windows ----------------------------------------------------------------------------

// quskls.exe in a fresh directory with neither QUSK_LAB nor QUSK_ISCSI set, unless `env` sets
// one.
ProcessResult quskls_exe(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env = {}) {
    TempDir dir;
    ProcessOptions o;
    o.cwd = dir.path();
    o.env = env;
    for (const char* name : {"QUSK_LAB", "QUSK_ISCSI"})
        if (env.count(name) == 0) o.unset.push_back(name);
    ProcessResult r = run_process(QUSKLS_PATH, args, o);
    r.out = lf_line_ends(r.out);
    r.err = lf_line_ends(r.err);
    return r;
}

// iSCSI is not built for Windows: an environment that names it stops the run before any
// device is opened. Wine has no SCSI adapter: its \\.\SCSI0: does not exist
// (ERROR_FILE_NOT_FOUND, whose text in Wine's message table is "File not found."), which quskls
// says; so it does of an adapter asked for with -a, and of one the lab does not have (the lab
// reports a path that names nothing with the same code). Each ends with 1.
TEST(QusklsOnWindows, NoBackendButTheSystemsAndNoAdapterUnderWine) {
    const struct {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string err;
    } cases[] = {
        {{"-a", "2"},
         {{"QUSK_LAB", "lab"}},
         "quskls: adapter 2 (\\\\.\\SCSI2:): File not found.\n"},
        {{"-l"},
         {{"QUSK_ISCSI", "iscsi://127.0.0.1/iqn.2001-04.com.example:disk/0"}},
         "quskls: QUSK_ISCSI is set: iSCSI is not available on Windows\n"},
        {{}, {}, "quskls: no SCSI adapter (\\\\.\\SCSI0:): File not found.\n"},
        {{"-l"}, {}, "quskls: no SCSI adapter (\\\\.\\SCSI0:): File not found.\n"},
        {{"-a", "3"}, {}, "quskls: adapter 3 (\\\\.\\SCSI3:): File not found.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + " " + testing::PrintToString(c.env));
        const ProcessResult r = quskls_exe(c.args, c.env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

// QUSK_LAB names the lab, which quskls.exe lists as quskls does on Linux: the default lab's
// adapter 1 (docs/lab.md), its disk of 2097152 blocks of 512 bytes (1.07GB) and its tape, in
// the listing's columns (the address in 13, the type in 8, vendor, product and revision in 8,
// 16 and 4, the size right-aligned in 7).
TEST(QusklsOnWindows, TheLabIsListed) {
    const ProcessResult r = quskls_exe({"-a", "1"}, {{"QUSK_LAB", "lab"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "[1:0:0:0]    disk    QLAB     VIRTUAL DISK     1.00   1.07GB  1000\n"
                     "[1:0:5:0]    tape    QLAB     VIRTUAL TAPE     1.00        -  1050 Tape0\n");
}
#endif

} // namespace
