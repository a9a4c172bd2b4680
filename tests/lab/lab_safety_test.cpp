// The lab turned against files it does not own, and losing what it wrote: qusk and qusklab
// run as processes (as root, as they are here and in CI) against labs prepared to mislead
// them. Nothing outside the lab may change, every refusal says why, a configuration change
// is all or nothing, the trace is bounded and printing it holds up no run, and stored text
// reaches the terminal escaped.
#include "capture.h"
#include "child_process.h"
#include "controller/model.h"
#include "controller/model_text.h"
#include "lab_runs.h"
#include "text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uid_t NOBODY = 65534;
constexpr size_t TRACE_LIMIT = 16 * 1024 * 1024; // the trace's documented rotation size
constexpr size_t TEXT_LIMIT = 1024 * 1024;       // the most the lab reads of lab.conf, faults

// The first line of a text, without its line end.
std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// Every file of a directory (not below it) with its bytes, or its size when it has grown
// large: what must not change.
std::map<std::string, std::string> snapshot(const TempDir& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        const auto size = std::filesystem::file_size(entry.path());
        files[name] = size < 65536 ? dir.read(name) : format("%ju bytes", uintmax_t(size));
    }
    return files;
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A directory outside the lab with a file only root may read and write.
struct Outside {
    TempDir dir;
    Outside() {
        dir.write("victim", "root's own file\n");
        chmod(dir.file("victim").c_str(), 0600);
    }
    std::string victim() const { return dir.file("victim"); }
    std::string missing() const { return dir.file("made-by-the-lab"); }
};

class LabSafety : public LabRuns {
  protected:
    std::string in_lab(const std::string& name) const { return lab + "/" + name; }
};

// "qusk lab: PATH is owned by user U, not by you (user ME): ..."
std::string not_yours(const std::string& path, uid_t owner) {
    const unsigned me = geteuid();
    return format("qusk lab: %s is owned by user %u, not by you (user %u): a lab must be its "
                  "user's own (chown %u ",
                  path.c_str(), unsigned(owner), me, me) +
           path + ", or use a lab of your own)";
}

std::string not_regular(const std::string& path, const char* kind) {
    return "qusk lab: " + path + " is a " + kind +
           ", not a regular file (remove it: the lab keeps only regular files of its own there)";
}

// A lab made by user nobody in a shared directory, with links at the names the lab writes:
// a root run must touch none of the files they lead to.
TEST_F(LabSafety, ALabOfAnotherUserIsRefusedAndNothingOutsideChanges) {
    const Outside outside;
    ASSERT_EQ(qusklab({"create"}).status, 0);
    ASSERT_EQ(mkdir(in_lab("disks").c_str(), 0755), 0);
    ASSERT_EQ(std::remove(in_lab("lock").c_str()), 0);
    for (const auto& [name, target] :
         std::vector<std::pair<std::string, std::string>>{{"faults.new", outside.victim()},
                                                          {"disks/1-0-0-0.img", outside.victim()},
                                                          {"trace", outside.victim()},
                                                          {"lock", outside.missing()}}) {
        ASSERT_EQ(symlink(target.c_str(), in_lab(name).c_str()), 0) << name;
        ASSERT_EQ(lchown(in_lab(name).c_str(), NOBODY, NOBODY), 0)
            << name << ": the test gives files to user nobody, which takes root";
    }
    for (const char* name : {"lab.conf", "disks", ""})
        ASSERT_EQ(chown(in_lab(name).c_str(), NOBODY, NOBODY), 0) << name;
    const auto before = snapshot(outside.dir);

    const ProcessResult fault = qusklab({"fail-open", "\\\\.\\e:", "EIO"});
    EXPECT_EQ(fault.status, 1);
    EXPECT_EQ(fault.err, not_yours(lab, NOBODY) + "\n");
    const ProcessResult write = qusk({"1000", "-w", "0", "1", "-p", "X"});
    EXPECT_NE(write.status, 0);
    EXPECT_EQ(first_line(write.err), not_yours(lab, NOBODY));
    EXPECT_EQ(snapshot(outside.dir), before);
}

