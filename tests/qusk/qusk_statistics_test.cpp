// qusk's loop statistics run as a process against a lab whose delay fault makes latencies
// known from below: the summary on standard error, its JSON (read with a JSON reader), the
// latency log they must agree with, the picture rendered by rsvg-convert, and the files'
// safety. No bound on time from above: what a delay guarantees is a least latency.
#include "capture.h"
#include "child_process.h"
#include "text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* DISK = "1000"; // the default lab's plain disk, adapter 1
constexpr uint64_t MS = 1000000;     // nanoseconds

// The histogram's buckets, written again here from their rule: 16 to a power of two of
// nanoseconds, each 1/16 of its lower edge wide, values below 16 a bucket each.
struct Bucket {
    uint64_t low, high;
};
Bucket bucket_of(uint64_t ns) {
    if (ns < 16) return {ns, ns};
    const int top = int(std::bit_width(ns)) - 1;
    const uint64_t width = uint64_t(1) << (top - 4);
    const uint64_t low = ns / width * width;
    return {low, low + width - 1};
}

// One line of the latency log: "SECONDS.USEC LATENCY_US.NS DIRECTION LBA BLOCKS".
struct LogLine {
    uint64_t at_ns = 0, latency_ns = 0;
    std::string direction, lba, blocks;
};

std::vector<LogLine> read_log(const std::string& text) {
    std::vector<LogLine> lines;
    for (const std::string& row : split_lines(text)) {
        unsigned long long s = 0, us = 0, lat_us = 0, lat_ns = 0;
        char direction[8] = {}, lba[16] = {}, blocks[16] = {};
        int used = 0;
        const int n = std::sscanf(row.c_str(), "%llu.%6llu %llu.%3llu %7s %15s %15s%n", &s, &us,
                                  &lat_us, &lat_ns, direction, lba, blocks, &used);
        EXPECT_EQ(n, 7) << row;
        EXPECT_EQ(size_t(used), row.size()) << row;
        // The fractions have their fixed widths: six digits of microseconds, three of ns.
        EXPECT_EQ(row.find(' '), row.find('.') + 7) << row;
        lines.push_back(
            {s * 1000000000 + us * 1000, lat_us * 1000 + lat_ns, direction, lba, blocks});
    }
    return lines;
}

// The summary's latency figures as the log gives them: min, mean, max, and each percentile
// by nearest rank, as the middle of its bucket within min and max.
struct Expected {
    uint64_t min = 0, mean = 0, max = 0, sum = 0;
    std::vector<uint64_t> percentiles; // p50, p90, p99, p99.9
};

Expected expected_from(const std::vector<LogLine>& log) {
    std::vector<uint64_t> sorted;
    Expected e;
    for (const LogLine& l : log) {
        sorted.push_back(l.latency_ns);
        e.sum += l.latency_ns;
    }
    std::sort(sorted.begin(), sorted.end());
    e.min = sorted.front();
    e.max = sorted.back();
    e.mean = e.sum / sorted.size();
    for (const double p : {50.0, 90.0, 99.0, 99.9}) {
        const size_t rank = std::max<size_t>(1, size_t(std::ceil(p / 100 * double(sorted.size()))));
        const Bucket b = bucket_of(sorted[rank - 1]);
        e.percentiles.push_back(std::clamp(b.low + (b.high - b.low) / 2, e.min, e.max));
    }
    return e;
}

std::string us(uint64_t ns) {
    return format("%llu.%03llu", static_cast<unsigned long long>(ns / 1000),
                  static_cast<unsigned long long>(ns % 1000));
}

class QuskStatistics : public ::testing::Test {
  protected:
    TempDir dir;
    std::string lab = dir.file("lab");

    void SetUp() override { ASSERT_EQ(qusklab({"create"}).status, 0); }

