// The lab as a whole in its directory: what a run reads at its start (the default lab made
// when there is none), and every file of its own that qusklab reset removes.
#pragma once

#include "lab_description.h"
#include "lab_directory.h"
#include "lab_error.h"
#include "lab_faults.h"

#include <vector>

// After the directory is open and locked: writes the default lab when DIR holds none, then
// reads the description and the faults.
LabError read_lab(const LabDirectory& dir, Lab* lab, std::vector<Fault>* faults);

// Removes the lab's own files: lab.conf, faults, the trace, trace.1 and trace.off (and their
// NAME.new), the backing files and buffers in disks/ (and disks/ itself when nothing else is
// in it). The controllers' files are theirs (remove_controller_files).
LabError remove_lab_files(const LabDirectory& dir);
