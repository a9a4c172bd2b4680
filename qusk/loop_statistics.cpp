// A loop's statistics: the log-spaced histogram of latencies, the bounded series over time,
// the latency log's lines, and the summary in text and JSON (loop_statistics.h).
#include "loop_statistics.h"

#include "latency_clock.h"
#include "output_file.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <nlohmann/json.hpp>

namespace {

constexpr uint64_t NS_PER_US = 1000;
constexpr uint64_t NS_PER_S = 1000000000;
constexpr double BYTES_PER_MB = 1e6;
// The longest line of the log: two numbers of 20 digits and their fractions, a word, two of
// 10 digits, blanks and the line end, with room to spare.
constexpr size_t LOG_LINE_ROOM = 128;

const char* direction_word(DataDirection direction) {
    switch (direction) {
    case DataDirection::in:
        return "in";
    case DataDirection::out:
        return "out";
    case DataDirection::none:
        break;
    }
    return "none";
}

// The point of the series that a command's latency goes into, merging neighbours when the
// series is full.
void note_point(LoopStatistics& s, uint64_t from_ns, uint64_t to_ns, uint64_t latency_ns) {
    if (s.point_count == LATENCY_POINTS && s.points[LATENCY_POINTS - 1].count == s.per_point) {
        for (size_t i = 0; i < LATENCY_POINTS / 2; ++i) {
            const LatencyPoint& a = s.points[2 * i];
            const LatencyPoint& b = s.points[2 * i + 1];
            s.points[i] = LatencyPoint{a.first_ns,
                                       b.last_ns,
                                       std::min(a.min_ns, b.min_ns),
                                       std::max(a.max_ns, b.max_ns),
                                       a.sum_ns + b.sum_ns,
                                       a.count + b.count};
        }
        s.point_count = LATENCY_POINTS / 2;
        s.per_point *= 2;
    }
    if (s.point_count == 0 || s.points[s.point_count - 1].count == s.per_point) {
        s.points[s.point_count++] = LatencyPoint{from_ns, to_ns, latency_ns, latency_ns, 0, 0};
    }
    LatencyPoint& p = s.points[s.point_count - 1];
    p.last_ns = to_ns;
    p.min_ns = std::min(p.min_ns, latency_ns);
    p.max_ns = std::max(p.max_ns, latency_ns);
    p.sum_ns += latency_ns;
    ++p.count;
}

// A number's decimal digits at `at`, at least `width` of them (zeros in front): the end.
char* put_decimal(char* at, uint64_t value, int width = 1) {
    char digits[20];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0 || n < width);
    while (n > 0) *at++ = digits[--n];
    return at;
}

char* put_word(char* at, const char* word) {
    while (*word != '\0') *at++ = *word++;
    return at;
}

// "SECONDS.USEC LATENCY_US.NS DIRECTION LBA BLOCKS\n", formatted by hand: the log's line is
// the most a measured command costs.
void log_line(LoopStatistics& s, uint64_t from_ns, uint64_t latency_ns, DataDirection direction,
              bool blocks_known, uint32_t lba, uint32_t blocks) {
    if (s.log_fd < 0 || s.log_failed) return;
    if (LATENCY_LOG_BUFFER - s.log_used < LOG_LINE_ROOM && !flush_latency_log(s)) return;
    char* const start = s.log_buffer + s.log_used;
    char* at = put_decimal(start, from_ns / NS_PER_S);
    *at++ = '.';
    at = put_decimal(at, from_ns % NS_PER_S / NS_PER_US, 6);
    *at++ = ' ';
    at = put_decimal(at, latency_ns / NS_PER_US);
    *at++ = '.';
    at = put_decimal(at, latency_ns % NS_PER_US, 3);
    *at++ = ' ';
    at = put_word(at, direction_word(direction));
    if (blocks_known) {
        *at++ = ' ';
        at = put_decimal(at, lba);
        *at++ = ' ';
        at = put_decimal(at, blocks);
    } else {
        at = put_word(at, " - -");
    }
    *at++ = '\n';
    s.log_used += size_t(at - start);
}

double elapsed_seconds(const LoopStatistics& s) {
    return double(s.end_ns - s.start_ns) / double(NS_PER_S);
}

double megabytes_per_second(const LoopStatistics& s) {
    const double seconds = elapsed_seconds(s);
    return seconds > 0 ? double(s.bytes) / BYTES_PER_MB / seconds : 0.0;
}

// A latency in microseconds with its nanoseconds: "20051.234".
std::string microseconds(uint64_t ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(ns / NS_PER_US),
                  static_cast<unsigned long long>(ns % NS_PER_US));
    return text;
}

// "p50", "p99.9".
std::string percentile_name(double percent) {
    char text[16];
    std::snprintf(text, sizeof text, "p%g", percent);
    return text;
}

} // namespace

size_t latency_bucket(uint64_t ns) {
    if (ns < LATENCY_SUB_BUCKETS) return size_t(ns);
    const unsigned top = unsigned(std::bit_width(ns)) - 1; // the highest bit set, 4 or more
    const unsigned shift = top - LATENCY_SUB_BITS;
    const size_t sub = size_t(ns >> shift) & (LATENCY_SUB_BUCKETS - 1);
    return (shift + 1) * LATENCY_SUB_BUCKETS + sub;
}

uint64_t bucket_low(size_t bucket) {
    if (bucket < LATENCY_SUB_BUCKETS) return bucket;
    const unsigned shift = unsigned(bucket / LATENCY_SUB_BUCKETS) - 1;
    return uint64_t(LATENCY_SUB_BUCKETS + bucket % LATENCY_SUB_BUCKETS) << shift;
}

