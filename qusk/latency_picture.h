// The picture of a loop's latencies (-latsvg): a self-contained SVG document, the latency
// over time above and the histogram below, drawn from the loop's statistics.
#pragma once

#include "loop_statistics.h"

#include <string>

std::string latency_svg(const LoopStatistics& stats);
