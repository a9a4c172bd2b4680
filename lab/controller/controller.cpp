// A controller's model written through to its store.
#include "controller/controller.h"

#include "controller/store.h"

bool save_controller(LabContext& ctx, Controller& ctl) {
    if (LabError failure = save_controller_model(ctx.dir, ctl.adapter, ctl.model)) {
        ctx.notes.add(failure.message);
        return false;
    }
    // Reached only after a successful write: a failed one leaves the counts pending, so the next
    // save_counts tries the whole model again.
    ctl.counts_pending = false;
    return true;
}

void save_counts(LabContext& ctx, Controller& ctl) {
    if (ctl.counts_pending) save_controller(ctx, ctl);
}
