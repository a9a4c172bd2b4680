// The lab directory and every file in it: the one place the lab opens, reads, writes, lists
// and removes its files, and takes its lock.
//
// A lab is a directory of the user who runs the lab, that nobody else may write. Its
// LabDirectory, which its caller owns (a run's session, qusklab), opens it once and keeps its
// descriptor; every file is then opened relative to that descriptor, never through a symbolic
// link, and only as what it must be: a regular file, or a directory for disks/ and a
// controller's store. A file or directory of the lab that is another user's, or that group or
// others may write, is refused with a message that says why and what to do.
//
// Names are relative to the lab: "lab.conf", "disks/1-0-0-0.img" (one directory level at
// most). Messages name files as DIR/NAME, DIR as the user gave it.
#pragma once

#include "bytes.h"
#include "lab_error.h"
#include "lab_file.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// DIR/NAME, joined with one slash.
std::string lab_file(const std::string& dir, const std::string& name);

// The lock's file: every run holds it (flock, LockFileEx) from its first open to its end.
constexpr const char* LAB_LOCK = "lock";

// How LabDirectory::open_file opens a file.
enum class LabOpen {
    read,   // an existing file, for reading
    update, // for reading and writing; made (empty, mode 0644) when missing
    modify, // an existing file, for reading and writing; never made
    append, // for appending; made when missing
};

class LabDirectory {
  public:
    // Opens the lab directory DIR. With `create`, each missing directory of the path is made
    // first (mode 0755). The way to it follows a symbolic link only when the link is the
    // user's own or root's; DIR itself must be a directory owned by the user that group and
    // others cannot write. Fails with ENOENT (and "cannot open the directory DIR: ...") when
    // it is not there.
    LabError open(const std::string& dir, bool create);
    bool is_open() const { return fd_.is_open(); }
    // The open directory itself (qusklab serve binds its socket through it).
    const LabFile& file() const { return fd_; }

    // DIR as the caller gave it, and DIR/NAME for messages.
    const std::string& name() const { return name_; }
    std::string path(const std::string& file) const { return lab_file(name_, file); }

    // Whether the lab has an entry NAME (of any kind; a link is not followed).
    bool exists(const std::string& file) const;
    // Whether NAME (not followed) is the file `open`.
    bool same_file(const std::string& file, const LabFile& open) const;

    // Opens the regular file NAME. A FIFO, a device, a link or a directory in its place is
    // refused before it is opened; so is a file of another user or one that group or others
    // can write. `durable`: every write reaches stable storage before it returns (O_DSYNC).
    // A directory of the name (disks/) is made when the file may be made and it is missing.
    LabError open_file(const std::string& file, LabOpen how, bool durable, LabFile* out) const;

    // Reads at most `limit` bytes of the regular file NAME into `bytes`; `*more` tells whether
    // it holds more. Fails with ENOENT when it is not there ("cannot read DIR/NAME: ...").
    LabError read_file(const std::string& file, size_t limit, std::vector<uint8_t>* bytes,
                       bool* more) const;

    // Writes the file NAME whole: into NAME.new (made with O_EXCL; a NAME.new left by a run
    // that was killed is removed first), renamed over NAME, so that a reader finds the old
    // file or the new one, never a part. With `sync`, the file and then its directory are put
    // on stable storage before this returns.
    LabError write_file(const std::string& file, Bytes bytes, bool sync) const;

    // Removes NAME (of any kind but a directory); a missing one is no failure.
    LabError remove_file(const std::string& file) const;
    // Renames FROM over TO (the trace's rotation).
    LabError rename_file(const std::string& from, const std::string& to) const;

    // Makes the directory SUB of the lab (mode 0755) when it is missing, and checks it.
    LabError make_directory(const std::string& sub) const;
    // Removes the directory SUB when it is empty; nothing happens otherwise.
    void remove_directory(const std::string& sub) const;
    // The names in the directory SUB ("." and ".." left out); none when it is missing.
    LabError list_directory(const std::string& sub, std::vector<std::string>* names) const;

    // Takes the exclusive lock on DIR/lock, held until this directory is closed or unlock.
    // With `wait`, waits for another process's run to end; without, `*busy` tells that
    // another process holds it (the caller says so, then waits).
    LabError lock(bool wait, bool* busy = nullptr);
    // What the caller says before it waits for the lock.
    std::string lock_waiting_notice() const;
    // Gives the lock back (qusklab, before it writes a long output).
    void unlock();

  private:
    std::string name_;
    LabFile fd_;
    std::vector<LabFile> way_; // Windows: the directories on the way to it, held as long as fd_
    LabFile lock_;             // DIR/lock, once opened
    bool locked_ = false;
};