uint64_t bucket_high(size_t bucket) {
    if (bucket < LATENCY_SUB_BUCKETS) return bucket;
    const unsigned shift = unsigned(bucket / LATENCY_SUB_BUCKETS) - 1;
    return bucket_low(bucket) + ((uint64_t(1) << shift) - 1);
}

void start_statistics(LoopStatistics& s) {
    s.commands = s.passes = s.bytes = s.errors = s.miscompares = 0;
    s.min_ns = UINT64_MAX;
    s.max_ns = s.sum_ns = 0;
    std::fill(std::begin(s.buckets), std::end(s.buckets), 0);
    s.point_count = 0;
    s.per_point = 1;
    s.log_used = 0;
    s.log_failed = false;
    s.finished = false;
    start_latency_clock();
    s.start_ns = s.end_ns = latency_clock_ns();
}

void note_command(LoopStatistics& s, uint64_t sent_ns, uint64_t latency_ns, DataDirection direction,
                  bool blocks_known, uint32_t lba, uint32_t blocks) {
    ++s.commands;
    s.min_ns = std::min(s.min_ns, latency_ns);
    s.max_ns = std::max(s.max_ns, latency_ns);
    s.sum_ns += latency_ns;
    ++s.buckets[latency_bucket(latency_ns)];
    const uint64_t from_ns = sent_ns - s.start_ns;
    note_point(s, from_ns, from_ns + latency_ns, latency_ns);
    log_line(s, from_ns, latency_ns, direction, blocks_known, lba, blocks);
}

void note_pass(LoopStatistics& s, bool good, uint64_t bytes) {
    ++s.passes;
    if (good)
        s.bytes += bytes;
    else
        ++s.errors;
}

uint64_t latency_percentile(const LoopStatistics& s, double percent) {
    if (s.commands == 0) return 0;
    const uint64_t rank =
        std::max<uint64_t>(1, uint64_t(std::ceil(percent / 100.0 * double(s.commands))));
    uint64_t seen = 0;
    for (size_t b = 0; b < LATENCY_BUCKETS; ++b) {
        seen += s.buckets[b];
        if (seen < rank) continue;
        const uint64_t middle = bucket_low(b) + (bucket_high(b) - bucket_low(b)) / 2;
        return std::clamp(middle, s.min_ns, s.max_ns);
    }
    return s.max_ns;
}

uint64_t mean_latency(const LoopStatistics& s) {
    return s.commands == 0 ? 0 : s.sum_ns / s.commands;
}

void print_summary(FILE* out, const LoopStatistics& s) {
    std::fprintf(
        out,
        "qusk: %llu commands, %llu passes, %llu bytes in %.3f s, %.2f MB/s, %llu errors, "
        "%llu miscompares\n",
        static_cast<unsigned long long>(s.commands), static_cast<unsigned long long>(s.passes),
        static_cast<unsigned long long>(s.bytes), elapsed_seconds(s), megabytes_per_second(s),
        static_cast<unsigned long long>(s.errors), static_cast<unsigned long long>(s.miscompares));
    if (s.commands == 0) return;
    std::fprintf(out, "qusk: latency (us): min %s, mean %s, max %s\n",
                 microseconds(s.min_ns).c_str(), microseconds(mean_latency(s)).c_str(),
                 microseconds(s.max_ns).c_str());
    std::string line = "qusk: percentiles (us):";
    for (const double p : SUMMARY_PERCENTILES) {
        line += p == SUMMARY_PERCENTILES[0] ? " " : ", ";
        line += percentile_name(p) + " " + microseconds(latency_percentile(s, p));
    }
    std::fprintf(out, "%s\n", line.c_str());
}

std::string summary_json(const LoopStatistics& s) {
    nlohmann::ordered_json doc;
    doc["schema_version"] = 1;
    doc["commands"] = s.commands;
    doc["passes"] = s.passes;
    doc["bytes"] = s.bytes;
    doc["elapsed_ns"] = s.end_ns - s.start_ns;
    doc["mb_per_s"] = megabytes_per_second(s);
    doc["errors"] = s.errors;
    doc["miscompares"] = s.miscompares;
    if (s.commands == 0) {
        doc["latency_ns"] = nullptr;
    } else {
        nlohmann::ordered_json latency;
        latency["min"] = s.min_ns;
        latency["mean"] = mean_latency(s);
        latency["max"] = s.max_ns;
        for (const double p : SUMMARY_PERCENTILES)
            latency[percentile_name(p)] = latency_percentile(s, p);
        doc["latency_ns"] = latency;
    }
    nlohmann::ordered_json histogram = nlohmann::ordered_json::array();
    for (size_t b = 0; b < LATENCY_BUCKETS; ++b) {
        if (s.buckets[b] == 0) continue;
        histogram.push_back(
            {{"low_ns", bucket_low(b)}, {"high_ns", bucket_high(b)}, {"count", s.buckets[b]}});
    }
    doc["histogram"] = histogram;
    return doc.dump(2) + "\n";
}

bool flush_latency_log(LoopStatistics& s) {
    if (s.log_fd < 0 || s.log_failed) return !s.log_failed;
    if (write_all(s.log_fd, reinterpret_cast<const uint8_t*>(s.log_buffer), s.log_used) !=
        s.log_used) {
        s.log_failed = true;
        return false;
    }
    s.log_used = 0;
    return true;
}
