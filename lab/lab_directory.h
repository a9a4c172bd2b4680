// The lab directory and every file in it: the one place the lab opens, reads, writes, lists
// and removes its files, and takes its lock.
//
// A lab is a directory of the user who runs the lab, that nobody else may write. A process
// opens it once (the first time it names it) and keeps its descriptor; every file is then
// opened relative to that descriptor, never through a symbolic link, and only as what it
// must be: a regular file, or a directory for disks/ and a controller's store. A file or
// directory of the lab that is another user's, or that group or others may write, is
// refused with a message that says why and what to do.
//
// Names are relative to the lab: "lab.conf", "disks/1-0-0-0.img" (one directory level at
// most). Messages name files as DIR/NAME, DIR as the user gave it.
#pragma once

#include "bytes.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// Why a lab operation failed: the error number the device layer reports, and the message
// (no line end) for standard error.
struct LabError {
    int error = 0;
    std::string message;
};

// A descriptor the lab opened; closed with the record that holds it.
struct LabFile {
    int fd = -1;

    LabFile() = default;
    LabFile(LabFile&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    LabFile& operator=(LabFile&& other) noexcept;
    LabFile(const LabFile&) = delete;
    LabFile& operator=(const LabFile&) = delete;
    ~LabFile() { close(); }
    void close();
};

// DIR/NAME, joined with one slash.
std::string lab_file(const std::string& dir, const std::string& name);

// The lock's file: every run holds it (flock) from its first open to its end.
constexpr const char* LAB_LOCK = "lock";

// The most the lab reads of a text file of its own (lab.conf, faults).
constexpr size_t LAB_TEXT_LIMIT = 1024 * 1024;

// Opens the lab directory DIR for the process, once: later calls with the same name find it
// open. With `create`, each missing directory of the path is made first (mode 0755). The way
// to it follows a symbolic link only when the link is the user's own or root's; DIR itself
// must be a directory owned by the user that group and others cannot write. Fails with
// ENOENT (and "cannot open the directory DIR: ...") when it is not there.
bool lab_directory(const std::string& dir, bool create, LabError* failure);

// Whether the lab has an entry NAME (of any kind; a link is not followed). False too when the
// directory cannot be opened.
bool lab_file_exists(const std::string& dir, const std::string& name);

// Whether NAME (not followed) is the file open on `fd`.
bool lab_same_file(const std::string& dir, const std::string& name, int fd);

// How lab_open_file opens a file.
enum class LabOpen {
    read,   // an existing file, for reading
    update, // for reading and writing; made (empty, mode 0644) when missing
    append, // for appending; made when missing
};

// Opens the regular file NAME of the lab. A FIFO, a device, a link or a directory in its place
// is refused before it is opened; so is a file of another user or one that group or others
// can write. `durable`: every write reaches stable storage before it returns (O_DSYNC).
// A directory of the name (disks/) is made when the file may be made and it is missing.
bool lab_open_file(const std::string& dir, const std::string& name, LabOpen how, bool durable,
                   LabFile* file, LabError* failure);

// Reads at most `limit` bytes of the regular file NAME into `bytes`; `*more` tells whether
// it holds more. Fails with ENOENT when it is not there ("cannot read DIR/NAME: ...").
bool lab_read_file(const std::string& dir, const std::string& name, size_t limit,
                   std::vector<uint8_t>* bytes, bool* more, LabError* failure);

// Writes the file NAME whole: into NAME.new (made with O_EXCL; a NAME.new left by a run that
// was killed is removed first), renamed over NAME, so that a reader finds the old file or
// the new one, never a part. With `sync`, the file and then its directory are put on stable
// storage before this returns.
bool lab_write_file(const std::string& dir, const std::string& name, Bytes bytes, bool sync,
                    LabError* failure);

// Removes NAME (of any kind but a directory); a missing one is no failure.
bool lab_remove_file(const std::string& dir, const std::string& name, LabError* failure);

// Renames FROM over TO (the trace's rotation).
bool lab_rename_file(const std::string& dir, const std::string& from, const std::string& to,
                     LabError* failure);

// Makes the directory SUB of the lab (mode 0755) when it is missing, and checks it.
bool lab_make_directory(const std::string& dir, const std::string& sub, LabError* failure);
// Removes the directory SUB when it is empty; nothing happens otherwise.
void lab_remove_directory(const std::string& dir, const std::string& sub);
// The names in the directory SUB ("." and ".." left out); none when it is missing.
bool lab_list_directory(const std::string& dir, const std::string& sub,
                        std::vector<std::string>* names, LabError* failure);

// Takes the process's exclusive lock on DIR/lock, waiting for another process's run to end
// (with a notice on `notice`), and holds it until the process ends or lab_unlock.
bool lab_lock(const std::string& dir, FILE* notice, LabError* failure);
// Gives the lock back (qusklab, before it writes a long output).
void lab_unlock(const std::string& dir);
