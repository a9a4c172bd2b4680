// The trace: a run's lines and their file, and what qusklab does with it.
#include "lab_trace.h"

#include "pass_through.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace {

constexpr size_t TRACE_BLOCK_SIZE = 64 * 1024; // trace lines written at a time
constexpr size_t TRACE_COPY_BLOCK = 64 * 1024; // qusklab trace writes the trace in blocks

constexpr const char* TRACE_OFF_TEXT = "# Tracing is off: qusklab trace on removes this file.\n";
constexpr const char* UNTRACED = " (the run goes on without a trace)";

// The run goes on untraced, after saying why.
void stop(LabTrace& trace, const std::string& why, LabNotes& notes) {
    notes.add(why + UNTRACED);
    trace.tracing = false;
}

// Opens DIR/trace for appending; false after a note (the run then goes untraced).
bool open_trace(LabTrace& trace, const LabDirectory& dir, LabNotes& notes) {
    if (LabError failure = dir.open_file(LAB_TRACE, LabOpen::append, false, &trace.file)) {
        stop(trace, failure.message, notes);
        return false;
    }
    return true;
}

// Before a block of `bytes` is appended to the trace: the descriptor still names DIR/trace
// (another run of the process may have rotated or removed it), and when the block would take
// it past LAB_TRACE_LIMIT, DIR/trace becomes DIR/trace.1 and a new one begins. False after a
// note, the run then going untraced.
bool trace_room(LabTrace& trace, const LabDirectory& dir, size_t bytes, LabNotes& notes) {
    if (trace.file.is_open() && !dir.same_file(LAB_TRACE, trace.file)) trace.file.close();
    if (!trace.file.is_open() && !open_trace(trace, dir, notes)) return false;
    uint64_t size = 0;
    if (!lab_file_size(trace.file, &size)) {
        const int error = errno;
        stop(trace, lab_system_failure(error, "write", dir.path(LAB_TRACE)).message, notes);
        return false;
    }
    if (size == 0 || size + bytes <= LAB_TRACE_LIMIT) return true;
    trace.file.close();
    if (LabError failure = dir.rename_file(LAB_TRACE, LAB_TRACE_OLD)) {
        stop(trace, failure.message, notes);
        return false;
    }
    return open_trace(trace, dir, notes);
}

// The output cannot be written (qusklab trace into a full disk, a closed pipe).
LabError output_failure() {
    const int error = errno;
    return lab_failure(error != 0 ? error : EIO,
                       lab_format("qusk lab: cannot write the trace: %s", std::strerror(error)));
}

} // namespace

void start_trace(LabTrace& trace, const LabDirectory& dir, LabNotes& notes) {
    trace.started = true;
    trace.tracing = lab_tracing(dir);
    if (trace.tracing) open_trace(trace, dir, notes);
}

void trace_request(LabTrace& trace, const LabDirectory& dir, const DeviceAddress& a,
                   const ScsiPassThroughDirect& r, int failed, uint8_t status, uint32_t moved,
                   LabNotes& notes) {
    if (!trace.tracing) return;
    std::string& t = trace.pending;
    char number[16];
    auto put = [&](uint64_t v) {
        const auto end = std::to_chars(number, number + sizeof number, v).ptr;
        t.append(number, end);
    };
    auto put_hex = [&](unsigned v) {
        constexpr char digits[] = "0123456789abcdef";
        t += digits[v >> 4 & 0xf];
        t += digits[v & 0xf];
    };
    t += "dev=";
    put(a.adapter);
    t += ':';
    put(a.bus);
    t += ':';
    put(a.target);
    t += ':';
    put(a.lun);
    const DataDirection direction = pass_through_direction(r);
    t += direction == DataDirection::none ? " dir=none"
         : direction == DataDirection::in ? " dir=in"
                                          : " dir=out";
    t += " len=";
    put(r.DataTransferLength);
    t += " moved=";
    put(failed != 0 ? 0u : moved);
    t += " status=";
    if (failed != 0) {
        t += "failed errno=";
        put(unsigned(failed));
    } else {
        put_hex(status);
    }
    t += " cdb=";
    for (size_t i = 0; i < r.CdbLength; ++i) {
        if (i > 0) t += ' ';
        put_hex(r.Cdb[i]);
    }
    t += '\n';
    if (t.size() >= TRACE_BLOCK_SIZE) flush_trace(trace, dir, notes);
}

void flush_trace(LabTrace& trace, const LabDirectory& dir, LabNotes& notes) {
    std::string& pending = trace.pending;
    if (pending.empty()) return;
    if (trace.tracing && trace_room(trace, dir, pending.size(), notes)) {
        if (!append_to(trace.file, reinterpret_cast<const uint8_t*>(pending.data()),
                       pending.size())) {
            const int error = errno;
            stop(trace, lab_system_failure(error, "write", dir.path(LAB_TRACE)).message, notes);
            trace.file.close();
        }
    }
    pending.clear();
}

bool lab_tracing(const LabDirectory& dir) {
    return !dir.exists(LAB_TRACE_OFF);
}

LabError set_lab_tracing(const LabDirectory& dir, bool on) {
    if (!on)
        return dir.write_file(
            LAB_TRACE_OFF,
            Bytes(reinterpret_cast<const uint8_t*>(TRACE_OFF_TEXT), std::strlen(TRACE_OFF_TEXT)),
            true);
    return dir.remove_file(LAB_TRACE_OFF);
}

LabError clear_lab_trace(const LabDirectory& dir) {
    if (LabError failure = dir.remove_file(LAB_TRACE)) return failure;
    return dir.remove_file(LAB_TRACE_OLD);
}

LabError open_lab_trace(const LabDirectory& dir, TraceSnapshot* trace) {
    trace->parts.clear();
    for (const char* name : {LAB_TRACE_OLD, LAB_TRACE}) {
        TraceSnapshot::Part part;
        part.path = dir.path(name);
        if (LabError failure = dir.open_file(name, LabOpen::read, false, &part.file)) {
            if (failure.error == ENOENT) continue;
            return failure;
        }
        if (!lab_file_size(part.file, &part.size)) {
            const int error = errno;
            return lab_system_failure(error, "read", part.path);
        }
        trace->parts.push_back(std::move(part));
    }
    return {};
}

LabError write_lab_trace(TraceSnapshot& trace, FILE* out) {
    std::vector<uint8_t> block(TRACE_COPY_BLOCK);
    for (TraceSnapshot::Part& part : trace.parts) {
        uint64_t done = 0;
        while (done < part.size) {
            const size_t want = size_t(std::min<uint64_t>(block.size(), part.size - done));
            size_t n = 0;
            if (!read_some_at(part.file, block.data(), want, done, &n)) {
                const int error = errno;
                return lab_system_failure(error, "read", part.path);
            }
            if (n == 0) break; // shorter than it was: removed by nothing but the lab
            if (std::fwrite(block.data(), 1, n, out) != n) return output_failure();
            done += uint64_t(n);
        }
        part.file.close();
    }
    if (std::fflush(out) != 0) return output_failure();
    return {};
}
