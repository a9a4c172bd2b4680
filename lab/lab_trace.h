// The trace of the requests the lab's devices received: a run's lines, kept in memory and
// written to DIR/trace in blocks, rotated at its limit; and qusklab's view of it (printing,
// emptying, turning it on and off).
#pragma once

#include "lab_description.h"
#include "lab_directory.h"
#include "lab_error.h"
#include "scsi_records.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

constexpr const char* LAB_TRACE = "trace";
constexpr const char* LAB_TRACE_OLD = "trace.1";   // the trace's part before the last rotation
constexpr const char* LAB_TRACE_OFF = "trace.off"; // present: tracing is off

// The trace's rotation: when DIR/trace would grow past this size, it becomes DIR/trace.1
// (replacing the one before) and a new DIR/trace begins; the lab keeps at most twice this.
constexpr uint64_t LAB_TRACE_LIMIT = 16 * 1024 * 1024;

// A run's trace. Lines are kept in memory and written a block at a time, and what is left at
// the run's end: tracing costs no system call per request. A problem with the file is a note
// (the run goes on without a trace).
struct LabTrace {
    bool started = false; // the setting has been read (at the run's first request)
    bool tracing = false;
    LabFile file;        // DIR/trace, opened for appending
    std::string pending; // lines not written yet
};

// At the run's first request: whether it traces (no DIR/trace.off), and DIR/trace opened.
void start_trace(LabTrace& trace, const LabDirectory& dir, LabNotes& notes);
// The line of one request that went to `address`: the record as it came, and the call's
// error number (`failed`) or the answer's status and the bytes moved.
void trace_request(LabTrace& trace, const LabDirectory& dir, const DeviceAddress& address,
                   const ScsiPassThroughDirect& record, int failed, uint8_t status, uint32_t moved,
                   LabNotes& notes);
// Writes the lines still held in memory.
void flush_trace(LabTrace& trace, const LabDirectory& dir, LabNotes& notes);

// The setting: on unless DIR/trace.off is there.
bool lab_tracing(const LabDirectory& dir);
LabError set_lab_tracing(const LabDirectory& dir, bool on);
// Empties the trace (removes DIR/trace and DIR/trace.1).
LabError clear_lab_trace(const LabDirectory& dir);

// The trace as it is now: its files, oldest first (trace.1, trace), each open and with the
// bytes it held, so that it can be written out after the lock is given back: what a run
// appends after that is left out, and a rotation or a removal leaves an open file as it is.
struct TraceSnapshot {
    struct Part {
        LabFile file;
        uint64_t size = 0;
        std::string path;
    };
    std::vector<Part> parts;
};
LabError open_lab_trace(const LabDirectory& dir, TraceSnapshot* trace);
// Writes the trace's bytes to `out`, a block at a time.
LabError write_lab_trace(TraceSnapshot& trace, FILE* out);