    ProcessResult qusklab(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"--lab", lab};
        all.insert(all.end(), args.begin(), args.end());
        return run_process(QUSKLAB_PATH, all);
    }

    ProcessResult qusk(const std::vector<std::string>& options, long long file_size_limit = -1) {
        ProcessOptions o;
        o.file_size_limit = file_size_limit;
        if (file_size_limit >= 0) o.out_path = "/dev/null"; // the limit is for the run's files
        o.cwd = dir.path();
        o.env = {{"SYSTEMDRIVE", "C:"}, {"QUSK_LAB", lab}};
        o.unset = {"QUSK_ISCSI"};
        std::vector<std::string> args = {DISK};
        args.insert(args.end(), options.begin(), options.end());
        return run_process(QUSK_PATH, args, o);
    }
};

// The text summary's lines, worked out from the log and the JSON's counts.
std::string summary_text(const nlohmann::json& doc, const Expected& e) {
    std::string text = format(
        "qusk: %llu commands, %llu passes, %llu bytes in %.3f s, %.2f MB/s, %llu errors, %llu "
        "miscompares\n",
        doc["commands"].get<unsigned long long>(), doc["passes"].get<unsigned long long>(),
        doc["bytes"].get<unsigned long long>(), double(doc["elapsed_ns"].get<uint64_t>()) / 1e9,
        doc["mb_per_s"].get<double>(), doc["errors"].get<unsigned long long>(),
        doc["miscompares"].get<unsigned long long>());
    text += "qusk: latency (us): min " + us(e.min) + ", mean " + us(e.mean) + ", max " + us(e.max) +
            "\n";
    text += "qusk: percentiles (us): p50 " + us(e.percentiles[0]) + ", p90 " +
            us(e.percentiles[1]) + ", p99 " + us(e.percentiles[2]) + ", p99.9 " +
            us(e.percentiles[3]) + "\n";
    return text;
}

