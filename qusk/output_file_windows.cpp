// qusk's files of the run and its standard streams on Windows (output_file.h): the file is
// opened through the system's calls (windows_output_file.h) and given a C descriptor.
#include "output_file.h"

#include "windows_output_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <io.h>

int open_output_file(const char* name, int* error) {
    const WindowsCalls& calls = system_windows_calls();
    uint32_t failure = 0;
    const WinHandle handle = windows_open_output_file(calls, name, &failure);
    if (handle == win_invalid_handle()) {
        *error = int(failure);
        return -1;
    }
    // On success the descriptor owns the handle, so closing the descriptor closes both.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        *error = errno;
        // No descriptor took the handle over, so it is still ours to close.
        calls.close_handle(handle);
    }
    return fd;
}

bool replace_stderr(int fd, int* error) {
    if (_dup2(fd, 2) < 0) {
        *error = errno;
        return false;
    }
    // Descriptor 2 is now its own duplicate; after a failed _dup2, fd stays open for the caller.
    _close(fd);
    (void)_setmode(2, _O_TEXT);
    return true;
}

void fill_closed_standard_streams() {
    // Ascending order matters: _open takes the lowest free descriptor, the one just found closed.
    for (int fd = 0; fd <= 2; ++fd)
        if (_get_osfhandle(fd) == -1) (void)_open("NUL", _O_RDONLY);
}

long long write_some(int fd, const uint8_t* bytes, size_t count) {
    // _write returns an int, so a 3 GiB count is cut to 2147483647 and the caller sends the rest.
    return _write(fd, bytes, unsigned(std::min<size_t>(count, INT_MAX)));
}

size_t write_binary_stdout(const uint8_t* bytes, size_t count) {
    const int fd = _fileno(stdout);
    // In text mode each 0x0A data byte would go out as 0x0D 0x0A.
    const int mode = _setmode(fd, _O_BINARY);
    const size_t done = write_all(fd, bytes, count);
    if (mode != -1) (void)_setmode(fd, mode);
    return done;
}
