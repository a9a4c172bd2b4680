// The lab directory: its descriptor, the files in it opened as what they must be, their
// bounded reads and all-or-nothing writes, disks/ and the store directories, and the lock.
#include "lab_directory.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t DIRECTORY_MODE = 0755;
constexpr mode_t FILE_MODE = 0644;
constexpr int MAX_LINKS = 8;                // links followed on the way to the lab directory
constexpr size_t READ_BLOCK = 64 * 1024;    // a bounded read goes in blocks of this size
constexpr const char* TEMP_ENDING = ".new"; // NAME.new while NAME is written

// A lab directory the process has open: its descriptor for the process's whole life, and the
// lock once it is taken.
struct OpenLab {
    std::string name; // as the caller gave it
    int fd = -1;
    int lock = -1; // DIR/lock, locked; -1: not held
    dev_t lock_device = 0;
    ino_t lock_inode = 0;
};

// Never destroyed: the sessions' records write their last trace lines and counts in their
// destructors, which may run while the process's static objects go. A deque, so that a lab
// found stays where it is while another is added.
std::deque<OpenLab>& open_labs() {
    static auto* labs = new std::deque<OpenLab>;
    return *labs;
}

OpenLab* find_lab(const std::string& dir) {
    for (OpenLab& lab : open_labs())
        if (lab.name == dir) return &lab;
    return nullptr;
}