// Loops whose latencies the delay fault bounds from below: every command delayed, the first
// few of a loop delayed, and a loop whose unit attentions make more commands than passes. The
// summary, its JSON and the log agree; the delayed commands took their delay at least; the
// percentiles fall in the buckets of the log's values of their rank.
TEST_F(QuskStatistics, KnownLatenciesFromTheDelayFault) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> faults;
        unsigned passes;
        unsigned commands;
        unsigned delayed; // the first ones, by 20 ms or more
    };
    const Case cases[] = {
        {"every command 20 ms", {{"delay", "20"}}, 6, 6, 6},
        {"3 of 10 delayed", {{"delay", "20", "--count", "3"}}, 10, 10, 3},
        {"2 unit attentions, delayed", {{"delay", "20", "--count", "2"}, {"ua", "2"}}, 4, 6, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(qusklab({"clear"}).status, 0);
        for (const auto& f : c.faults) {
            std::vector<std::string> args = {"fault", DISK};
            args.insert(args.end(), f.begin(), f.end());
            ASSERT_EQ(qusklab(args).status, 0);
        }
        const ProcessResult r = qusk({"-r", "0", "8", "-inc", "8", "-n", format("%u", c.passes),
                                      "-stats", "-statsjson", "stats.json", "-latlog", "lat.log"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.size(), c.passes * 8 * 512u);

        const std::vector<LogLine> log = read_log(dir.read("lat.log"));
        ASSERT_EQ(log.size(), c.commands);
        const nlohmann::json doc = nlohmann::json::parse(dir.read("stats.json"));
        // "schema_version" comes first in the document.
        EXPECT_EQ(nlohmann::ordered_json::parse(dir.read("stats.json")).begin().key(),
                  "schema_version");
        EXPECT_EQ(doc["schema_version"], 1);
        EXPECT_EQ(doc["commands"], c.commands);
        EXPECT_EQ(doc["passes"], c.passes);
        EXPECT_EQ(doc["bytes"], c.passes * 8 * 512u);
        EXPECT_EQ(doc["errors"], 0);
        EXPECT_EQ(doc["miscompares"], 0);

        const Expected e = expected_from(log);
        const nlohmann::json& latency = doc["latency_ns"];
        EXPECT_EQ(latency["min"], e.min);
        EXPECT_EQ(latency["mean"], e.mean);
        EXPECT_EQ(latency["max"], e.max);
        EXPECT_EQ(latency["p50"], e.percentiles[0]);
        EXPECT_EQ(latency["p90"], e.percentiles[1]);
        EXPECT_EQ(latency["p99"], e.percentiles[2]);
        EXPECT_EQ(latency["p99.9"], e.percentiles[3]);
        // The histogram holds every command, each in the bucket of its latency.
        std::vector<std::pair<uint64_t, uint64_t>> buckets; // low, count
        for (const LogLine& l : log) {
            const Bucket b = bucket_of(l.latency_ns);
            auto at = std::find_if(buckets.begin(), buckets.end(),
                                   [&](const auto& x) { return x.first == b.low; });
            if (at == buckets.end())
                buckets.push_back({b.low, 1});
            else
                ++at->second;
        }
        std::sort(buckets.begin(), buckets.end());
        ASSERT_EQ(doc["histogram"].size(), buckets.size());
        for (size_t i = 0; i < buckets.size(); ++i) {
            EXPECT_EQ(doc["histogram"][i]["low_ns"], buckets[i].first);
            EXPECT_EQ(doc["histogram"][i]["high_ns"], bucket_of(buckets[i].first).high);
            EXPECT_EQ(doc["histogram"][i]["count"], buckets[i].second);
        }
        // The delay is a least latency; the loop took at least its commands' time.
        for (unsigned i = 0; i < c.delayed; ++i) EXPECT_GE(log[i].latency_ns, 20 * MS) << i;
        if (c.delayed == c.commands) {
            EXPECT_GE(e.min, 20 * MS);
            EXPECT_GE(latency["p50"].get<uint64_t>(), 20 * MS);
        }
        EXPECT_GE(latency["max"].get<uint64_t>(), 20 * MS);
        const uint64_t elapsed = doc["elapsed_ns"].get<uint64_t>();
        EXPECT_GE(elapsed, e.sum);
        EXPECT_DOUBLE_EQ(doc["mb_per_s"].get<double>(),
                         double(c.passes * 8 * 512u) / 1e6 / (double(elapsed) / 1e9));
        // One command after the other, in order: each starts after the one before ended
        // (the log's start times are cut to the microsecond).
        for (size_t i = 0; i + 1 < log.size(); ++i)
            EXPECT_GT(log[i + 1].at_ns + 1000, log[i].at_ns + log[i].latency_ns) << i;
        // The LBAs and blocks of the passes; a unit attention's resend is its pass's again.
        unsigned pass = 0;
        for (size_t i = 0; i < log.size(); ++i) {
            EXPECT_EQ(log[i].direction, "in");
            EXPECT_EQ(log[i].blocks, "8");
            const bool resent = c.commands > c.passes && i < c.commands - c.passes;
            EXPECT_EQ(log[i].lba, format("%u", pass * 8)) << i;
            if (!resent) ++pass;
        }
        EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), summary_text(doc, e).size())),
                  summary_text(doc, e));
    }
}

