// The loop statistics' pieces without a device: the histogram's buckets, the percentiles of
// latencies given by hand, the series over time that stays within its points, the summary.
#include "latency_clock.h"
#include "loop_statistics.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The buckets lie end to end from 0 to the largest value, each holding its own edges.
TEST(LoopStatistics, BucketsCoverEveryValueOnce) {
    EXPECT_EQ(bucket_low(0), 0u);
    for (size_t b = 0; b < LATENCY_BUCKETS; ++b) {
        SCOPED_TRACE(b);
        EXPECT_LE(bucket_low(b), bucket_high(b));
        EXPECT_EQ(latency_bucket(bucket_low(b)), b);
        EXPECT_EQ(latency_bucket(bucket_high(b)), b);
        if (b + 1 < LATENCY_BUCKETS) {
            EXPECT_EQ(bucket_low(b + 1), bucket_high(b) + 1);
        }
    }
    EXPECT_EQ(bucket_high(LATENCY_BUCKETS - 1), UINT64_MAX);
    // Worked out by hand: below 16 one each; 16 to 31 one each; then 2 wide from 32; 20 ms
    // (20000000 ns, highest bit 24) lies in the 2^20-wide bucket from 19 x 2^20.
    const struct {
        uint64_t ns, low, high;
    } cases[] = {{0, 0, 0},    {15, 15, 15}, {16, 16, 16},      {31, 31, 31},
                 {32, 32, 33}, {33, 32, 33}, {1000, 992, 1023}, {20000000, 19922944, 20971519}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ns);
        EXPECT_EQ(bucket_low(latency_bucket(c.ns)), c.low);
        EXPECT_EQ(bucket_high(latency_bucket(c.ns)), c.high);
    }
}

// 90 commands of 1 us and 10 of 20 ms: the percentiles by nearest rank are the middles of
// their buckets, within the least and the most latency.
TEST(LoopStatistics, PercentilesOfKnownLatencies) {
    auto s = std::make_unique<LoopStatistics>();
    start_statistics(*s);
    for (int i = 0; i < 100; ++i)
        note_command(*s, s->start_ns, i < 90 ? 1000 : 20000000, DataDirection::in, true, 0, 1);
    EXPECT_EQ(s->commands, 100u);
    EXPECT_EQ(s->min_ns, 1000u);
    EXPECT_EQ(s->max_ns, 20000000u);
    EXPECT_EQ(mean_latency(*s), (90 * 1000 + 10 * 20000000) / 100u);
    EXPECT_EQ(latency_percentile(*s, 50), 992u + 15);   // 992 + (1023 - 992) / 2
    EXPECT_EQ(latency_percentile(*s, 90), 1007u);       // rank 90: still 1 us
    EXPECT_EQ(latency_percentile(*s, 99), 20000000u);   // 20447231 within the most
    EXPECT_EQ(latency_percentile(*s, 99.9), 20000000u); // rank 100
    // A single command: every percentile is its latency.
    start_statistics(*s);
    note_command(*s, s->start_ns, 1000, DataDirection::none, false, 0, 0);
    for (const double p : SUMMARY_PERCENTILES) EXPECT_EQ(latency_percentile(*s, p), 1000u);
}

// However many commands, the series keeps at most its points, each of the same count but the
// last, which together hold every command from the first start to the last end.
TEST(LoopStatistics, TheSeriesStaysWithinItsPoints) {
    auto s = std::make_unique<LoopStatistics>();
    start_statistics(*s);
    constexpr uint64_t COMMANDS = 5000;
    for (uint64_t i = 0; i < COMMANDS; ++i)
        note_command(*s, s->start_ns + i * 100, 10 + i % 7, DataDirection::out, true, 0, 1);
    ASSERT_LE(s->point_count, LATENCY_POINTS);
    EXPECT_EQ(s->per_point, 16u); // 5000 commands need 16 to a point: 313 points
    EXPECT_EQ(s->point_count, (COMMANDS + 15) / 16);
    uint64_t counted = 0;
    for (size_t i = 0; i < s->point_count; ++i) {
        if (i + 1 < s->point_count) {
            EXPECT_EQ(s->points[i].count, s->per_point) << i;
        }
        EXPECT_GE(s->points[i].min_ns, 10u);
        EXPECT_LE(s->points[i].max_ns, 16u);
        counted += s->points[i].count;
    }
    EXPECT_EQ(counted, COMMANDS);
    EXPECT_EQ(s->points[0].first_ns, 0u);
    EXPECT_EQ(s->points[s->point_count - 1].last_ns,
              (COMMANDS - 1) * 100 + 10 + (COMMANDS - 1) % 7);
}

// The statistics' clock never runs back, and keeps the system's pace: read outside a
// stretch of the system's clock, it took at least that stretch (within its calibration).
TEST(LatencyClock, MonotonicAndAtTheSystemsPace) {
    start_latency_clock();
    uint64_t last = latency_clock_ns();
    for (int i = 0; i < 100000; ++i) {
        const uint64_t now = latency_clock_ns();
        ASSERT_GE(now, last);
        last = now;
    }
    const uint64_t t0 = latency_clock_ns();
    const uint64_t s0 = steady_clock_ns();
    uint64_t s1 = s0;
    while ((s1 = steady_clock_ns()) - s0 < 5000000) {
    }
    const uint64_t t1 = latency_clock_ns();
    EXPECT_GE(double(t1 - t0), double(s1 - s0) * 0.99);
}

} // namespace
