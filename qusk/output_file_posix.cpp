// qusk's files of the run and its standard streams on a POSIX system (output_file.h).
#include "output_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int open_output_file(const char* name, int* error) {
    // No O_TRUNC: nothing is emptied before it is known to be a regular file. O_NOCTTY: a
    // terminal of that name never becomes the process's controlling terminal on the way.
    const int fd =
        open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    struct stat st {};
    int flags = 0;
    if (fstat(fd, &st) != 0) {
        *error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        *error = 0;
    } else if ((flags = fcntl(fd, F_GETFL)) < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
               ftruncate(fd, 0) != 0) {
        *error = errno;
    } else {
        return fd;
    }
    close(fd);
    return -1;
}

bool replace_stderr(int fd, int* error) {
    if (dup2(fd, STDERR_FILENO) < 0) {
        *error = errno;
        return false;
    }
    close(fd);
    return true;
}

void fill_closed_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) (void)open("/dev/null", O_RDONLY);
}

long long write_some(int fd, const uint8_t* bytes, size_t count) {
    return write(fd, bytes, count);
}

size_t write_binary_stdout(const uint8_t* bytes, size_t count) {
    return write_all(STDOUT_FILENO, bytes, count);
}