// The counts of a loop that ends early: a CHECK CONDITION is an error (and ends a read loop),
// a miscompare is counted, and the summary comes before the line of a miscompare or a short
// transfer that ends the run, and a failed pass-through call ends it without one; commands that are
// not reads or writes have no LBA in the log.
TEST_F(QuskStatistics, ErrorsMiscomparesAndOtherCommands) {
    ASSERT_EQ(qusklab({"fault", DISK, "medium", "16", "16"}).status, 0);
    ProcessResult r = qusk({"-r", "0", "8", "-inc", "8", "-n", "5", "-statsjson", "s.json"});
    EXPECT_EQ(r.status, 2) << r.err;
    nlohmann::json doc = nlohmann::json::parse(dir.read("s.json"));
    EXPECT_EQ(doc["passes"], 3);
    EXPECT_EQ(doc["commands"], 3);
    EXPECT_EQ(doc["errors"], 1);
    EXPECT_EQ(doc["bytes"], 2 * 8 * 512);
    ASSERT_EQ(qusklab({"clear"}).status, 0);

    ASSERT_EQ(qusk({"-w", "0", "4", "-p", "X"}).status, 0);
    r = qusk({"-r", "0", "4", "-p", "Y", "-n", "3", "-stats", "-statsjson", "s.json"});
    EXPECT_EQ(r.status, 300 & 0xff) << r.err;
    doc = nlohmann::json::parse(dir.read("s.json"));
    EXPECT_EQ(doc["passes"], 1);
    EXPECT_EQ(doc["miscompares"], 1);
    const std::string last =
        "Error 300, Miscompare (1) detected at LBA 0 (0x00000000) offset 0. Exit\n";
    ASSERT_GE(r.err.size(), last.size());
    EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last);
    EXPECT_EQ(r.err.find("qusk: 1 commands, 1 passes, 2048 bytes in "), 0u) << r.err;

    // A short write ends the run after its summary: its status was GOOD, its bytes moved.
    ASSERT_EQ(qusklab({"fault", DISK, "short", "1000", "--count", "1"}).status, 0);
    r = qusk({"-w", "0", "8", "-p", "Q", "-n", "3", "-stats", "-statsjson", "s.json"});
    EXPECT_EQ(r.status, 275 & 0xff) << r.err;
    doc = nlohmann::json::parse(dir.read("s.json"));
    EXPECT_EQ(doc["passes"], 1);
    EXPECT_EQ(doc["bytes"], 1000);
    EXPECT_EQ(doc["errors"], 0);
    EXPECT_EQ(r.err.find("qusk: 1 commands, 1 passes, 1000 bytes in "), 0u) << r.err;
    EXPECT_NE(r.err.find("\nError 275, Short transfer in pass 1 at LBA 0x00000000 (0): 1000 of "
                         "4096 bytes moved.\n"),
              std::string::npos)
        << r.err;

    // A failed pass-through call ends the run at once: no summary, the files as they were
    // written so far (here: nothing yet).
    ASSERT_EQ(qusklab({"fault", DISK, "fail", "EIO", "--count", "1"}).status, 0);
    r = qusk({"-r", "0", "1", "-n", "3", "-stats", "-statsjson", "s.json", "-latlog", "lat.log"});
    EXPECT_EQ(r.status, (512 + EIO) & 0xff) << r.err;
    EXPECT_EQ(r.err.find("qusk: "), std::string::npos) << r.err;
    EXPECT_EQ(dir.read("s.json"), "");
    EXPECT_EQ(dir.read("lat.log"), "");

    r = qusk({"-tur", "-n", "2", "-latlog", "lat.log", "-statsjson", "s.json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, ""); // no -stats: nothing on standard error
    const std::vector<LogLine> log = read_log(dir.read("lat.log"));
    ASSERT_EQ(log.size(), 2u);
    for (const LogLine& l : log) {
        EXPECT_EQ(l.direction, "none");
        EXPECT_EQ(l.lba, "-");
        EXPECT_EQ(l.blocks, "-");
    }
    // No command at all: the counts, and no latencies.
    r = qusk({"-r", "0", "1", "-n", "0", "-stats", "-statsjson", "s.json"});
    EXPECT_EQ(r.status, 0) << r.err;
    doc = nlohmann::json::parse(dir.read("s.json"));
    EXPECT_EQ(doc["commands"], 0);
    EXPECT_TRUE(doc["latency_ns"].is_null());
    EXPECT_EQ(doc["histogram"], nlohmann::json::array());
    EXPECT_EQ(r.err, "qusk: 0 commands, 0 passes, 0 bytes in " +
                         format("%.3f s, 0.00 MB/s, 0 errors, 0 miscompares\n",
                                double(doc["elapsed_ns"].get<uint64_t>()) / 1e9));
}

// The picture: an SVG document that rsvg-convert renders to a PNG image, with both panels'
// titles, axes and axis labels, a mark for the commands over time and a bar for each bucket.
TEST_F(QuskStatistics, ThePictureRendersWithItsAxes) {
    ASSERT_EQ(qusklab({"fault", DISK, "delay", "5", "--count", "2"}).status, 0);
    const ProcessResult r = qusk(
        {"-r", "0", "8", "-inc", "8", "-n", "20", "-latsvg", "lat.svg", "-statsjson", "s.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string svg = dir.read("lat.svg");
    for (const char* part :
         {"<svg xmlns=\"http://www.w3.org/2000/svg\"", ">Latency over time</text>",
          ">Latency histogram</text>", ">time (s)</text>", ">latency (ms)</text>",
          ">latency (log scale)</text>", ">commands</text>", "<polyline class=\"mean\"",
          "</svg>\n"})
        EXPECT_NE(svg.find(part), std::string::npos) << part;
    size_t axes = 0, bars = 0;
    for (size_t at = 0; (at = svg.find("<g class=\"axis\"", at)) != std::string::npos; ++at) ++axes;
    for (size_t at = 0; (at = svg.find("<rect x=", at)) != std::string::npos; ++at) ++bars;
    EXPECT_EQ(axes, 2u);
    const nlohmann::json doc = nlohmann::json::parse(dir.read("s.json"));
    EXPECT_EQ(bars, doc["histogram"].size());

    const ProcessResult png = run_process("/bin/sh", {"-c", "rsvg-convert \"$1\" -o \"$2\"", "sh",
                                                      dir.file("lat.svg"), dir.file("lat.png")});
    ASSERT_EQ(png.status, 0) << png.err;
    const std::string image = dir.read("lat.png");
    ASSERT_GT(image.size(), 24u);
    EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // The IHDR's width and height, big-endian at bytes 16 and 20: the document's 800 x 640.
    auto be32 = [&](size_t at) {
        return uint32_t(uint8_t(image[at])) << 24 | uint32_t(uint8_t(image[at + 1])) << 16 |
               uint32_t(uint8_t(image[at + 2])) << 8 | uint32_t(uint8_t(image[at + 3]));
    };
    EXPECT_EQ(be32(16), 800u);
    EXPECT_EQ(be32(20), 640u);
}

// The statistics' files are opened as sense.dat is, as the option is met: a link, a FIFO or a
// directory in their place ends the run before any command, with status 276 (a FIFO without
// a reader is not waited for).
TEST_F(QuskStatistics, FilesThatAreNoRegularFilesEndTheRun) {
    ASSERT_EQ(symlink("elsewhere", dir.file("link").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
    ASSERT_EQ(qusklab({"trace", "clear"}).status, 0);
    const std::pair<const char*, std::string> cases[] = {
        {"link", "Too many levels of symbolic links\n"},
        {"fifo", std::string(std::strerror(ENXIO)) + "\n"}, // no reader: not waited for
        {"folder", "Is a directory\n"},
    };
    for (const char* option : {"-latlog", "-latsvg", "-statsjson"}) {
        for (const auto& [name, why] : cases) {
            SCOPED_TRACE(std::string(option) + " " + name);
            const ProcessResult r = qusk({"-r", "0", "1", option, name});
            EXPECT_EQ(r.status, 276 & 0xff);
            EXPECT_EQ(r.err, std::string("Couldn't open statistics file: ") + name + "\n" + why);
            EXPECT_EQ(r.out, "");
        }
    }
    EXPECT_FALSE(dir.exists("elsewhere"));
    EXPECT_EQ(qusklab({"trace"}).out, "");
}

// A file that cannot be written whole (here: past the file size limit, EFBIG) is said, and a
// run that would end 0 ends with 273; the other files are still written.
TEST_F(QuskStatistics, AFileNotWrittenWholeEndsTheRunWith273) {
    ASSERT_EQ(qusk({"-r", "0", "1"}).status, 0);    // the disk's image is made
    ASSERT_EQ(qusklab({"trace", "off"}).status, 0); // the lab writes nothing more
    const ProcessResult r = qusk({"-r", "0", "1", "-n", "20", "-latlog", "lat.log", "-stats"}, 100);
    EXPECT_EQ(r.status, 273 & 0xff) << r.err;
    EXPECT_EQ(r.err.find("Error writing lat.log.\nqusk: 20 commands, 20 passes, 10240 bytes in "),
              0u)
        << r.err;
    EXPECT_EQ(dir.read("lat.log").size(), 100u);
}

} // namespace
