// qusklab show's text, from the lab's files: what qusklab prints, and what a serve puts in
// its snapshot of the lab it holds.
#pragma once

#include "lab_directory.h"
#include "lab_error.h"

#include <cstdio>

// "Lab DIR" (DIR as `directory` was given), then print_lab_state.
LabError print_lab(const LabDirectory& directory, FILE* out, LabNotes& notes);
// The adapters and their devices, each RAID controller's model with its rebuild and check,
// the pending faults, the trace's setting and the writes' durability. A file that cannot be
// read fails it; what the controller's store had to say and a refused rebuild or check file
// (then left out) are `notes`.
LabError print_lab_state(const LabDirectory& directory, FILE* out, LabNotes& notes);
