// quskmon run as a process against a lab of its own: the default lab's controller read whole,
// a member failed through the lab, a controller that does not answer (never a stale file),
// the walk that passes over an adapter that is no controller, and the command line's errors.
#include "child_process.h"
#include "lab_runs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

class QuskmonRun : public LabRuns {
  protected:
    ProcessResult quskmon(const std::vector<std::string>& args, const std::string& on = "") {
        ProcessOptions o;
        o.cwd = dir.path();
        o.env = {{"QUSK_LAB", on.empty() ? lab : on}};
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

// The exposition's sample lines that the facts of quskmon --json's document give, worked out
// from the metric table of docs/monitoring.md.
std::set<std::string> series_of(const nlohmann::json& doc) {
    std::set<std::string> lines;
    const auto number = [](double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.6g", value);
        return std::string(text);
    };
    for (const nlohmann::json& c : doc["controllers"]) {
        const std::string id =
            "controller=\"" + std::to_string(c["controller"].get<unsigned>()) + "\"";
        const bool up = c["up"].get<bool>();
        lines.insert("quskmon_up{" + id + "} " + (up ? "1" : "0"));
        if (!up) continue;
        lines.insert("quskmon_firmware_info{" + id + ",version=\"" +
                     c["firmware_version"].get<std::string>() + "\"} 1");
        for (const nlohmann::json& d : c["system_drives"]) {
            const std::string drive =
                id + ",drive=\"" + std::to_string(d["drive"].get<unsigned>()) + "\"";
            for (const char* state : {"online", "critical", "offline", "unknown"})
                lines.insert("quskmon_system_drive_state{" + drive + ",level=\"" +
                             std::to_string(d["level"].get<unsigned>()) + "\",state=\"" + state +
                             "\"} " + (d["state"] == state ? "1" : "0"));
            lines.insert("quskmon_system_drive_size_bytes{" + drive + "} " +
                         std::to_string(d["size_bytes"].get<uint64_t>()));
            lines.insert("quskmon_system_drive_members{" + drive + "} " +
                         std::to_string(d["members"].get<unsigned>()));
        }
        for (const nlohmann::json& d : c["devices"]) {
            const std::string device =
                id + ",channel=\"" + std::to_string(d["channel"].get<unsigned>()) + "\",target=\"" +
                std::to_string(d["target"].get<unsigned>()) + "\"";
            for (const char* state : {"dead", "rebuild", "online", "standby", "offline", "unknown"})
                lines.insert("quskmon_device_state{" + device + ",state=\"" + state + "\"} " +
                             (d["state"] == state ? "1" : "0"));
            if (d.contains("size_bytes"))
                lines.insert("quskmon_device_size_bytes{" + device + "} " +
                             std::to_string(d["size_bytes"].get<uint64_t>()));
            for (const char* kind : {"parity", "soft", "hard", "misc"})
                lines.insert("quskmon_device_errors_total{" + device + ",kind=\"" + kind + "\"} " +
                             std::to_string(d["errors_total"][kind].get<unsigned>()));
        }
        for (const char* name : {"rebuild", "check"}) {
            const nlohmann::json& op = c[name];
            const bool running = op["running"].get<bool>();
            lines.insert(std::string("quskmon_") + name + "_running{" + id + "} " +
                         (running ? "1" : "0"));
            if (!running) continue;
            std::string labels =
                id + ",drive=\"" + std::to_string(op["drive"].get<unsigned>()) + "\"";
            if (op.contains("channel"))
                labels += ",channel=\"" + std::to_string(op["channel"].get<unsigned>()) +
                          "\",target=\"" + std::to_string(op["target"].get<unsigned>()) + "\"";
            lines.insert(std::string("quskmon_") + name + "_progress_ratio{" + labels + "} " +
                         number(op["progress_ratio"].get<double>()));
        }
        for (const nlohmann::json& e : c["enclosures"]) {
            const std::string enclosure =
                id + ",channel=\"" + std::to_string(e["channel"].get<unsigned>()) + "\",target=\"" +
                std::to_string(e["target"].get<unsigned>()) + "\"";
            const struct {
                const char* member;
                const char* metric;
                const char* label;
            } elements[] = {
                {"fan_status", "quskmon_enclosure_fan_status", "fan"},
                {"power_supply_status", "quskmon_enclosure_power_supply_status", "power_supply"},
                {"temperatures_celsius", "quskmon_enclosure_temperature_celsius", "sensor"}};
            for (const auto& k : elements)
                for (size_t i = 0; i < e[k.member].size(); ++i)
                    lines.insert(std::string(k.metric) + "{" + enclosure + "," + k.label + "=\"" +
                                 std::to_string(i) + "\"} " + number(e[k.member][i].get<double>()));
        }
    }
    return lines;
}

std::set<std::string> sample_lines(const std::string& exposition) {
    std::set<std::string> lines;
    std::istringstream in(exposition);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') lines.insert(line);
    return lines;
}

// quskmon --json and the exposition, each of a copy of the same lab: 32 blocks written across
// system drive 0 (one every 393216), its member 0:1 failed and rebuilt at one stripe unit a
// command (rebuildctrl 0 1 1), so a rebuild is in progress while both run; controller 5 does
// not exist. The document's facts give every sample line of the exposition, and no other.
TEST_F(QuskmonRun, JsonHoldsTheExpositionsFacts) {
    ASSERT_EQ(qusk({"e:", "-w", "0", "1", "-p", "Q", "-n", "32", "-inc", "393216"}).status, 0);
    ASSERT_EQ(qusk({"0000", "-vu", "startdev", "0", "1", "0"}).status, 0);
    ASSERT_EQ(qusk({"0000", "-vu", "rebuildctrl", "0", "1", "1"}).status, 0);
    const std::string copy = dir.file("copy");
    ASSERT_EQ(run_process("/bin/cp", {"-a", lab, copy}, {}).status, 0);

    const ProcessResult json = quskmon({"--json", "-a", "0", "-a", "5"});
    const ProcessResult text = quskmon({"-a", "0", "-a", "5"}, copy);
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(json.err, text.err);
    const nlohmann::json doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(doc["schema_version"], 1);
    EXPECT_EQ(doc["program"], "quskmon");
    ASSERT_EQ(doc["controllers"].size(), 2u);
    EXPECT_EQ(doc["controllers"][0]["rebuild"]["running"], true);
    EXPECT_EQ(doc["controllers"][0]["system_drives"][0]["state"], "critical");
    EXPECT_EQ(doc["controllers"][1]["up"], false);
    EXPECT_EQ(doc["controllers"][1]["error"],
              "\\\\.\\SCSI5: does not open: No such file or directory");
    EXPECT_EQ(series_of(doc), sample_lines(text.out));

    // With -o the document goes to the file, written whole like the exposition.
    const ProcessResult file = quskmon({"--json", "-a", "0", "-o", dir.file("quskmon.json")});
    EXPECT_EQ(file.status, 0) << file.err;
    EXPECT_EQ(file.out, "");
    const nlohmann::json written = nlohmann::json::parse(dir.read("quskmon.json"));
    EXPECT_EQ(written["program"], "quskmon");
    EXPECT_EQ(written["controllers"][0]["up"], true);
}

// --watch on the default lab, its output no terminal: a block of plain lines per refresh and
// a blank line after it (-n 1: one refresh). Without -a the walk's first controller, 0.
TEST_F(QuskmonRun, WatchPrintsPlainLinesWhenNotOnATerminal) {
    const std::string block =
        "Controller 0: QLAB SYSTEM DRIVE 0, firmware 5.08\n"
        "System drive 0: RAID 5, online, 6144 MB\n"
        "  [0:0 online  ] [0:1 online  ] [0:2 online  ] [0:3 online  ]\n"
        "System drive 1: RAID 1, online, 2048 MB\n"
        "  [1:0 online  ] [1:1 online  ]\n"
        "Rebuild: none\n"
        "Check: none\n"
        "Enclosure 0:6\n"
        "  fans: operational, operational\n"
        "  power supplies: operational and on, operational and on\n"
        "  temperatures: 26.7 C\n"
        "  slots:\n"
        "    [0 0:0 online  ] [1 0:1 online  ] [2 0:2 online  ] [3 0:3 online  ]\n"
        "    [4 0:4 empty   ] [5 0:5 empty   ]\n"
        "\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--watch", "-a", "0", "-n", "1"}, {"--watch", "--count=1"}}) {
        const ProcessResult r = quskmon(args);
        EXPECT_EQ(r.status, 0) << args[1];
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, block);
    }
}

