// The controller's firmware: a command at one of its system drives, and the end of its run.
#include "controller/firmware.h"

#include "controller/channels.h"
#include "controller/commands.h"
#include "controller/rebuild.h"
#include "controller/statistics.h"
#include "controller/store.h"

namespace {

constexpr uint8_t OP_VENDOR_UNIQUE = 0x20;
constexpr uint8_t OP_PASS_THROUGH = 0x21;

} // namespace

LabError controller_drive_command(Controller& ctl, LabContext& ctx, const Adapter& adapter,
                                  const Unit& drive, DeviceState& state,
                                  const DeviceCommand& command, DeviceAnswer* answer) {
    if (!ctl.loaded) {
        ctl.adapter = adapter.number;
        if (LabError failure = load_controller_model(ctx.dir, adapter.number, adapter.channels,
                                                     adapter.targets, &ctl.model, ctx.notes))
            return failure;
        ctl.loaded = true;
        read_rebuild(ctx, ctl);
    }
    step_rebuild(ctx, ctl);
    const unsigned opcode = get_u8(command.cdb, 0);
    if (opcode == OP_VENDOR_UNIQUE) {
        vendor_command(ctx, ctl, adapter, drive.device, command, answer);
        return {};
    }
    if (opcode == OP_PASS_THROUGH) return channel_pass_through(ctx, ctl, command, answer);
    DiskIo io;
    if (LabError failure = unit_command(ctx, drive, state, command, answer, &io)) return failure;
    count_drive_io(ctx, ctl, drive.device, io);
    return {};
}

void end_controller(Controller& ctl, LabContext& ctx) {
    if (ctl.loaded) save_counts(ctx, ctl);
}

LabError remove_controller_files(const LabDirectory& dir) {
    for (unsigned a = 0; a <= LAB_MAX_ADAPTER; ++a) {
        if (LabError failure = remove_controller_store(dir, a)) return failure;
        const std::string rebuild = rebuild_name(a);
        if (LabError failure = dir.remove_file(rebuild)) return failure;
        if (LabError failure = dir.remove_file(rebuild + ".new")) return failure;
    }
    return remove_channel_files(dir);
}
