// The clock of the loop statistics, in nanoseconds: the processor's time-stamp counter where
// it runs at one rate whatever the processor does (an invariant TSC, on x86), calibrated
// against the system's monotonic clock when a measured loop starts; elsewhere the monotonic
// clock itself. The counter is read in a few nanoseconds, the system's clock in tens: the
// clock is most of what measuring a command costs.
#pragma once

#include <cstdint>

// Calibrates the counter (about 2 ms of the system's clock), once a run; without an
// invariant counter the clock stays the system's.
void start_latency_clock();
// The time now, on one monotonic scale from the start.
uint64_t latency_clock_ns();
// The system's monotonic clock.
uint64_t steady_clock_ns();