// A lab without a controller: the watch's walk finds none and it ends; with -a, the controller
// that does not answer is shown so.
TEST_F(QuskmonRun, WatchWithoutAController) {
    ASSERT_EQ(mkdir(lab.c_str(), 0700), 0);
    dir.write("lab/lab.conf", "adapter 0 scsi\ndevice 0 0 0 0 disk blocks=2048\n");
    ProcessResult r = quskmon({"--watch"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quskmon: no RAID controller answers\n");
    r = quskmon({"--watch", "-a", "3", "-n", "1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Controller 3 does not answer: \\\\.\\SCSI3: does not open: No such file "
                     "or directory\n\n");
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
        {{"--output="}, "quskmon: --output needs a file name\n"},
        {{"--adapter"}, "quskmon: --adapter needs a value\n"},
        {{"--adapter=x"}, "quskmon: adapter 'x' is not a number from 0 to 255\n"},
        {{"-x"}, "quskmon: unknown option '-x'\n"},
        {{"0000"}, "quskmon: unexpected argument '0000'\n"},
        {{"--watch", "-a", "0", "-a", "1"},
         "quskmon: --watch shows one controller: give -a once\n"},
        {{"--watch", "-o", "f.prom"}, "quskmon: --watch and -o do not go together\n"},
        {{"--watch", "--json"}, "quskmon: --watch and --json do not go together\n"},
        {{"-i", "2"}, "quskmon: -i goes with --watch only\n"},
        {{"--json", "-n", "2"}, "quskmon: -n goes with --watch only\n"},
        {{"--watch", "-i", "0"},
         "quskmon: interval '0' is not a number of seconds from 1 to 3600\n"},
        {{"--watch", "--interval=3601"},
         "quskmon: interval '3601' is not a number of seconds from 1 to 3600\n"},
        {{"--watch", "-n", "x"}, "quskmon: count 'x' is not a number from 1 to 1000000\n"},
        {{"--watch", "-i"}, "quskmon: -i needs a value\n"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = quskmon(c.args);
        EXPECT_EQ(r.status, 2) << c.args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err + hint);
    }
}

} // namespace
