// The loop statistics' clock (latency_clock.h): an invariant time-stamp counter scaled to
// nanoseconds by a calibration against std::chrono::steady_clock, or steady_clock itself.
#include "latency_clock.h"

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define QUSK_HAS_TSC 1
#endif

namespace {

struct CounterScale {
    bool on = false;
    bool calibrated = false;
    uint64_t ticks0 = 0, ns0 = 0;
    double ns_per_tick = 0;
};

CounterScale scale;

#ifdef QUSK_HAS_TSC
constexpr uint64_t CALIBRATION_NS = 2000000;
constexpr int PAIR_TRIES = 8;
constexpr unsigned EXTENDED_LEAVES = 0x80000000u;
constexpr unsigned POWER_LEAF = 0x80000007u;
constexpr unsigned INVARIANT_TSC = 1u << 8; // EDX of the power leaf

bool invariant_counter() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(EXTENDED_LEAVES, &a, &b, &c, &d) == 0 || a < POWER_LEAF) return false;
    if (__get_cpuid(POWER_LEAF, &a, &b, &c, &d) == 0) return false;
    return (d & INVARIANT_TSC) != 0;
}

// The counter and the system's clock read together: of a few tries, the one whose two
// counter readings around the clock's lie closest, so that no pause of the process falls
// between them.
void read_pair(uint64_t* ticks, uint64_t* ns) {
    uint64_t best_gap = UINT64_MAX;
    for (int i = 0; i < PAIR_TRIES; ++i) {
        const uint64_t before = __rdtsc();
        const uint64_t now = steady_clock_ns();
        const uint64_t after = __rdtsc();
        if (after < before || after - before >= best_gap) continue;
        best_gap = after - before;
        *ticks = before + (after - before) / 2;
        *ns = now;
    }
}
#endif

} // namespace

uint64_t steady_clock_ns() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

void start_latency_clock() {
    if (scale.calibrated) return;
    scale.calibrated = true;
#ifdef QUSK_HAS_TSC
    if (!invariant_counter()) return;
    uint64_t t0 = 0, n0 = 0, t1 = 0, n1 = 0;
    read_pair(&t0, &n0);
    while (steady_clock_ns() - n0 < CALIBRATION_NS) {
    }
    read_pair(&t1, &n1);
    if (t1 <= t0 || n1 <= n0) return;
    scale.ticks0 = t0;
    scale.ns0 = n0;
    scale.ns_per_tick = double(n1 - n0) / double(t1 - t0);
    scale.on = true;
#endif
}

uint64_t latency_clock_ns() {
#ifdef QUSK_HAS_TSC
    if (scale.on) {
        const uint64_t ticks = __rdtsc();
        // Never before the calibration's start: the counter does not run back.
        const uint64_t since = ticks > scale.ticks0 ? ticks - scale.ticks0 : 0;
        return scale.ns0 + uint64_t(double(since) * scale.ns_per_tick);
    }
#endif
    return steady_clock_ns();
}
