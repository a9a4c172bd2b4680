// The exposition written whole to a file.
#include "textfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t FILE_MODE = 0644; // the node exporter reads it as another user

std::string failure(const std::string& path, int error) {
    return "cannot write " + path + ": " + std::strerror(error);
}

// write may take only part of the text or be interrupted by a signal; the loop goes on with what
// is left until nothing is.
bool write_all(int fd, std::string_view text, int* error) {
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            *error = errno;
            return false;
        }
        text.remove_prefix(size_t(n));
    }
    return true;
}

} // namespace

bool write_whole_file(const std::string& path, std::string_view text, std::string* why) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Empty for an empty path or one that ends in a slash.
    if (name.empty()) {
        *why = path + " is not a regular file";
        return false;
    }
    struct stat st {};
    // lstat looks at a symbolic link itself, so a link is refused rather than replaced by the
    // rename. A path that does not exist yet passes.
    if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        *why = path + " is not a regular file";
        return false;
    }

    // In the target's own directory, because rename does not work across file systems. mkostemp
    // fills in the X's in place.
    std::string temporary = dir + "/." + name + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        *why = failure(path, errno);
        return false;
    }
    int error = 0;
    // mkostemp creates the file for its owner alone; fchmod sets the mode regardless of the umask.
    bool written = fchmod(fd, FILE_MODE) == 0;
    if (!written) error = errno;
    if (written) written = write_all(fd, text, &error);
    // The data reaches the disk before the rename, so that a crash cannot leave the final name on
    // a partial file.
    if (written && fsync(fd) != 0) {
        error = errno;
        written = false;
    }
    // Closes in every case, but keeps an earlier error as the one reported.
    if (close(fd) != 0 && written) {
        error = errno;
        written = false;
    }
    if (!written) {
        unlink(temporary.c_str());
        *why = failure(path, error);
        return false;
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
        unlink(temporary.c_str());
        *why = failure(path, error);
        return false;
    }
    // Syncing the directory makes the rename itself last. A failure here is reported although the
    // new file is already in place.
    const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0 || fsync(dir_fd) != 0) {
        error = errno;
        if (dir_fd >= 0) close(dir_fd);
        *why = failure(path, error);
        return false;
    }
    close(dir_fd);
    return true;
}
