// The lab's devices: their states by address, the faults that answer in place of a command,
// and the device that answers it.
#include "lab_devices.h"

#include "controller/firmware.h"
#include "device_layer.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The endings of the files in disks/: a disk's backing file and its buffer.
constexpr const char* DISK_IMAGE_ENDING = ".img";
constexpr const char* DISK_BUFFER_ENDING = ".buf";

std::string disk_file(const Device& d, const char* ending) {
    return lab_format("%s/%u-%u-%u-%u%s", LAB_DISKS, d.adapter, d.bus, d.target, d.lun, ending);
}

// The state of the device at `address`, made at its first command.
LabDevices::Entry& device_entry(LabDevices& devices, const Device& device) {
    const DeviceAddress address = device.address();
    for (LabDevices::Entry& e : devices.entries)
        if (e.address == address) return e;
    return devices.entries.emplace_back(LabDevices::Entry{
        address, {}, disk_file(device, DISK_IMAGE_ENDING), disk_file(device, DISK_BUFFER_ENDING)});
}

// The fault that answers in place of the command: the device's first pending fail, busy,
// ua or check.
bool answering_fault(LabContext& ctx, const DeviceAddress& address, Fault* fired) {
    return take_fault(
        ctx,
        [&](const Fault& f) {
            return fault_at(f, address) &&
                   (f.device == Fault::DeviceFault::fail || f.device == Fault::DeviceFault::busy ||
                    f.device == Fault::DeviceFault::ua || f.device == Fault::DeviceFault::check);
        },
        fired);
}

// A pending delay fault of the device: the device takes its time before it answers (the
// command's answer itself is the one it would give without the fault).
void delay_answer(LabContext& ctx, const DeviceAddress& address) {
    Fault fired;
    if (take_fault(
            ctx,
            [&](const Fault& f) {
                return fault_at(f, address) && f.device == Fault::DeviceFault::delay;
            },
            &fired))
        pause_ms(fired.delay_ms);
}

// The answer a busy, ua or check fault gives.
void fault_answer(const Fault& fired, DeviceAnswer* answer) {
    switch (fired.device) {
    case Fault::DeviceFault::busy:
        answer->status = SCSI_BUSY;
        break;
    case Fault::DeviceFault::ua:
        check_condition(*answer, SENSE_POWER_ON_OR_RESET);
        if (fired.ili) answer->sense[SENSE_KEY_BYTE] |= SENSE_ILI;
        break;
    default: // check
        answer->status = SCSI_CHECK_CONDITION;
        answer->sense_length = std::min(fired.sense.size(), sizeof answer->sense);
        std::memcpy(answer->sense, fired.sense.data(), answer->sense_length);
        break;
    }
}

} // namespace

void devices_rescanned(LabDevices& devices) {
    for (LabDevices::Entry& e : devices.entries) {
        e.state.disk.close();
        e.state.buffer.close();
    }
}

LabError device_command(LabContext& ctx, LabDevices& devices, const Adapter& adapter,
                        const Device& device, Controller* controller, const DeviceCommand& command,
                        DeviceAnswer* answer) {
    const DeviceAddress address = device.address();
    LabDevices::Entry& entry = device_entry(devices, device);
    DeviceState& state = entry.state;
    const Unit unit{device, entry.image, entry.buffer, &address};
    // A system drive's data lies on its controller's member disks, not in a file of its own.
    if (device.type != DeviceType::tape && controller == nullptr)
        if (LabError failure = open_backing_file(ctx, unit, state)) return failure;
    delay_answer(ctx, address);
    DeviceAnswer a;
    Fault fired;
    if (answering_fault(ctx, address, &fired)) {
        if (fired.device == Fault::DeviceFault::fail) return lab_failure(fired.error, "");
        fault_answer(fired, &a);
    } else if (controller != nullptr) {
        if (LabError failure =
                controller_drive_command(*controller, ctx, adapter, unit, state, command, &a))
            return failure;
    } else {
        DiskIo io;
        if (LabError failure = unit_command(ctx, unit, state, command, &a, &io)) return failure;
    }
    if (a.status == SCSI_CHECK_CONDITION) {
        keep_sense(state, a);
        if (take_fault(
                ctx,
                [&](const Fault& f) {
                    return fault_at(f, address) && f.device == Fault::DeviceFault::nosense;
                },
                &fired))
            a.sense_length = 0;
    }
    *answer = a;
    return {};
}

std::string disk_name(const Device& device) {
    return disk_file(device, DISK_IMAGE_ENDING);
}

std::string disk_buffer_name(const Device& device) {
    return disk_file(device, DISK_BUFFER_ENDING);
}

LabError remove_disk_files(const LabDirectory& dir) {
    // disks/: the names the lab gives, A-B-T-L.img and A-B-T-L.buf, and nothing else.
    std::vector<std::string> names;
    if (LabError failure = dir.list_directory(LAB_DISKS, &names)) return failure;
    for (const std::string& name : names) {
        if (name.size() <= 4) continue;
        const std::string ending = name.substr(name.size() - 4);
        if (ending != DISK_IMAGE_ENDING && ending != DISK_BUFFER_ENDING) continue;
        std::string address = name.substr(0, name.size() - 4);
        std::replace(address.begin(), address.end(), '-', ':');
        unsigned a = 0, b = 0, t = 0, l = 0;
        if (parse_device_address(address, &a, &b, &t, &l) && device_address(a, b, t, l) == address)
            if (LabError failure = dir.remove_file(std::string(LAB_DISKS) + "/" + name))
                return failure;
    }
    return {};
}
