// What a serve keeps in the lab it holds, for the qusklab commands of other terminals: its
// mark (DIR/serving, locked for as long as it runs) and its snapshot of the lab
// (DIR/serving.snapshot: what qusklab show prints and where the trace stood), which show and
// trace read in place of waiting for the lab's lock.
#pragma once

#include "lab_directory.h"
#include "lab_error.h"
#include "lab_session.h"
#include "lab_trace.h"

#include <string>

constexpr const char* SERVE_MARK = "serving";
constexpr const char* SERVE_SNAPSHOT = "serving.snapshot";

// DIR/serving, made and locked (flock) by the serve, holding its process id; the lock goes
// with the process, so a serve that was killed leaves a mark nobody holds.
struct ServeMark {
    LabFile file;
};
// Takes the mark of the lab `dir`: fails with EBUSY when another process holds it.
LabError take_serve_mark(const LabDirectory& dir, ServeMark* mark);
// Removes the snapshot and the mark, and gives the mark up.
void drop_serve_mark(const LabDirectory& dir, ServeMark& mark);
// Whether a running serve holds the lab's mark.
bool lab_served(const LabDirectory& dir);

// Writes the snapshot of the session's lab whole (as the lab writes its text files: a temporary
// file renamed over it): the trace's lines held in memory written first, then the trace's files and
// sizes, then print_lab_state's text. The caller holds what serialises the session's requests.
LabError write_serve_snapshot(LabSession& session);

// The snapshot a serve wrote: print_lab_state's text, and the trace's files as they were
// then (their bytes up to the sizes they had, the file a rotation since renamed found by its
// identity). Fails with ENOENT when there is none.
LabError read_serve_snapshot(const LabDirectory& dir, std::string* state, TraceSnapshot* trace);
