// The lab's files as a whole: a run's first reading, and what reset removes.
#include "lab_files.h"

#include "lab_devices.h"
#include "lab_trace.h"

#include <string>

LabError read_lab(const LabDirectory& dir, Lab* lab, std::vector<Fault>* faults) {
    if (!lab_exists(dir))
        if (LabError failure = write_default_lab(dir)) return failure;
    if (LabError failure = read_lab_description(dir, lab)) return failure;
    return read_lab_faults(dir, faults);
}

LabError remove_lab_files(const LabDirectory& dir) {
    // Every file the lab writes in its directory, the lock and disks/ excepted. The lock
    // stays, so a run waiting on it keeps waiting on the same file.
    const std::string own[] = {LAB_CONF,
                               LAB_FAULTS,
                               LAB_TRACE,
                               LAB_TRACE_OLD,
                               LAB_TRACE_OFF,
                               std::string(LAB_CONF) + ".new",
                               std::string(LAB_FAULTS) + ".new",
                               std::string(LAB_TRACE_OFF) + ".new"};
    for (const std::string& name : own)
        if (LabError failure = dir.remove_file(name)) return failure;
    if (LabError failure = remove_disk_files(dir)) return failure;
    dir.remove_directory(LAB_DISKS); // only when nothing else is left in it
    return {};
}
