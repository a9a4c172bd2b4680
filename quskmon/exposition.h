// The Prometheus text exposition of the controllers' health: every metric family once, with
// its HELP and TYPE lines, then its series for each controller in turn.
#pragma once

#include "health.h"

#include <cstdio>
#include <span>

// Writes the exposition of `controllers` to `out`. A controller that is not up gives its
// quskmon_up series (0) alone.
void write_exposition(FILE* out, std::span<const ControllerHealth> controllers);