[[gnu::format(printf, 1, 2)]] std::string format(const char* fmt, ...) {
    va_list args, again;
    va_start(args, fmt);
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string text(length > 0 ? size_t(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    va_end(again);
    return text;
}

bool fail(LabError* failure, int error, std::string message) {
    failure->error = error;
    failure->message = std::move(message);
    return false;
}

// "qusk lab: cannot WHAT PATH: TEXT".
bool fail_errno(LabError* failure, int error, const char* what, const std::string& path) {
    return fail(failure, error,
                format("qusk lab: cannot %s %s: %s", what, path.c_str(), std::strerror(error)));
}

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
bool owned_and_private(const struct stat& st, const std::string& path, LabError* failure) {
    const unsigned me = geteuid();
    if (st.st_uid != me)
        return fail(failure, EACCES,
                    format("qusk lab: %s is owned by user %u, not by you (user %u): a lab must "
                           "be its user's own (chown %u %s, or use a lab of your own)",
                           path.c_str(), unsigned(st.st_uid), me, me, path.c_str()));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return fail(failure, EACCES,
                    format("qusk lab: %s is writable by others: a lab must be writable by its "
                           "owner only (chmod go-w %s)",
                           path.c_str(), path.c_str()));
    return true;
}

bool regular_and_private(const struct stat& st, const std::string& path, LabError* failure) {
    if (!S_ISREG(st.st_mode))
        return fail(failure, EINVAL,
                    format("qusk lab: %s is a %s, not a regular file (remove it: the lab keeps "
                           "only regular files of its own there)",
                           path.c_str(), kind_name(st.st_mode)));
    return owned_and_private(st, path, failure);
}

// Opens the directory at `path` from `from` (a directory descriptor, or AT_FDCWD), one
// component at a time: a directory is opened without following a link, a link is followed
// only when it is the user's or root's. `shown` is the path of `from` for messages; `dir`,
// the lab directory's name as given, names it in the messages. With `create`, a missing
// component is made.
bool walk(int from, const std::string& path, const std::string& shown, const std::string& dir,
          bool create, int depth, int* out, LabError* failure) {
    const bool absolute = !path.empty() && path[0] == '/';
    int cur = absolute ? ::open("/", O_DIRECTORY | O_RDONLY | O_CLOEXEC)
                       : ::openat(from, ".", O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    if (cur < 0) return fail_errno(failure, errno, "open the directory", dir);
    std::string at = absolute ? "" : shown; // the path of `cur`, for messages
    size_t start = 0;
    while (start < path.size()) {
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
                if (mkdirat(cur, part.c_str(), DIRECTORY_MODE) != 0 && errno != EEXIST) {
                    error = errno;
                    ::close(cur);
                    return fail_errno(failure, error, "create the directory", dir);
                }
                error = fstatat(cur, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
            }
            if (error != 0) {
                ::close(cur);
                return fail_errno(failure, error, "open the directory", dir);
            }
        }
        int next = -1;
        if (S_ISLNK(st.st_mode)) {
            const unsigned me = geteuid();
            if (st.st_uid != me && st.st_uid != 0) {
                ::close(cur);
                return fail(failure, EACCES,
                            format("qusk lab: %s is a symbolic link of user %u, neither yours "
                                   "(user %u) nor root's: the lab follows no other user's link "
                                   "to its directory (give %s a path without it)",
                                   here.c_str(), unsigned(st.st_uid), me, dir.c_str()));
            }
            char target[PATH_MAX];
            const ssize_t n =
                depth < MAX_LINKS ? readlinkat(cur, part.c_str(), target, sizeof target) : -1;
            const int error = depth >= MAX_LINKS           ? ELOOP
                              : n < 0                      ? errno
                              : size_t(n) >= sizeof target ? ENAMETOOLONG
                                                           : 0;
            if (error != 0) {
                ::close(cur);
                return fail_errno(failure, error, "open the directory", dir);
            }
            const bool ok = walk(cur, std::string(target, size_t(n)), at, dir, false, depth + 1,
                                 &next, failure);
            ::close(cur);
            if (!ok) return false;
        } else if (S_ISDIR(st.st_mode)) {
            next = ::openat(cur, part.c_str(), O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC);
            const int error = errno;
            ::close(cur);
            if (next < 0) return fail_errno(failure, error, "open the directory", dir);
        } else {
            ::close(cur);
            return fail(failure, ENOTDIR, format("qusk lab: %s is not a directory", dir.c_str()));
        }
        cur = next;
        at = here;
    }
    *out = cur;
    return true;
}

// The lab's directory descriptor, opened when the process has not opened it yet.
const OpenLab* opened(const std::string& dir, LabError* failure) {
    if (const OpenLab* lab = find_lab(dir)) return lab;
    if (!lab_directory(dir, false, failure)) return nullptr;
    return find_lab(dir);
}

// The subdirectory SUB of the lab (disks/, controller-A/), checked like the lab directory,
// and made when `make` and it is missing (`*made` then set).
bool open_subdirectory(const OpenLab& lab, const std::string& sub, bool make, LabFile* out,
                       bool* made, LabError* failure) {
    const std::string path = lab_file(lab.name, sub);
    struct stat st {};
    if (fstatat(lab.fd, sub.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT || !make) return fail_errno(failure, errno, "open the directory", path);
        if (mkdirat(lab.fd, sub.c_str(), DIRECTORY_MODE) != 0 && errno != EEXIST)
            return fail_errno(failure, errno, "create the directory", path);
        *made = true;
        if (fstatat(lab.fd, sub.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return fail_errno(failure, errno, "open the directory", path);
    }
    if (!S_ISDIR(st.st_mode))
        return fail(failure, ENOTDIR,
                    format("qusk lab: %s is a %s, not a directory (remove it: the lab keeps a "
                           "directory of its own there)",
                           path.c_str(), kind_name(st.st_mode)));
    if (!owned_and_private(st, path, failure)) return false;
    const int fd = ::openat(lab.fd, sub.c_str(), O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail_errno(failure, errno, "open the directory", path);
    out->close();
    out->fd = fd;
    struct stat now {};
    if (fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
        return fail(failure, EAGAIN,
                    format("qusk lab: %s changed while it was opened", path.c_str()));
    return true;
}

// Where a file NAME of the lab is: the directory that holds it and its name there.
struct Place {
    const OpenLab* lab = nullptr;
    int fd = -1; // the lab's descriptor, or `sub`'s
    LabFile sub; // the subdirectory, when NAME has one
    std::string base;
    bool made = false; // the subdirectory was made just now
};

bool place_of(const std::string& dir, const std::string& name, bool make, Place* place,
              LabError* failure) {
    place->lab = opened(dir, failure);
    if (place->lab == nullptr) return false;
    const size_t slash = name.find('/');
    if (slash == std::string::npos) {
        place->fd = place->lab->fd;
        place->base = name;
        return true;
    }
    if (!open_subdirectory(*place->lab, name.substr(0, slash), make, &place->sub, &place->made,
                           failure))
        return false;
    place->fd = place->sub.fd;
    place->base = name.substr(slash + 1);
    return true;
}

// Opens the regular file NAME; `verb` names the failure ("open", "read").
bool open_regular(const std::string& dir, const std::string& name, LabOpen how, bool durable,
                  const char* verb, LabFile* file, LabError* failure) {
    const bool may_make = how != LabOpen::read;
    Place place;
    if (!place_of(dir, name, may_make, &place, failure)) return false;
    const std::string path = lab_file(dir, name);
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    flags |= how == LabOpen::read     ? O_RDONLY
             : how == LabOpen::update ? O_RDWR
                                      : O_WRONLY | O_APPEND;
    if (durable) flags |= O_DSYNC;
    for (int attempt = 0;; ++attempt) {
        // Looked at first, so that a FIFO or a device is never opened.
        struct stat before {};
        const bool there = fstatat(place.fd, place.base.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0;
        if (!there && (errno != ENOENT || !may_make)) return fail_errno(failure, errno, verb, path);
        if (there && !regular_and_private(before, path, failure)) return false;
        const int fd = ::openat(place.fd, place.base.c_str(),
                                flags | (there ? 0 : O_CREAT | O_EXCL), FILE_MODE);
        if (fd < 0) {
            if (errno == EEXIST && attempt == 0) continue; // made meanwhile: look again
            return fail_errno(failure, errno, verb, path);
        }
        LabFile opened_file;
        opened_file.fd = fd;
        struct stat st {};
        if (fstat(fd, &st) != 0) return fail_errno(failure, errno, verb, path);
        if (!regular_and_private(st, path, failure)) return false;
        if (there && (st.st_dev != before.st_dev || st.st_ino != before.st_ino)) {
            if (attempt == 0) continue;
            return fail(failure, EAGAIN,
                        format("qusk lab: %s changed while it was opened", path.c_str()));
        }
        const int status = fcntl(fd, F_GETFL);
        if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
        *file = std::move(opened_file);
        return true;
    }
}

bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = ENOSPC;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

} // namespace

LabFile& LabFile::operator=(LabFile&& other) noexcept {
    if (this != &other) {
        close();
        fd = std::exchange(other.fd, -1);
    }
    return *this;
}

void LabFile::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::string lab_file(const std::string& dir, const std::string& name) {
    std::string path = dir;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty() || path.back() != '/') path += '/';
    return path + name;
}

bool lab_directory(const std::string& dir, bool create, LabError* failure) {
    if (find_lab(dir) != nullptr) return true;
    if (dir.empty()) return fail_errno(failure, ENOENT, "open the directory", dir);
    int fd = -1;
    if (!walk(AT_FDCWD, dir, "", dir, create, 0, &fd, failure)) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return fail_errno(failure, error, "open the directory", dir);
    }
    if (!owned_and_private(st, dir, failure)) {
        ::close(fd);
        return false;
    }
    OpenLab lab;
    lab.name = dir;
    lab.fd = fd;
    open_labs().push_back(lab);
    return true;
}

bool lab_file_exists(const std::string& dir, const std::string& name) {
    LabError failure;
    Place place;
    if (!place_of(dir, name, false, &place, &failure)) return false;
    struct stat st {};
    return fstatat(place.fd, place.base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool lab_same_file(const std::string& dir, const std::string& name, int fd) {
    LabError failure;
    Place place;
    if (!place_of(dir, name, false, &place, &failure)) return false;
    struct stat named {
    }, open_file{};
    return fstatat(place.fd, place.base.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           fstat(fd, &open_file) == 0 && named.st_dev == open_file.st_dev &&
           named.st_ino == open_file.st_ino;
}

bool lab_open_file(const std::string& dir, const std::string& name, LabOpen how, bool durable,
                   LabFile* file, LabError* failure) {
    return open_regular(dir, name, how, durable, "open", file, failure);
}

bool lab_read_file(const std::string& dir, const std::string& name, size_t limit,
                   std::vector<uint8_t>* bytes, bool* more, LabError* failure) {
    LabFile file;
    if (!open_regular(dir, name, LabOpen::read, false, "read", &file, failure)) return false;
    bytes->clear();
    // One byte past the limit tells whether the file holds more.
    while (bytes->size() <= limit) {
        const size_t have = bytes->size();
        const size_t want = std::min(READ_BLOCK, limit + 1 - have);
        bytes->resize(have + want);
        const ssize_t n = ::read(file.fd, bytes->data() + have, want);
        if (n < 0 && errno == EINTR) {
            bytes->resize(have);
            continue;
        }
        if (n < 0) {
            const int error = errno;
            bytes->clear();
            return fail_errno(failure, error, "read", lab_file(dir, name));
        }
        bytes->resize(have + size_t(n));
        if (n == 0) break;
    }
    *more = bytes->size() > limit;
    if (*more) bytes->resize(limit);
    return true;
}

bool lab_write_file(const std::string& dir, const std::string& name, Bytes bytes, bool sync,
                    LabError* failure) {
    Place place;
    if (!place_of(dir, name, true, &place, failure)) return false;
    const std::string path = lab_file(dir, name);
    const std::string temp = place.base + TEMP_ENDING;
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(place.fd, temp.c_str(), flags, FILE_MODE);
    if (fd < 0 && errno == EEXIST) {
        // Left by a run killed while it wrote (or put there by hand): its name is the lab's.
        if (unlinkat(place.fd, temp.c_str(), 0) != 0)
            return fail_errno(failure, errno, "write", path + TEMP_ENDING);
        fd = ::openat(place.fd, temp.c_str(), flags, FILE_MODE);
    }
    if (fd < 0) return fail_errno(failure, errno, "write", path);
    bool ok = write_all(fd, bytes.data(), bytes.size()) && (!sync || fsync(fd) == 0);
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && renameat(place.fd, temp.c_str(), place.fd, place.base.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlinkat(place.fd, temp.c_str(), 0);
        return fail_errno(failure, error, "write", path);
    }
    // The new name, and a directory made for it, on stable storage too.
    if (sync && (fsync(place.fd) != 0 || (place.made && fsync(place.lab->fd) != 0)))
        return fail_errno(failure, errno, "write", path);
    return true;
}

bool lab_remove_file(const std::string& dir, const std::string& name, LabError* failure) {
    Place place;
    if (!place_of(dir, name, false, &place, failure)) return failure->error == ENOENT;
    if (unlinkat(place.fd, place.base.c_str(), 0) == 0 || errno == ENOENT) return true;
    return fail_errno(failure, errno, "remove", lab_file(dir, name));
}

bool lab_rename_file(const std::string& dir, const std::string& from, const std::string& to,
                     LabError* failure) {
    Place a, b;
    if (!place_of(dir, from, false, &a, failure) || !place_of(dir, to, false, &b, failure))
        return false;
    if (renameat(a.fd, a.base.c_str(), b.fd, b.base.c_str()) == 0) return true;
    return fail_errno(failure, errno, "write", lab_file(dir, to));
}

bool lab_make_directory(const std::string& dir, const std::string& sub, LabError* failure) {
    const OpenLab* lab = opened(dir, failure);
    if (lab == nullptr) return false;
    LabFile fd;
    bool made = false;
    return open_subdirectory(*lab, sub, true, &fd, &made, failure);
}

void lab_remove_directory(const std::string& dir, const std::string& sub) {
    LabError failure;
    if (const OpenLab* lab = opened(dir, &failure))
        unlinkat(lab->fd, sub.c_str(), AT_REMOVEDIR); // only when nothing is left in it
}

bool lab_list_directory(const std::string& dir, const std::string& sub,
                        std::vector<std::string>* names, LabError* failure) {
    names->clear();
    const OpenLab* lab = opened(dir, failure);
    if (lab == nullptr) return false;
    LabFile fd;
    bool made = false;
    if (!open_subdirectory(*lab, sub, false, &fd, &made, failure)) return failure->error == ENOENT;
    DIR* d = fdopendir(fd.fd);
    if (d == nullptr) return fail_errno(failure, errno, "read the directory", lab_file(dir, sub));
    fd.fd = -1; // the DIR stream owns it now
    errno = 0;
    while (const dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names->push_back(name);
    }
    const int error = errno;
    closedir(d);
    if (error != 0) return fail_errno(failure, error, "read the directory", lab_file(dir, sub));
    return true;
}

bool lab_lock(const std::string& dir, FILE* notice, LabError* failure) {
    if (opened(dir, failure) == nullptr) return false;
    if (find_lab(dir)->lock >= 0) return true;
    LabFile file;
    if (!lab_open_file(dir, LAB_LOCK, LabOpen::update, false, &file, failure)) return false;
    struct stat st {};
    if (fstat(file.fd, &st) != 0)
        return fail_errno(failure, errno, "lock", lab_file(dir, LAB_LOCK));
    // The same lab under another name: the lock this process holds already.
    for (const OpenLab& other : open_labs()) {
        if (other.lock >= 0 && other.lock_device == st.st_dev && other.lock_inode == st.st_ino) {
            OpenLab* lab = find_lab(dir);
            lab->lock = fcntl(other.lock, F_DUPFD_CLOEXEC, 0);
            lab->lock_device = st.st_dev;
            lab->lock_inode = st.st_ino;
            return lab->lock >= 0 || fail_errno(failure, errno, "lock", lab_file(dir, LAB_LOCK));
        }
    }
    const std::string path = lab_file(dir, LAB_LOCK);
    if (flock(file.fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        if (error == EWOULDBLOCK) {
            std::fprintf(notice, "qusk lab: waiting for %s: another run is using the lab\n",
                         path.c_str());
            std::fflush(notice);
            int rc;
            while ((rc = flock(file.fd, LOCK_EX)) != 0 && errno == EINTR) {
            }
            error = rc == 0 ? 0 : errno;
        }
        if (error != 0) return fail_errno(failure, error, "lock", path);
    }
    // The descriptor stays open: the lock is held until the process ends, or lab_unlock.
    OpenLab* lab = find_lab(dir);
    lab->lock = std::exchange(file.fd, -1);
    lab->lock_device = st.st_dev;
    lab->lock_inode = st.st_ino;
    return true;
}

void lab_unlock(const std::string& dir) {
    const OpenLab* lab = find_lab(dir);
    if (lab == nullptr || lab->lock < 0) return;
    const dev_t device = lab->lock_device;
    const ino_t inode = lab->lock_inode;
    flock(lab->lock, LOCK_UN);
    for (OpenLab& other : open_labs()) {
        if (other.lock >= 0 && other.lock_device == device && other.lock_inode == inode) {
            ::close(other.lock);
            other.lock = -1;
        }
    }
}
