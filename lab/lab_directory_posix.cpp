// The lab directory on a POSIX system (lab_directory.h): its descriptor, the files in it opened
// as what they must be (openat relative to it, O_NOFOLLOW, fstat), their bounded reads and
// all-or-nothing writes (renameat), disks/ and the store directories, and the lock (flock).
#include "lab_directory.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each file operation starts from the descriptor that LabDirectory::open got by walking the path
// one component at a time. place_of turns a name into a directory descriptor and a base name,
// opening and checking the subdirectory if there is one. The *at calls then work from that pair,
// so a later change to the path that led to the lab does not redirect them. Opening a regular file
// checks it by name and again by descriptor, and the two must be the same inode. A LabDirectory
// must be opened first: with a negative descriptor, operations fail with EBADF, answer false or do
// nothing. The lock has its own descriptor, kept apart from the directory's.
constexpr mode_t DIRECTORY_MODE = 0755;
constexpr mode_t FILE_MODE = 0644;
constexpr int MAX_LINKS = 8;                // links followed on the way to the lab directory
constexpr size_t READ_BLOCK = 64 * 1024;    // a bounded read goes in blocks of this size
constexpr const char* TEMP_ENDING = ".new"; // NAME.new while NAME is written

// Callers that stat by name pass AT_SYMLINK_NOFOLLOW, so a link shows up here as a link and not as
// what it points to.
const char* kind_name(mode_t mode) {
    if (S_ISLNK(mode)) return "symbolic link";
    if (S_ISDIR(mode)) return "directory";
    if (S_ISFIFO(mode)) return "FIFO";
    if (S_ISCHR(mode)) return "character device";
    if (S_ISBLK(mode)) return "block device";
    if (S_ISSOCK(mode)) return "socket";
    if (S_ISREG(mode)) return "regular file";
    return "special file";
}

// The user's own, and writable by nobody else.
LabError owned_and_private(const struct stat& st, const std::string& path) {
    // The effective user is what the system gives to files this process makes, so files the lab
    // made itself pass this test. Root gets no exception here, unlike for links in walk: a
    // directory of user 0 is refused when the effective user is 1000.
    const unsigned me = geteuid();
    if (st.st_uid != me)
        return lab_failure(EACCES,
                           lab_format("qusk lab: %s is owned by user %u, not by you (user %u): a "
                                      "lab must be its user's own (chown %u %s, or use a lab of "
                                      "your own)",
                                      path.c_str(), unsigned(st.st_uid), me, me, path.c_str()));
    // Either write bit is enough to refuse: mode 0775 leaves 0020 after the mask and fails, while
    // 0755 and 0644 leave 0 and pass. Read and execute bits do not matter.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return lab_failure(EACCES, lab_format("qusk lab: %s is writable by others: a lab must be "
                                              "writable by its owner only (chmod go-w %s)",
                                              path.c_str(), path.c_str()));
    return {};
}

// The kind is tested before the owner, so that a directory or FIFO in the file's place is reported
// as such, whoever owns it.
LabError regular_and_private(const struct stat& st, const std::string& path) {
    if (!S_ISREG(st.st_mode))
        return lab_failure(EINVAL, lab_format("qusk lab: %s is a %s, not a regular file (remove "
                                              "it: the lab keeps only regular files of its own "
                                              "there)",
                                              path.c_str(), kind_name(st.st_mode)));
    return owned_and_private(st, path);
}

