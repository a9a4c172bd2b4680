// What a request carries below the session: the lab's directory, whether the lab's writes
// must reach stable storage, its pending faults, and the notes for the session to print.
// The devices and the controller's firmware take it; nothing in it reaches back up.
#pragma once

#include "lab_directory.h"
#include "lab_error.h"
#include "lab_faults.h"

#include <vector>

struct LabContext {
    const LabDirectory& dir;
    bool durable; // lab durable=yes
    std::vector<Fault>& faults;
    LabNotes& notes;
};

// Fires the first pending fault that `matches` (take_fault).
inline bool take_fault(LabContext& ctx, const FaultMatch& matches, Fault* fired) {
    return !ctx.faults.empty() &&
           take_fault(ctx.faults, ctx.dir, ctx.durable, matches, fired, ctx.notes);
}
