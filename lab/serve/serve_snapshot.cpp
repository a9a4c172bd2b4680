// The serve's mark and snapshot in the lab: flock on DIR/serving, and the snapshot's text, its
// first line "trace INODE SIZE INODE SIZE" (trace.1, then trace; 0 0 for one that is missing),
// then what qusklab show prints after its "Lab DIR" line.
#include "serve/serve_snapshot.h"

#include "lab_show.h"
#include "lab_text.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The trace's two files, oldest first.
constexpr const char* TRACE_FILES[] = {LAB_TRACE_OLD, LAB_TRACE};

struct PartMark {
    uint64_t inode = 0, size = 0;
};

PartMark part_mark(const LabDirectory& dir, const char* name) {
    LabFile file;
    struct stat st;
    if (!dir.exists(name) || dir.open_file(name, LabOpen::read, false, &file) ||
        fstat(lab_descriptor(file), &st) != 0)
        return {};
    return {uint64_t(st.st_ino), uint64_t(st.st_size)};
}

// The snapshot's first line, read as it was written.
bool parse_trace_line(const std::string& line, PartMark* marks) {
    unsigned long long n[4];
    char end = 0;
    if (std::sscanf(line.c_str(), "trace %llu %llu %llu %llu%c", &n[0], &n[1], &n[2], &n[3],
                    &end) != 4)
        return false;
    marks[0] = {n[0], n[1]};
    marks[1] = {n[2], n[3]};
    return true;
}

} // namespace

LabError take_serve_mark(const LabDirectory& dir, ServeMark* mark) {
    if (LabError failure = dir.open_file(SERVE_MARK, LabOpen::update, false, &mark->file))
        return failure;
    if (flock(lab_descriptor(mark->file), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        mark->file.close();
        if (error == EWOULDBLOCK)
            return lab_failure(EBUSY, "qusklab: " + escaped_text(dir.name()) +
                                          " is served by another qusklab serve (it holds " +
                                          escaped_text(dir.path(SERVE_MARK)) + ")");
        return lab_failure(error, "qusklab: cannot lock " + escaped_text(dir.path(SERVE_MARK)) +
                                      ": " + std::strerror(error));
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    if (!set_lab_file_size(mark->file, 0) ||
        !write_at(mark->file, reinterpret_cast<const uint8_t*>(pid.data()), pid.size(), 0)) {
        const int error = errno;
        mark->file.close();
        return lab_failure(error, "qusklab: cannot write " + escaped_text(dir.path(SERVE_MARK)) +
                                      ": " + std::strerror(error));
    }
    return {};
}

void drop_serve_mark(const LabDirectory& dir, ServeMark& mark) {
    if (!mark.file.is_open()) return;
    (void)dir.remove_file(SERVE_SNAPSHOT);
    (void)dir.remove_file(SERVE_MARK);
    mark.file.close();
}

bool lab_served(const LabDirectory& dir) {
    if (!dir.exists(SERVE_MARK)) return false;
    LabFile file;
    if (dir.open_file(SERVE_MARK, LabOpen::read, false, &file)) return false;
    if (flock(lab_descriptor(file), LOCK_SH | LOCK_NB) == 0) return false;
    return errno == EWOULDBLOCK;
}

LabError write_serve_snapshot(LabSession& session) {
    session.flush_trace();
    const LabRun* run = session.run();
    if (run == nullptr) return lab_failure(EINVAL, "qusk lab: the lab is not open");
    const LabDirectory& dir = run->dir;
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    if (out == nullptr)
        return lab_failure(errno, std::string("qusklab: cannot make the lab's snapshot: ") +
                                      std::strerror(errno));
    PartMark marks[2];
    for (size_t i = 0; i < 2; ++i) marks[i] = part_mark(dir, TRACE_FILES[i]);
    std::fprintf(out, "trace %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 "\n", marks[0].inode,
                 marks[0].size, marks[1].inode, marks[1].size);
    // What the store and the state files have to say is said where the lab is read by a
    // command; the snapshot leaves it out.
    LabNotes notes;
    const LabError printed = print_lab_state(dir, out, notes);
    const bool written = std::fclose(out) == 0;
    const std::string snapshot(text != nullptr ? text : "", size);
    std::free(text);
    if (printed) return printed;
    if (!written)
        return lab_failure(ENOMEM, "qusklab: cannot make the lab's snapshot: out of memory");
    return write_lab_text(dir, SERVE_SNAPSHOT, snapshot, false);
}

LabError read_serve_snapshot(const LabDirectory& dir, std::string* state, TraceSnapshot* trace) {
    std::string text;
    if (LabError failure = read_lab_text(dir, SERVE_SNAPSHOT, &text)) return failure;
    const size_t end = text.find('\n');
    PartMark marks[2];
    if (end == std::string::npos || !parse_trace_line(text.substr(0, end), marks))
        return lab_failure(EINVAL, "qusklab: " + escaped_text(dir.path(SERVE_SNAPSHOT)) +
                                       " is not a snapshot qusklab serve wrote");
    *state = text.substr(end + 1);
    trace->parts.clear();
    // Each part as it stood, in whichever of the files holds it now (a rotation renames
    // trace to trace.1); one gone since is left out.
    for (const PartMark& m : marks) {
        if (m.size == 0) continue;
        for (const char* name : TRACE_FILES) {
            TraceSnapshot::Part part;
            struct stat st;
            if (!dir.exists(name) || dir.open_file(name, LabOpen::read, false, &part.file) ||
                fstat(lab_descriptor(part.file), &st) != 0 || uint64_t(st.st_ino) != m.inode)
                continue;
            part.size = std::min<uint64_t>(m.size, uint64_t(st.st_size));
            part.path = dir.path(name);
            trace->parts.push_back(std::move(part));
            break;
        }
    }
    return {};
}