// Opens the directory at `path` from `from` (a directory descriptor, or AT_FDCWD), one
// component at a time: a directory is opened without following a link, a link is followed
// only when it is the user's or root's. `shown` is the path of `from` for messages; `dir`,
// the lab directory's name as given, names it in the messages. With `create`, a missing
// component is made.
LabError walk(int from, const std::string& path, const std::string& shown, const std::string& dir,
              bool create, int depth, int* out) {
    const bool absolute = !path.empty() && path[0] == '/';
    // Even a relative walk opens a descriptor of its own for the starting directory. The loop
    // closes `cur` at each step, and without this copy it would close the caller's `from`, which
    // the recursive call for a link still needs.
    int cur = absolute ? ::open("/", O_DIRECTORY | O_RDONLY | O_CLOEXEC)
                       : ::openat(from, ".", O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    if (cur < 0) {
        const int error = errno;
        return lab_system_failure(error, "open the directory", dir);
    }
    // An absolute path starts from an empty string, so its first component is shown as "/srv". For
    // a relative path with nothing before it the first one is shown as "srv", without a slash.
    std::string at = absolute ? "" : shown; // the path of `cur`, for messages
    size_t start = 0;
    while (start < path.size()) {
        // Repeated and trailing slashes give empty parts, which are skipped: "a//b/" yields "a",
        // "" and "b", then `start` is 5, the length, and the loop ends. Without a last slash,
        // `start` ends one past the length, which stops the loop too. A path of only "/" or "."
        // returns the starting descriptor.
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        const std::string part = path.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".") continue;
        const std::string here = at.empty() && !absolute ? part : at + "/" + part;
        struct stat st {};
        if (fstatat(cur, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            int error = errno;
            if (error == ENOENT && create) {
                // EEXIST means that another process made the entry between the look and this call.
                // That is no failure, since the entry is looked at again below and must pass the
                // same tests as one that was there from the start.
                if (mkdirat(cur, part.c_str(), DIRECTORY_MODE) != 0 && errno != EEXIST) {
                    error = errno;
                    ::close(cur);
                    return lab_system_failure(error, "create the directory", dir);
                }
                // `st` has to be filled in again, because the first fstatat failed and the choice
                // between link and directory below reads its mode.
                error = fstatat(cur, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
            }
            if (error != 0) {
                ::close(cur);
                return lab_system_failure(error, "open the directory", dir);
            }
        }
        int next = -1;
        if (S_ISLNK(st.st_mode)) {
            const unsigned me = geteuid();
            // The test is on the owner of the link itself, as `st` was taken without following it.
            // Directories on the way get no owner test here; open tests the one that the walk ends
            // at.
            if (st.st_uid != me && st.st_uid != 0) {
                ::close(cur);
                return lab_failure(
                    EACCES, lab_format("qusk lab: %s is a symbolic link of user %u, neither yours "
                                       "(user %u) nor root's: the lab follows no other user's "
                                       "link to its directory (give %s a path without it)",
                                       here.c_str(), unsigned(st.st_uid), me, dir.c_str()));
            }
            char target[PATH_MAX];
            // `depth` counts links met inside the targets of other links, not links side by side
            // in one path. Depths 0 to 7 may read a link, and one met at depth 8 ends in ELOOP,
            // which also stops links that point at each other.
            const ssize_t n =
                depth < MAX_LINKS ? readlinkat(cur, part.c_str(), target, sizeof target) : -1;
            // The depth is tested first because readlinkat was not called in that case and errno
            // says nothing. A result that fills the whole buffer may have been cut short, since
            // readlinkat neither reports that nor ends the text with a null, so it is refused as
            // too long.
            const int error = depth >= MAX_LINKS           ? ELOOP
                              : n < 0                      ? errno
                              : size_t(n) >= sizeof target ? ENAMETOOLONG
                                                           : 0;
            if (error != 0) {
                ::close(cur);
                return lab_system_failure(error, "open the directory", dir);
            }
            // A relative target is resolved from `cur`, the directory that holds the link, and an
            // absolute one from "/". `create` is false for the target: a link that leads nowhere
            // fails with ENOENT, and no directory is made at the place it names.
            LabError failure =
                walk(cur, std::string(target, size_t(n)), at, dir, false, depth + 1, &next);
            ::close(cur);
            if (failure) return failure;
        } else if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW makes this fail if a link has replaced the directory since it was looked
            // at. The errno is copied before `cur` is closed, as close may overwrite it.
            next = ::openat(cur, part.c_str(), O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC);
            const int error = errno;
            ::close(cur);
            if (next < 0) return lab_system_failure(error, "open the directory", dir);
        } else {
            ::close(cur);
            return lab_failure(ENOTDIR, lab_format("qusk lab: %s is not a directory", dir.c_str()));
        }
        // The descriptor just opened becomes the base for the next component, so exactly one is
        // held at a time in each walk, and the last one goes to the caller.
        cur = next;
        at = here;
    }
    *out = cur;
    return {};
}

// The subdirectory SUB of the lab (disks/, controller-A/) open on `fd`, checked like the lab
// directory, and made when `make` and it is missing (`*made` then set).
LabError open_subdirectory(int lab, const std::string& path, const std::string& sub, bool make,
                           LabFile* out, bool* made) {
    struct stat st {};
    if (fstatat(lab, sub.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        // ENOENT is passed on in the failure, and remove_file and list_directory rely on it to
        // treat a missing subdirectory as nothing to do.
        if (error != ENOENT || !make) return lab_system_failure(error, "open the directory", path);
        // As in walk, losing the race to make the directory is accepted. `*made` is then set as
        // well, which costs write_file at most one more fsync of the lab directory.
        if (mkdirat(lab, sub.c_str(), DIRECTORY_MODE) != 0 && errno != EEXIST) {
            const int failed = errno;
            return lab_system_failure(failed, "create the directory", path);
        }
        *made = true;
        if (fstatat(lab, sub.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int failed = errno;
            return lab_system_failure(failed, "open the directory", path);
        }
    }
    if (!S_ISDIR(st.st_mode))
        return lab_failure(ENOTDIR, lab_format("qusk lab: %s is a %s, not a directory (remove it: "
                                               "the lab keeps a directory of its own there)",
                                               path.c_str(), kind_name(st.st_mode)));
    if (LabError failure = owned_and_private(st, path)) return failure;
    // The checks above were on a name, which may have come to mean something else by now. The
    // descriptor is therefore compared by device and inode with what was checked, and a difference
    // fails with EAGAIN.
    const int fd = ::openat(lab, sub.c_str(), O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return lab_system_failure(error, "open the directory", path);
    }
    out->close();
    // `out` takes the descriptor before the comparison, so the failure return below need not close
    // it.
    out->handle = fd;
    struct stat now {};
    if (fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
        return lab_failure(EAGAIN,
                           lab_format("qusk lab: %s changed while it was opened", path.c_str()));
    return {};
}

// Where a file NAME of the lab is: the directory that holds it and its name there.
struct Place {
    // Borrowed, not owned: when it is `sub`'s, it is valid only while this Place lives, so a Place
    // must outlast every call that uses `fd`.
    int fd = -1; // the lab's descriptor, or `sub`'s
    LabFile sub; // the subdirectory, when NAME has one
    std::string base;
    bool made = false; // the subdirectory was made just now
};

} // namespace

// The members change only after the walk and the checks have succeeded, so a failed open leaves an
// earlier directory, and a lock held on it, as they were. A successful one closes the old lock
// descriptor, which gives up that lock.
LabError LabDirectory::open(const std::string& dir, bool create) {
    if (dir.empty()) return lab_system_failure(ENOENT, "open the directory", dir);
    int fd = -1;
    if (LabError failure = walk(AT_FDCWD, dir, "", dir, create, 0, &fd)) return failure;
    LabFile opened;
    opened.handle = fd;
    struct stat st {};
    // The stat is on the descriptor that will be kept, not on the path, so the owner and mode
    // tested belong to the directory that is used afterwards.
    if (fstat(fd, &st) != 0) {
        const int error = errno;
        return lab_system_failure(error, "open the directory", dir);
    }
    if (LabError failure = owned_and_private(st, dir)) return failure;
    name_ = dir;
    fd_ = std::move(opened);
    lock_.close();
    locked_ = false;
    return {};
}

namespace {

LabError place_of(int lab, const std::string& dir, const std::string& name, bool make,
                  Place* place) {
    if (lab < 0) return lab_system_failure(EBADF, "open the directory", dir);
    // "disks/1-0-0-0.img" is cut at index 5 into the subdirectory "disks" and the base
    // "1-0-0-0.img"; "lab.conf" has no slash and stays in the lab directory itself. Only the first
    // slash cuts, so names must keep to one level.
    const size_t slash = name.find('/');
    if (slash == std::string::npos) {
        place->fd = lab;
        place->base = name;
        return {};
    }
    const std::string sub = name.substr(0, slash);
    if (LabError failure =
            open_subdirectory(lab, lab_file(dir, sub), sub, make, &place->sub, &place->made))
        return failure;
    place->fd = lab_descriptor(place->sub);
    place->base = name.substr(slash + 1);
    return {};
}

// Opens the regular file NAME; `verb` names the failure ("open", "read").
LabError open_regular(int lab, const std::string& dir, const std::string& name, LabOpen how,
                      bool durable, const char* verb, LabFile* file) {
    // Only these two modes may create, and the same flag decides whether place_of may make a
    // missing subdirectory. Reading or modifying a missing file therefore leaves no empty
    // directory behind.
    const bool may_make = how == LabOpen::update || how == LabOpen::append;
    Place place;
    if (LabError failure = place_of(lab, dir, name, may_make, &place)) return failure;
    const std::string path = lab_file(dir, name);
    // O_NONBLOCK keeps the open from hanging if a FIFO takes the file's place after the look
    // below, and O_NOCTTY keeps a terminal there from becoming the controlling one. O_NONBLOCK is
    // cleared again once the file has passed its checks.
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    flags |= how == LabOpen::read                               ? O_RDONLY
             : how == LabOpen::update || how == LabOpen::modify ? O_RDWR
                                                                : O_WRONLY | O_APPEND;
    if (durable) flags |= O_DSYNC;
    for (int attempt = 0;; ++attempt) {
        // Looked at first, so that a FIFO or a device is never opened.
        struct stat before {};
        const bool there = fstatat(place.fd, place.base.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0;
        if (!there && (errno != ENOENT || !may_make)) {
            const int error = errno;
            return lab_system_failure(error, verb, path);
        }
        if (there)
            if (LabError failure = regular_and_private(before, path)) return failure;
        // A file that was seen is opened without O_CREAT, and one that was missing is made with
        // O_EXCL, so this call never silently takes over a file that appeared in between. That
        // case gives EEXIST and one more round, in which the file is checked like any existing
        // one.
        const int fd = ::openat(place.fd, place.base.c_str(),
                                flags | (there ? 0 : O_CREAT | O_EXCL), FILE_MODE);
        if (fd < 0) {
            const int error = errno;
            if (error == EEXIST && attempt == 0) continue; // made meanwhile: look again
            return lab_system_failure(error, verb, path);
        }
        LabFile opened_file;
        opened_file.handle = fd;
        struct stat st {};
        if (fstat(fd, &st) != 0) {
            const int error = errno;
            return lab_system_failure(error, verb, path);
        }
        // The same test as before the open, now on the descriptor, which no rename can change. It
        // also covers a file made just now, which had no earlier look.
        if (LabError failure = regular_and_private(st, path)) return failure;
        // The file was replaced between the look and the open, for instance by write_file's rename
        // in another process. One such change is tolerated by starting over; a second one is
        // reported.
        if (there && (st.st_dev != before.st_dev || st.st_ino != before.st_ino)) {
            if (attempt == 0) continue;
            return lab_failure(
                EAGAIN, lab_format("qusk lab: %s changed while it was opened", path.c_str()));
        }
        const int status = fcntl(fd, F_GETFL);
        if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
        *file = std::move(opened_file);
        return {};
    }
}

} // namespace

// False also covers a subdirectory that is missing or was refused, so it does not prove that the
// name is free.
bool LabDirectory::exists(const std::string& file) const {
    Place place;
    if (place_of(lab_descriptor(fd_), name_, file, false, &place)) return false;
    struct stat st {};
    return fstatat(place.fd, place.base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Device and inode together identify a file, so this tells whether the name still leads to the
// file behind `open` after a rename or replacement. Any failure on the way counts as not the same.
bool LabDirectory::same_file(const std::string& file, const LabFile& open) const {
    Place place;
    if (place_of(lab_descriptor(fd_), name_, file, false, &place)) return false;
    struct stat named {
    }, open_file{};
    return fstatat(place.fd, place.base.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           fstat(lab_descriptor(open), &open_file) == 0 && named.st_dev == open_file.st_dev &&
           named.st_ino == open_file.st_ino;
}

LabError LabDirectory::open_file(const std::string& file, LabOpen how, bool durable,
                                 LabFile* out) const {
    return open_regular(lab_descriptor(fd_), name_, file, how, durable, "open", out);
}

LabError LabDirectory::read_file(const std::string& file, size_t limit, std::vector<uint8_t>* bytes,
                                 bool* more) const {
    LabFile opened;
    if (LabError failure =
            open_regular(lab_descriptor(fd_), name_, file, LabOpen::read, false, "read", &opened))
        return failure;
    // Cleared only once the file is open: when opening fails, `*bytes` and `*more` keep what they
    // held.
    bytes->clear();
    // One byte past the limit tells whether the file holds more.
    while (bytes->size() <= limit) {
        const size_t have = bytes->size();
        // With a limit of 100000 the first block is 65536 bytes and the second at most 34465,
        // which makes 100001. With a limit of 10, a file of 12 bytes gives 11; that is over the
        // limit, so `*more` is set and the last byte is dropped.
        const size_t want = std::min(READ_BLOCK, limit + 1 - have);
        bytes->resize(have + want);
        const ssize_t n = ::read(lab_descriptor(opened), bytes->data() + have, want);
        if (n < 0 && errno == EINTR) {
            // Takes back the room added for this read, so that the next round starts at the same
            // offset.
            bytes->resize(have);
            continue;
        }
        if (n < 0) {
            const int error = errno;
            bytes->clear();
            return lab_system_failure(error, "read", path(file));
        }
        // A read may return less than asked for; only 0 means the end of the file, so the loop
        // goes on after a short one.
        bytes->resize(have + size_t(n));
        if (n == 0) break;
    }
    *more = bytes->size() > limit;
    if (*more) bytes->resize(limit);
    return {};
}

LabError LabDirectory::write_file(const std::string& file, Bytes bytes, bool sync) const {
    Place place;
    if (LabError failure = place_of(lab_descriptor(fd_), name_, file, true, &place)) return failure;
    const std::string target = path(file);
    // The temporary file, "lab.conf.new" for "lab.conf", lies in the same directory as its target.
    // That keeps the rename within one file system, where it replaces the old file in one step.
    const std::string temp = place.base + TEMP_ENDING;
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(place.fd, temp.c_str(), flags, FILE_MODE);
    if (fd < 0 && errno == EEXIST) {
        // Left by a run killed while it wrote (or put there by hand): its name is the lab's.
        if (unlinkat(place.fd, temp.c_str(), 0) != 0) {
            const int error = errno;
            return lab_system_failure(error, "write", target + TEMP_ENDING);
        }
        // Tried once more only. If another NAME.new has appeared since, O_EXCL fails again and the
        // error is returned.
        fd = ::openat(place.fd, temp.c_str(), flags, FILE_MODE);
    }
    if (fd < 0) {
        const int error = errno;
        return lab_system_failure(error, "write", target);
    }
    LabFile opened;
    opened.handle = fd;
    // The data is flushed before the rename. In the other order, a crash could leave the new name
    // on a file whose contents never reached the disk.
    bool ok = write_at(opened, bytes.data(), bytes.size(), 0) && (!sync || fsync(fd) == 0);
    int error = ok ? 0 : errno;
    opened.handle = -1; // closed here, where its error is seen
    // close can report a write error that came late, so its result counts. It replaces `error`
    // only when nothing failed before, so that the first cause is the one reported.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    // Until this call succeeds NAME has its old contents, and every failure up to here removes the
    // temporary file and leaves NAME alone.
    if (ok && renameat(place.fd, temp.c_str(), place.fd, place.base.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlinkat(place.fd, temp.c_str(), 0);
        return lab_system_failure(error, "write", target);
    }
    // The new name, and a directory made for it, on stable storage too.
    if (sync && (fsync(place.fd) != 0 || (place.made && fsync(lab_descriptor(fd_)) != 0))) {
        // This failure comes after the rename: readers already find the new contents under NAME,
        // and only their survival of a crash is in doubt.
        const int failed = errno;
        return lab_system_failure(failed, "write", target);
    }
    return {};
}

LabError LabDirectory::remove_file(const std::string& file) const {
    Place place;
    // A missing subdirectory means that the file is missing too, which counts as success. Other
    // failures, such as a subdirectory of another user, are passed on.
    if (LabError failure = place_of(lab_descriptor(fd_), name_, file, false, &place))
        return failure.error == ENOENT ? LabError{} : failure;
    if (unlinkat(place.fd, place.base.c_str(), 0) == 0 || errno == ENOENT) return {};
    const int error = errno;
    return lab_system_failure(error, "remove", path(file));
}

LabError LabDirectory::rename_file(const std::string& from, const std::string& to) const {
    // Both places stay open until the rename is done, as their descriptors are what it works from.
    // Neither side's subdirectory is made when missing.
    Place a, b;
    if (LabError failure = place_of(lab_descriptor(fd_), name_, from, false, &a)) return failure;
    if (LabError failure = place_of(lab_descriptor(fd_), name_, to, false, &b)) return failure;
    if (renameat(a.fd, a.base.c_str(), b.fd, b.base.c_str()) == 0) return {};
    const int error = errno;
    return lab_system_failure(error, "write", path(to));
}

// Opening is part of the check, so a directory that already exists but is not private fails here
// too. The descriptor is not kept.
LabError LabDirectory::make_directory(const std::string& sub) const {
    if (lab_descriptor(fd_) < 0) return lab_system_failure(EBADF, "open the directory", name_);
    LabFile opened;
    bool made = false;
    return open_subdirectory(lab_descriptor(fd_), path(sub), sub, true, &opened, &made);
}

void LabDirectory::remove_directory(const std::string& sub) const {
    if (lab_descriptor(fd_) >= 0)
        unlinkat(lab_descriptor(fd_), sub.c_str(), AT_REMOVEDIR); // only when nothing is in it
}

LabError LabDirectory::list_directory(const std::string& sub,
                                      std::vector<std::string>* names) const {
    names->clear();
    if (lab_descriptor(fd_) < 0) return lab_system_failure(EBADF, "open the directory", name_);
    LabFile opened;
    bool made = false;
    if (LabError failure =
            open_subdirectory(lab_descriptor(fd_), path(sub), sub, false, &opened, &made))
        return failure.error == ENOENT ? LabError{} : failure;
    DIR* d = fdopendir(lab_descriptor(opened));
    if (d == nullptr) {
        const int error = errno;
        return lab_system_failure(error, "read the directory", path(sub));
    }
    // From here closedir closes the descriptor; leaving it in `opened` would close it a second
    // time.
    opened.handle = -1; // the DIR stream owns it now
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before the loop and copied before closedir can change it.
    errno = 0;
    while (const dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names->push_back(name);
    }
    const int error = errno;
    closedir(d);
    if (error != 0) return lab_system_failure(error, "read the directory", path(sub));
    return {};
}

LabError LabDirectory::lock(bool wait, bool* busy) {
    if (busy != nullptr) *busy = false;
    // Taking the lock again while it is held does nothing, and the calls are not counted: one
    // unlock gives it up.
    if (locked_) return {};
    // After a busy answer the file stays open, so the call that then waits uses the same
    // descriptor.
    if (!lock_.is_open())
        if (LabError failure = open_file(LAB_LOCK, LabOpen::update, false, &lock_)) return failure;
    int rc;
    // A signal may interrupt the wait, which then starts again. Without `wait` the loop body is
    // never entered and the first result stands.
    while ((rc = flock(lab_descriptor(lock_), LOCK_EX | (wait ? 0 : LOCK_NB))) != 0 && wait &&
           errno == EINTR) {
    }
    if (rc == 0) {
        locked_ = true; // held until the descriptor is closed, or unlock
        return {};
    }
    const int error = errno;
    // Being busy is a success with `*busy` set, so a caller must look at both before it takes the
    // lock as its own. A caller that passes no `busy` gets a failure instead.
    if (!wait && error == EWOULDBLOCK && busy != nullptr) {
        *busy = true;
        return {};
    }
    return lab_system_failure(error, "lock", path(LAB_LOCK));
}

// Also closes the file, so the next lock opens it by name and checks it afresh.
void LabDirectory::unlock() {
    if (!locked_) return;
    flock(lab_descriptor(lock_), LOCK_UN);
    lock_.close();
    locked_ = false;
}
