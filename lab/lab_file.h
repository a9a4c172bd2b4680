// An open file of the lab and what the lab does with it: positioned reads and writes, appends,
// its size, a new size, a flush to stable storage, a hole punched, the next data found, its
// first bytes mapped. LabDirectory opens the files (lab_directory.h); the calls here are the
// system's, from lab_file_posix.cpp or lab_file_windows.cpp, whichever the build's system takes.
//
// A call that can fail returns false with errno set to the error number (on Windows, the
// system's error mapped onto the errno value of the same meaning).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

// A file the lab opened (a POSIX descriptor, a Windows HANDLE's bits); closed with the record
// that holds it.
struct LabFile {
    intptr_t handle = -1;

    LabFile() = default;
    LabFile(LabFile&& other) noexcept : handle(std::exchange(other.handle, -1)) {}
    LabFile& operator=(LabFile&& other) noexcept;
    LabFile(const LabFile&) = delete;
    LabFile& operator=(const LabFile&) = delete;
    ~LabFile() { close(); }
    bool is_open() const { return handle != -1; }
    void close();
};

#ifndef _WIN32
// A POSIX system's descriptor of `file`.
inline int lab_descriptor(const LabFile& file) {
    return int(file.handle);
}
#endif

// Reads or writes `n` bytes at `offset` of `file`, going on after a signal or a short
// transfer; a read past the file's end gives zeros.
bool read_at(const LabFile& file, uint8_t* p, size_t n, uint64_t offset);
bool write_at(const LabFile& file, const uint8_t* p, size_t n, uint64_t offset);
// Reads at most `n` bytes at `offset`: `*got` of them, 0 at the file's end.
bool read_some_at(const LabFile& file, uint8_t* p, size_t n, uint64_t offset, size_t* got);
// Writes `n` bytes at the file's end (a file opened for appending), all of them.
bool append_to(const LabFile& file, const uint8_t* p, size_t n);

// The file's size in bytes.
bool lab_file_size(const LabFile& file, uint64_t* size);
// Makes the file `size` bytes long: cut, or lengthened with a hole.
bool set_lab_file_size(const LabFile& file, uint64_t size);
// The file's data on stable storage.
bool flush_lab_file(const LabFile& file);
// Makes the file sparse where the system asks for it (a member disk's backing file on
// Windows); nothing elsewhere.
bool make_lab_file_sparse(const LabFile& file);
// Frees `length` bytes from `offset` (they read as zeros after), the size kept; false when the
// file system cannot, which the caller answers with zeros written.
bool punch_lab_file(const LabFile& file, uint64_t offset, uint64_t length);
// The first byte at or after `offset` that holds data: `*found`, UINT64_MAX when none does.
// False when the file system cannot tell.
bool next_lab_file_data(const LabFile& file, uint64_t offset, uint64_t* found);
// A hint: the file is read and written at random places (no readahead).
void advise_lab_file_random(const LabFile& file);

// The first `size` bytes of a file the lab opened, mapped shared: a store into them is in the
// host's page cache at once, as a write of the file would be, which no kill of the process
// takes back. Unmapped with the record that holds it.
struct LabMapping {
    uint8_t* bytes = nullptr;
    size_t size = 0;
    intptr_t section = -1; // Windows: the file mapping's handle

    LabMapping() = default;
    LabMapping(LabMapping&& other) noexcept
        : bytes(std::exchange(other.bytes, nullptr)), size(std::exchange(other.size, 0)),
          section(std::exchange(other.section, -1)) {}
    LabMapping& operator=(LabMapping&& other) noexcept;
    LabMapping(const LabMapping&) = delete;
    LabMapping& operator=(const LabMapping&) = delete;
    ~LabMapping() { unmap(); }
    void unmap();
};
// Maps the first `size` bytes of `file` (which holds at least as many) for reading and writing.
bool map_lab_file(const LabFile& file, size_t size, LabMapping* out);
// The mapped bytes on stable storage (`file`: the file mapped).
bool flush_lab_mapping(const LabMapping& mapping, const LabFile& file);
