// A controller's model written through to its store.
#include "controller/controller.h"

#include "controller/store.h"

#include <cerrno>

// Writes a controller's model through to its store and reads the bounded state files of the lab
// directory, handing failures on as notes or errors.
bool save_controller(LabContext& ctx, Controller& ctl) {
    if (LabError failure = save_controller_model(ctx.dir, ctl.adapter, ctl.model)) {
        ctx.notes.add(failure.message);
        return false;
    }
    // Cleared only once the store is written: after a failure, pending counts stay pending and the
    // next save_counts tries again.
    ctl.counts_pending = false;
    return true;
}

void save_counts(LabContext& ctx, Controller& ctl) {
    if (ctl.counts_pending) save_controller(ctx, ctl);
}

LabDone read_state_file(const LabDirectory& dir, const std::string& name, std::string* text) {
    constexpr size_t MAX_BYTES = 95;
    std::vector<uint8_t> bytes;
    bool more = false;
    if (LabError failure = dir.read_file(name, MAX_BYTES, &bytes, &more)) {
        if (failure.error == ENOENT) return {};
        return {failure, false};
    }
    // A 96-byte file is refused whole, leaving `*text` untouched, so no caller parses a line cut
    // at the bound.
    if (more) return {state_file_refused(dir, name, "it holds more than 95 bytes"), false};
    text->assign(bytes.begin(), bytes.end());
    return {{}, true};
}

LabError state_file_refused(const LabDirectory& dir, const std::string& name,
                            const std::string& problem) {
    return lab_failure(
        EINVAL, lab_format("qusk lab: %s is refused: %s", dir.path(name).c_str(), problem.c_str()));
}
