// qusklab show's text: the adapters, the devices with the names they answer to, each RAID
// controller's configuration and long operations, the pending faults and the trace's setting,
// as the lab's files hold them.
#include "lab_show.h"

#include "controller/check.h"
#include "controller/drive_data.h"
#include "controller/model_text.h"
#include "controller/rebuild.h"
#include "controller/store.h"
#include "device_text.h"
#include "lab_faults.h"
#include "lab_text.h"
#include "lab_trace.h"

#include <string>
#include <vector>

namespace {

const char* device_kind(const Device& d) {
    switch (d.type) {
    case DeviceType::disk:
        return "disk";
    case DeviceType::tape:
        return "tape";
    case DeviceType::sysdrive:
        return "system drive";
    }
    return "";
}

void show_device(FILE* out, const Device& d) {
    std::fprintf(out, "  Bus %u target %u LUN %u (qusk port %u%x%x%x): %s", d.bus, d.target, d.lun,
                 d.adapter, d.bus, d.target, d.lun, device_kind(d));
    if (d.type == DeviceType::sysdrive) std::fprintf(out, " %u", d.drive);
    std::fprintf(out, ", %s\n", d.claimed ? "claimed" : "not claimed");
    std::fprintf(out, "    vendor \"%s\", product \"%s\", revision \"%s\"\n",
                 device_text(d.vendor).c_str(), device_text(d.product).c_str(),
                 device_text(d.revision).c_str());
    if (d.type == DeviceType::disk)
        std::fprintf(out, "    %llu blocks of %u bytes (%llu MB)\n",
                     static_cast<unsigned long long>(d.blocks), LAB_BLOCK_SIZE,
                     static_cast<unsigned long long>(d.blocks >> 11));
    if (d.type == DeviceType::sysdrive)
        std::fprintf(out, "    its data and size: the controller's drive %u (below)\n", d.drive);
    const std::vector<std::string> names = device_names(d);
    if (names.empty()) {
        std::fprintf(out, "    names: none (not claimed; qusk reaches it through \\\\.\\SCSI%u:)\n",
                     d.adapter);
        return;
    }
    std::fprintf(out, "    names:");
    for (size_t i = 0; i < names.size(); ++i)
        std::fprintf(out, "%s%s", i == 0 ? " " : "  ", names[i].c_str());
    std::fprintf(out, "\n");
}

void show_error(FILE* out, int error) {
    if (const char* name = error_name(error))
        std::fprintf(out, "%s (%d)", name, error);
    else
        std::fprintf(out, "error %d", error);
}

void show_device_fault(FILE* out, const Fault& f) {
    std::fprintf(out, "  device %s: ", fault_address(f).c_str());
    switch (f.device) {
    case Fault::DeviceFault::ua:
        if (f.ili)
            std::fprintf(out, "unit attention with ILI (sense byte 2 26h, 29h/00h)");
        else
            std::fprintf(out, "unit attention (sense key 6, 29h/00h)");
        break;
    case Fault::DeviceFault::busy:
        std::fprintf(out, "BUSY");
        break;
    case Fault::DeviceFault::check:
        std::fprintf(out, "CHECK CONDITION with sense %s", format_sense_bytes(f.sense).c_str());
        break;
    case Fault::DeviceFault::medium:
        std::fprintf(out, "MEDIUM ERROR for reads and writes of LBAs %u to %u", unsigned(f.first),
                     unsigned(f.last));
        break;
    case Fault::DeviceFault::nosense:
        std::fprintf(out, "no sense bytes with a CHECK CONDITION");
        break;
    case Fault::DeviceFault::short_data:
        std::fprintf(out, "moves at most %u bytes", unsigned(f.bytes));
        break;
    case Fault::DeviceFault::fail:
        std::fprintf(out, "pass-through fails with ");
        show_error(out, f.error);
        break;
    case Fault::DeviceFault::delay:
        std::fprintf(out, "answers after %u ms", unsigned(f.delay_ms));
        break;
    }
}

void show_fault(FILE* out, const Fault& f) {
    if (f.kind == Fault::Kind::device) {
        show_device_fault(out, f);
    } else {
        if (f.kind == Fault::Kind::open)
            std::fprintf(out, "  open of %s fails with ", f.path.c_str());
        else
            std::fprintf(out, "  %s query fails with ", fault_query_name(f.query));
        show_error(out, f.error);
    }
    if (f.count == 0)
        std::fprintf(out, ", until cleared\n");
    else if (f.count == 1)
        std::fprintf(out, ", once more\n");
    else
        std::fprintf(out, ", %u more times\n", f.count);
}

// The RAID controller's model, as its store keeps it, and the rebuild in progress.
LabError show_controller(FILE* out, const LabDirectory& lab, const Adapter& a, LabNotes& notes) {
    ControllerModel model;
    const LabError failure =
        load_controller_model(lab, a.number, a.channels, a.targets, &model, notes);
    if (failure) return failure;
    std::fprintf(out, "\nController of adapter %u\n", a.number);
    print_controller_model(out, model);
    // A state file that is refused is said; the next command to the controller starts its
    // operation again.
    Rebuild r;
    const LabDone rebuild = controller_rebuild(lab, a.number, model, &r);
    if (rebuild.done)
        std::fprintf(out, "  rebuild: device %x:%x, %llu of %llu blocks rebuilt\n", r.channel,
                     r.target, static_cast<unsigned long long>(r.done),
                     static_cast<unsigned long long>(rebuild_total(model, r.channel, r.target)));
    else if (rebuild.failure)
        notes.add(rebuild.failure.message);
    Check c;
    const LabDone check = controller_check(lab, a.number, model, &c);
    if (check.done)
        std::fprintf(out,
                     "  consistency check: system drive %u, %llu blocks checked%s, %u "
                     "inconsistent stripes found, %u fixed\n",
                     c.drive, static_cast<unsigned long long>(c.done),
                     c.running ? " (running)" : "", c.found, c.fixed);
    else if (check.failure)
        notes.add(check.failure.message);
    return {};
}

// The lab's text, after "Lab DIR" when `named`: nothing is printed when the description or
// the faults cannot be read.
LabError print_lab_text(const LabDirectory& directory, bool named, FILE* out, LabNotes& notes) {
    Lab lab;
    std::vector<Fault> faults;
    if (LabError failure = read_lab_description(directory, &lab)) return failure;
    if (LabError failure = read_lab_faults(directory, &faults)) return failure;
    if (named) std::fprintf(out, "Lab %s\n", escaped_text(directory.name()).c_str());
    if (lab.adapters.empty()) std::fprintf(out, "\nNo adapters\n");
    for (const Adapter& a : lab.adapters) {
        std::fprintf(out, "\nAdapter %u  %s  ", a.number, adapter_name(a).c_str());
        if (a.kind == AdapterKind::raid)
            std::fprintf(out, "RAID controller, %u channels of %u targets\n", a.channels,
                         a.targets);
        else
            std::fprintf(out, "SCSI adapter\n");
        if (a.devices.empty()) std::fprintf(out, "  no devices\n");
        for (const Device& d : a.devices) show_device(out, d);
    }
    for (const Adapter& a : lab.adapters)
        if (a.kind == AdapterKind::raid)
            if (LabError failure = show_controller(out, directory, a, notes)) return failure;
    if (faults.empty()) {
        std::fprintf(out, "\nFaults: none\n");
    } else {
        std::fprintf(out, "\nFaults\n");
        for (const Fault& f : faults) show_fault(out, f);
    }
    std::fprintf(out, "\nTracing: %s\n", lab_tracing(directory) ? "on" : "off");
    if (lab.durable)
        std::fprintf(out, "Writes: durable (each reaches stable storage before its command "
                          "completes)\n");
    return {};
}

} // namespace

LabError print_lab(const LabDirectory& directory, FILE* out, LabNotes& notes) {
    return print_lab_text(directory, true, out, notes);
}

LabError print_lab_state(const LabDirectory& directory, FILE* out, LabNotes& notes) {
    return print_lab_text(directory, false, out, notes);
}