// Each file of the lab is opened as what it must be, or refused with why. One lab per case,
// the default one, with one thing in place of a file; nothing outside the lab changes.
TEST_F(LabSafety, EveryFileIsOpenedAsWhatItMustBe) {
    struct Case {
        const char* what;
        std::function<void(const std::string& at, const Outside&)> prepare;
        bool with_qusk; // else qusklab
        std::vector<std::string> args;
        int status;
        std::string message; // the first line of standard error; "LAB" is the lab
    };
    auto link_to = [](const char* name, bool missing) {
        return [=](const std::string& at, const Outside& o) {
            const std::string path = at + "/" + name;
            std::remove(path.c_str());
            ASSERT_EQ(symlink((missing ? o.missing() : o.victim()).c_str(), path.c_str()), 0);
        };
    };
    auto fifo = [](const char* name) {
        return [=](const std::string& at, const Outside&) {
            std::remove((at + "/" + name).c_str());
            ASSERT_EQ(mkfifo((at + "/" + name).c_str(), 0644), 0);
        };
    };
    auto big = [](const char* name, const std::string& head) {
        return [=](const std::string& at, const Outside&) {
            std::string text = head;
            while (text.size() <= TEXT_LIMIT) text += "# a comment line of the lab's text file\n";
            write_file(at + "/" + name, text);
        };
    };
    auto owned_by_nobody = [](const char* name) {
        return [=](const std::string& at, const Outside&) {
            ASSERT_EQ(chown((at + "/" + name).c_str(), NOBODY, NOBODY), 0);
        };
    };
    auto mode = [](const char* name, mode_t m) {
        return [=](const std::string& at, const Outside&) {
            ASSERT_EQ(chmod((at + "/" + name).c_str(), m), 0);
        };
    };
    auto in_disks = [](std::function<void(const std::string&, const Outside&)> then) {
        return [=](const std::string& at, const Outside& o) {
            mkdir((at + "/disks").c_str(), 0755);
            then(at, o);
        };
    };
    const std::vector<std::string> TUR = {"1000", "-tur"};
    const std::vector<std::string> SHOW = {"show"};
    const Case cases[] = {
        // Links at the names the lab writes lead nowhere: a NAME.new is the lab's own name
        // and is replaced, anything else is refused.
        {"faults.new a link",
         link_to("faults.new", false),
         false,
         {"fail-open", "\\\\.\\e:", "EIO"},
         0,
         ""},
        {"a disk a link", in_disks(link_to("disks/1-0-0-0.img", false)), true, TUR, 22,
         not_regular("LAB/disks/1-0-0-0.img", "symbolic link")},
        {"the trace a link", link_to("trace", false), true, TUR, 0,
         not_regular("LAB/trace", "symbolic link") + " (the run goes on without a trace)"},
        {"the lock a link", link_to("lock", true), false, SHOW, 1,
         not_regular("LAB/lock", "symbolic link")},
        {"lab.conf a link to /dev/zero",
         [](const std::string& at, const Outside&) {
             std::remove((at + "/lab.conf").c_str());
             ASSERT_EQ(symlink("/dev/zero", (at + "/lab.conf").c_str()), 0);
         },
         false, SHOW, 1, not_regular("LAB/lab.conf", "symbolic link")},
        // Input is read with a bound, and a FIFO is never waited on.
        {"lab.conf a FIFO", fifo("lab.conf"), true, TUR, 22, not_regular("LAB/lab.conf", "FIFO")},
        {"faults a FIFO", fifo("faults"), false, SHOW, 1, not_regular("LAB/faults", "FIFO")},
        {"lab.conf too long", big("lab.conf", "adapter 1 scsi\n"), false, SHOW, 1,
         format("qusk lab: LAB/lab.conf holds more than %zu bytes, the most the lab reads of it",
                TEXT_LIMIT)},
        {"faults too long", big("faults", ""), true, TUR, 27,
         format("qusk lab: LAB/faults holds more than %zu bytes, the most the lab reads of it",
                TEXT_LIMIT)},
        {"the store a FIFO",
         [](const std::string& at, const Outside&) {
             mkdir((at + "/controller-0").c_str(), 0755);
             ASSERT_EQ(mkfifo((at + "/controller-0/model").c_str(), 0644), 0);
         },
         false, SHOW, 1, not_regular("LAB/controller-0/model", "FIFO")},
        // A backing file that is not a regular file says so.
        {"a disk a FIFO", in_disks(fifo("disks/1-0-0-0.img")), true, TUR, 22,
         not_regular("LAB/disks/1-0-0-0.img", "FIFO")},
        {"a disk a directory",
         [](const std::string& at, const Outside&) {
             mkdir((at + "/disks").c_str(), 0755);
             ASSERT_EQ(mkdir((at + "/disks/1-0-0-0.img").c_str(), 0755), 0);
         },
         true, TUR, 22, not_regular("LAB/disks/1-0-0-0.img", "directory")},
        // The lab's directories are directories of its own.
        {"disks/ a link",
         [](const std::string& at, const Outside& o) {
             ASSERT_EQ(symlink(o.dir.path().c_str(), (at + "/disks").c_str()), 0);
         },
         true, TUR, 20,
         "qusk lab: LAB/disks is a symbolic link, not a directory (remove it: the lab keeps a "
         "directory of its own there)"},
        {"disks/ of another user", in_disks(owned_by_nobody("disks")), true, TUR, 13,
         not_yours("LAB/disks", NOBODY)},
        // Files and directories of another user, or that others may write.
        {"lab.conf of another user", owned_by_nobody("lab.conf"), false, SHOW, 1,
         not_yours("LAB/lab.conf", NOBODY)},
        {"lab.conf writable by all", mode("lab.conf", 0666), false, SHOW, 1,
         "qusk lab: LAB/lab.conf is writable by others: a lab must be writable by its owner only "
         "(chmod go-w LAB/lab.conf)"},
        {"the lab writable by its group", mode("", 0775), true, TUR, 13,
         "qusk lab: LAB is writable by others: a lab must be writable by its owner only (chmod "
         "go-w LAB)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        lab = d.file("lab");
        const Outside outside;
        ASSERT_EQ(qusklab({"create"}).status, 0);
        c.prepare(lab, outside);
        const auto before = snapshot(outside.dir);
        const ProcessResult r = c.with_qusk ? qusk(c.args) : qusklab(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        std::string message = c.message;
        for (size_t at = message.find("LAB"); at != std::string::npos;
             at = message.find("LAB", at + lab.size()))
            message.replace(at, 3, lab);
        EXPECT_EQ(first_line(r.err), message);
        EXPECT_EQ(snapshot(outside.dir), before);
    }
}

// A configuration change that cannot be written whole leaves the store as it was: the next
// run and qusklab show find the model of the last change that was written.
TEST_F(LabSafety, AConfigurationChangeIsWrittenAllOrNothing) {
    ASSERT_EQ(qusk({"0000", "-vu", "startdev", "0", "1", "0"}).status, 0); // 0:1 dead
    // The names a store's writes go through are taken by directories: no write can finish.
    for (const char* name : {"config.new", "model.new"})
        ASSERT_EQ(mkdir(in_lab(std::string("controller-0/") + name).c_str(), 0755), 0);
    const ProcessResult r = qusk({"0000", "-vu", "startdev", "0", "2", "0"}); // 0:2 dead
    EXPECT_EQ(r.status, 2); // CHECK CONDITION, MEDIUM ERROR
    EXPECT_EQ(first_line(r.err),
              "qusk lab: cannot write " + in_lab("controller-0/model.new") + ": Is a directory");

    // What one startdev of 0:1 makes of the default model.
    ControllerModel expected = default_controller_model(6, 16);
    expected.devices[0][1].state = PD_DEAD;
    expected.devices[0][1].death = 0x20;
    expected.drives[0].state = SD_CRITICAL;
    expected.event_change = 1;
    const std::string show = qusklab({"show"}).out;
    const std::string model = "\nController of adapter 0\n" +
                              capture([&](FILE* f) { print_controller_model(f, expected); });
    EXPECT_NE(show.find(model), std::string::npos) << show;
}

// A line of the trace, as a qusk -tur of the disk at 1000 adds it.
const std::string TUR_LINE = "dev=1:0:0:0 dir=none len=0 moved=0 status=00 cdb=00 00 00 00 00 00\n";

// The trace stops at its limit: DIR/trace becomes DIR/trace.1 and a new one begins, and
// qusklab trace shows both, the older first.
TEST_F(LabSafety, TheTraceIsRotatedAtItsLimit) {
    ASSERT_EQ(qusklab({"create"}).status, 0);
    // A trace 64 bytes short of its limit, of lines of 64 bytes.
    std::string old;
    for (size_t i = 0; old.size() + 64 < TRACE_LIMIT; ++i) old += format("line %058zu\n", i);
    ASSERT_EQ(old.size(), TRACE_LIMIT - 64);
    write_file(in_lab("trace"), old);

    ASSERT_EQ(qusk({"1000", "-tur"}).status, 0);
    ASSERT_EQ(qusk({"1000", "-tur"}).status, 0);
    EXPECT_EQ(std::filesystem::file_size(in_lab("trace.1")), old.size());
    EXPECT_EQ(dir.read("lab/trace"), TUR_LINE + TUR_LINE);
    const ProcessResult r = qusklab({"trace"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == old + TUR_LINE + TUR_LINE) << r.out.size() << " bytes";

    // Another rotation replaces trace.1.
    write_file(in_lab("trace"), old);
    ASSERT_EQ(qusk({"1000", "-tur"}).status, 0);
    EXPECT_EQ(std::filesystem::file_size(in_lab("trace.1")), old.size());
    EXPECT_EQ(dir.read("lab/trace"), TUR_LINE);

    ASSERT_EQ(qusklab({"trace", "clear"}).status, 0);
    EXPECT_FALSE(dir.exists("lab/trace"));
    EXPECT_FALSE(dir.exists("lab/trace.1"));
}

// qusklab trace into a pipe that nobody reads holds up no other run: it gives the lab back
// before it writes.
TEST_F(LabSafety, PrintingTheTraceHoldsUpNoRun) {
    ASSERT_EQ(qusklab({"create"}).status, 0);
    std::string trace;
    while (trace.size() < 1024 * 1024) trace += TUR_LINE; // far more than a pipe holds
    write_file(in_lab("trace"), trace);

    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    std::fflush(nullptr);
    const pid_t printer = fork();
    if (printer == 0) {
        dup2(out[1], STDOUT_FILENO);
        unsetenv("QUSK_LAB");
        execl(QUSKLAB_PATH, QUSKLAB_PATH, "--lab", lab.c_str(), "trace", nullptr);
        _exit(127);
    }
    close(out[1]);
    // Its first bytes: it is writing now, and goes on until the pipe is read.
    char first[64];
    const bool writing = read(out[0], first, sizeof first) > 0;

    ProcessOptions o;
    o.unset = {"QUSK_LAB"};
    StartedProcess other =
        start_process(QUSKLAB_PATH, {"--lab", lab, "fail-open", "\\\\.\\e:", "EIO"}, o);
    const bool waited = read_error_until(other, "waiting for");
    // The rest of the trace, read, lets the printer end in any case.
    std::string printed(first, writing ? sizeof first : 0);
    char block[65536];
    ssize_t n;
    while ((n = read(out[0], block, sizeof block)) > 0) printed.append(block, size_t(n));
    close(out[0]);
    int status = -1;
    waitpid(printer, &status, 0);
    const ProcessResult fault = finish_process(other);

    ASSERT_TRUE(writing);
    EXPECT_FALSE(waited) << fault.err;
    EXPECT_EQ(fault.status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(printed == trace) << printed.size() << " bytes";
}

// Text the store holds reaches the terminal escaped: a label and an LCD text with control
// characters, written by the firmware's own commands.
TEST_F(LabSafety, ShowEscapesStoredText) {
    std::string label = std::string("\x1b[2JRED\x07") + std::string(64 - 8, '\0');
    label += std::string(8, '\0'); // config_id, seq_num
    write_file(dir.file("label.bin"), label);
    write_file(dir.file("lcd.bin"), "\x1b]0;title\x07\x7f\xff" + std::string(8, ' '));
    ASSERT_EQ(qusk({"0000", "-vu", "wrcod", "-b", "label.bin"}).status, 0);
    ASSERT_EQ(qusk({"0000", "-b", "lcd.bin", "-vu", "wrlcd", "20"}).status, 0);
    const ProcessResult r = qusklab({"show"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("  label: name=\"\\x1b[2JRED\\x07\" config_id=00000000 seq_num=0000\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  lcd 1: |\\x1b]0;title\\x07\\x7f\\xff        |\n"), std::string::npos)
        << r.out;
    for (const char c : r.out)
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "a raw byte " << int(c);
}

} // namespace
