// qusk's files of the run and its standard streams on the system: output_file_posix.cpp
// and output_file_windows.cpp each give them on theirs, with the same safety.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

// A file of the run in the current directory (sense.dat, errout.dat), opened for writing as
// what it must be: never through a symbolic link (on Windows, a reparse point), never waiting
// for a FIFO's reader, not inherited by a program the run starts, a regular file only, and
// emptied only once it is known to be one. Returns its descriptor, or -1 with the error
// number in `error` (0: what is there is not a regular file).
int open_output_file(const char* name, int* error);

// Puts the output file `fd` in the place of standard error's descriptor, as text where the
// system has text streams, and closes `fd`. False with the error number in `error`, `fd` then
// left open.
bool replace_stderr(int fd, int* error);

// A run started with standard input, output or error closed would open sense.dat (or a
// device) on that number, and write read data or messages into it: the null device, opened
// for reading only, takes the closed ones first, so writes to them still fail, as they did.
void fill_closed_standard_streams();

// One write of at most `count` bytes to descriptor `fd`: the bytes written, or -1 with the
// error number in errno.
long long write_some(int fd, const uint8_t* bytes, size_t count);

// `count` bytes to `fd`, going on after a short write or a signal: the count of bytes that
// reached it, less than `count` when a write failed or wrote nothing.
inline size_t write_all(int fd, const uint8_t* bytes, size_t count) {
    size_t done = 0;
    while (done < count) {
        const long long n = write_some(fd, bytes + done, count - done);
        if (n > 0)
            done += size_t(n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    return done;
}

// `count` bytes to standard output's descriptor as they are (binary, also where standard
// output is text): the count of bytes that reached it, less than `count` when a write failed.
size_t write_binary_stdout(const uint8_t* bytes, size_t count);
