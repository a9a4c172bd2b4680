// quskmon --watch's view of one controller: its lines, worked out from what a refresh read.
// The watch (watch.h) draws them on the terminal, or prints them as plain lines.
#pragma once

#include "health.h"

#include <cstdint>
#include <string>
#include <vector>

// The pace of a rebuild or check between two refreshes, when one can be told.
struct OperationRate {
    bool known = false;
    double blocks_per_second = 0;
};

// The rate of the operation `now`, read at `now_ms`, from `before`, read at `before_ms` (the
// device layer's tick_count): known when both are the same operation (running, the same drive
// and size), time passed and the blocks left did not grow.
OperationRate operation_rate(const OperationHealth& before, uint32_t before_ms,
                             const OperationHealth& now, uint32_t now_ms);

// The view's lines of controller `c` (its layout in docs/monitoring.md): the controller, each
// system drive with its members side by side, the rebuild and the check with a progress bar,
// each enclosure with its slots, then `notes` (a line each). The rows of members and slots
// wrap to lines of at most `width` characters.
std::vector<std::string> view_lines(const ControllerHealth& c, OperationRate rebuild,
                                    OperationRate check, const std::vector<std::string>& notes,
                                    unsigned width);
