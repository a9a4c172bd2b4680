// The lab's open files on Windows (lab_file.h): ReadFile and WriteFile at an OVERLAPPED
// offset, GetFileSizeEx, the end of file set, FlushFileBuffers, a sparse file's zeroed data
// (FSCTL_SET_SPARSE, FSCTL_SET_ZERO_DATA) and allocated ranges (FSCTL_QUERY_ALLOCATED_RANGES),
// a file mapping; every call through the lab's table of the system's calls (lab_windows.h).
#include "lab_file.h"

#include "lab_windows.h"

#include <algorithm>
#include <cerrno>
#include <climits>

namespace {

constexpr size_t MOST_AT_ONCE = size_t(1) << 30; // ReadFile and WriteFile take 32-bit sizes

} // namespace

void LabFile::close() {
    if (handle != -1) lab_windows_calls().close_handle(lab_handle(*this));
    handle = -1;
}

bool read_some_at(const LabFile& file, uint8_t* p, size_t n, uint64_t offset, size_t* got) {
    uint32_t done = 0;
    const WindowsCalls& calls = lab_windows_calls();
    if (!calls.read_file(lab_handle(file), p, uint32_t(std::min(n, MOST_AT_ONCE)), offset, &done)) {
        if (calls.get_last_error() != WIN_ERROR_HANDLE_EOF) return lab_failed();
        done = 0; // at or past the end
    }
    *got = done;
    return true;
}

namespace {

// WriteFile until all `n` bytes are written at `offset` (WIN_END_OF_FILE: at the end).
bool write_all_at(const LabFile& file, const uint8_t* p, size_t n, uint64_t offset) {
    while (n > 0) {
        uint32_t done = 0;
        if (!lab_windows_calls().write_file(lab_handle(file), p,
                                            uint32_t(std::min(n, MOST_AT_ONCE)), offset, &done))
            return lab_failed();
        if (done == 0) {
            errno = ENOSPC;
            return false;
        }
        p += done;
        n -= done;
        if (offset != WIN_END_OF_FILE) offset += done;
    }
    return true;
}

} // namespace

bool write_at(const LabFile& file, const uint8_t* p, size_t n, uint64_t offset) {
    return write_all_at(file, p, n, offset);
}

bool append_to(const LabFile& file, const uint8_t* p, size_t n) {
    return write_all_at(file, p, n, WIN_END_OF_FILE);
}

bool lab_file_size(const LabFile& file, uint64_t* size) {
    return lab_windows_calls().get_file_size(lab_handle(file), size) || lab_failed();
}

bool set_lab_file_size(const LabFile& file, uint64_t size) {
    return lab_windows_calls().set_file_size(lab_handle(file), size) || lab_failed();
}

bool flush_lab_file(const LabFile& file) {
    return lab_windows_calls().flush_file_buffers(lab_handle(file)) || lab_failed();
}

bool make_lab_file_sparse(const LabFile& file) {
    uint32_t returned = 0;
    // No input: the file is made sparse. A file system without sparse files says so, and
    // the file then keeps its zeros written.
    const WindowsCalls& calls = lab_windows_calls();
    if (calls.device_io_control(lab_handle(file), WIN_FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0,
                                &returned))
        return true;
    const uint32_t error = calls.get_last_error();
    if (error == WIN_ERROR_INVALID_FUNCTION || error == WIN_ERROR_NOT_SUPPORTED ||
        error == WIN_ERROR_INVALID_PARAMETER)
        return true;
    return lab_failed();
}

bool punch_lab_file(const LabFile& file, uint64_t offset, uint64_t length) {
    // FILE_ZERO_DATA_INFORMATION: the first byte zeroed and the first one past them.
    uint8_t zero[16];
    put_le64(MutableBytes(zero, sizeof zero), 0, offset);
    put_le64(MutableBytes(zero, sizeof zero), 8, offset + length);
    uint32_t returned = 0;
    return lab_windows_calls().device_io_control(lab_handle(file), WIN_FSCTL_SET_ZERO_DATA, zero,
                                                 sizeof zero, nullptr, 0, &returned) ||
           lab_failed();
}

bool next_lab_file_data(const LabFile& file, uint64_t offset, uint64_t* found) {
    uint64_t size = 0;
    if (!lab_file_size(file, &size)) return false;
    *found = UINT64_MAX;
    if (offset >= size) return true;
    // FILE_ALLOCATED_RANGE_BUFFER in (the range asked about) and out (the first range of
    // data in it; the system says ERROR_MORE_DATA when there are more than fit).
    uint8_t query[16], range[16] = {};
    put_le64(MutableBytes(query, sizeof query), 0, offset);
    put_le64(MutableBytes(query, sizeof query), 8, size - offset);
    uint32_t returned = 0;
    const WindowsCalls& calls = lab_windows_calls();
    if (!calls.device_io_control(lab_handle(file), WIN_FSCTL_QUERY_ALLOCATED_RANGES, query,
                                 sizeof query, range, sizeof range, &returned) &&
        calls.get_last_error() != WIN_ERROR_MORE_DATA)
        return lab_failed();
    if (returned < sizeof range) return true; // no data from there on
    *found = std::max(offset, get_le64(Bytes(range, sizeof range), 0));
    return true;
}

void advise_lab_file_random(const LabFile&) {} // the system's cache needs no hint

void LabMapping::unmap() {
    if (bytes != nullptr)
        lab_windows_calls().unmap_file(bytes, reinterpret_cast<WinHandle>(section));
    bytes = nullptr;
    size = 0;
    section = -1;
}

bool map_lab_file(const LabFile& file, size_t size, LabMapping* out) {
    uint8_t* bytes = nullptr;
    WinHandle section = nullptr;
    if (!lab_windows_calls().map_file(lab_handle(file), size, &bytes, &section))
        return lab_failed();
    out->unmap();
    out->bytes = bytes;
    out->size = size;
    out->section = lab_handle_bits(section);
    return true;
}

bool flush_lab_mapping(const LabMapping& mapping, const LabFile& file) {
    return (lab_windows_calls().flush_view(mapping.bytes, mapping.size) || lab_failed()) &&
           flush_lab_file(file);
}
