// A loop's statistics (-stats, -statsjson, -latlog, -latsvg): the commands it sent, the bytes
// they moved, their latencies in a histogram of log-spaced buckets and in a bounded series
// over time, the latency log, and the summary in text and JSON. One record per run, filled
// without allocating as the commands go.
#pragma once

#include "scsi_codes.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// The histogram: 16 buckets for each power of two of nanoseconds, so a bucket is at most
// 1/16 of its lower edge wide. Values below 16 ns have a bucket each.
constexpr unsigned LATENCY_SUB_BITS = 4;
constexpr size_t LATENCY_SUB_BUCKETS = size_t(1) << LATENCY_SUB_BITS;
constexpr size_t LATENCY_BUCKETS = (64 - LATENCY_SUB_BITS + 1) * LATENCY_SUB_BUCKETS;

size_t latency_bucket(uint64_t ns);
uint64_t bucket_low(size_t bucket);  // the bucket's lowest value
uint64_t bucket_high(size_t bucket); // its highest value (inclusive)

// The series over time for the picture: at most LATENCY_POINTS points, each of `per_point`
// commands in a row; when they are full, neighbours merge and a point takes twice as many.
constexpr size_t LATENCY_POINTS = 512;
struct LatencyPoint {
    uint64_t first_ns = 0; // the start of its first command, from the loop's start
    uint64_t last_ns = 0;  // the end of its last
    uint64_t min_ns = 0, max_ns = 0, sum_ns = 0;
    uint64_t count = 0;
};

// The latency log's buffer: written through whenever it is full, and at the end.
constexpr size_t LATENCY_LOG_BUFFER = 64 * 1024;

struct LoopStatistics {
    uint64_t start_ns = 0; // the loop's start on the monotonic clock
    uint64_t end_ns = 0;   // its end, once finished
    uint64_t commands = 0; // every command sent, unit attentions' resends included
    uint64_t passes = 0;
    uint64_t bytes = 0; // moved by the passes whose status was GOOD
    uint64_t errors = 0;
    uint64_t miscompares = 0;
    uint64_t min_ns = UINT64_MAX, max_ns = 0, sum_ns = 0;
    uint64_t buckets[LATENCY_BUCKETS] = {};

    LatencyPoint points[LATENCY_POINTS] = {};
    size_t point_count = 0;
    uint64_t per_point = 1;

    int log_fd = -1; // -latlog
    char log_buffer[LATENCY_LOG_BUFFER] = {};
    size_t log_used = 0;
    bool log_failed = false;

    bool finished = false;
};

// The loop begins: the clock starts (latency_clock.h, calibrated here), the counts are zero (the
// log's descriptor and name are kept).
void start_statistics(LoopStatistics& stats);
// One command: sent at `sent_ns` (latency_clock_ns), answered `latency_ns` later, with its data
// phase's direction; a read or write (`blocks_known`) says its LBA and block count.
void note_command(LoopStatistics& stats, uint64_t sent_ns, uint64_t latency_ns,
                  DataDirection direction, bool blocks_known, uint32_t lba, uint32_t blocks);
// One pass done: the bytes it moved, when its status was GOOD.
void note_pass(LoopStatistics& stats, bool good, uint64_t bytes);

// The latency at percentile `percent` (0 < percent <= 100) by nearest rank, as the middle of
// its histogram bucket within min and max; 0 without commands.
uint64_t latency_percentile(const LoopStatistics& stats, double percent);
uint64_t mean_latency(const LoopStatistics& stats); // the sum over the commands, rounded down

// The percentiles of the summary, in its order.
inline constexpr double SUMMARY_PERCENTILES[] = {50, 90, 99, 99.9};

// The summary as text (its lines start with "qusk: ") and as a JSON document.
void print_summary(FILE* out, const LoopStatistics& stats);
std::string summary_json(const LoopStatistics& stats);

// The latency log's lines into its buffer, written through when it is full: false once a
// write failed (the rest is dropped). flush_latency_log writes what is left.
bool flush_latency_log(LoopStatistics& stats);
