// The lab's open files on a POSIX system (lab_file.h): pread and pwrite, fstat, ftruncate,
// fdatasync, fallocate's punched hole, lseek's SEEK_DATA, mmap.
#include "lab_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Each call here takes the descriptor from the lab's file record and hands it to the system,
// leaving errno as the system set it when that fails. Reads and writes start again after EINTR,
// and positioned ones carry their own offset, so they neither use nor move the descriptor's
// position. Closing or unmapping resets the record, so doing it twice is harmless.
void LabFile::close() {
    if (handle != -1) ::close(lab_descriptor(*this));
    handle = -1;
}

bool read_some_at(const LabFile& file, uint8_t* p, size_t n, uint64_t offset, size_t* got) {
    for (;;) {
        const ssize_t r = pread(lab_descriptor(file), p, n, off_t(offset));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        *got = size_t(r);
        return true;
    }
}

bool write_at(const LabFile& file, const uint8_t* p, size_t n, uint64_t offset) {
    while (n > 0) {
        const ssize_t r = pwrite(lab_descriptor(file), p, n, off_t(offset));
        if (r < 0 && errno == EINTR) continue;
        // A zero return sets no errno and, with n still above 0, would repeat forever, so it ends
        // the loop as a failure.
        if (r <= 0) {
            if (r == 0) errno = ENOSPC; // nothing written: no room
            return false;
        }
        // After a short write the rest follows on: 1000 of 4096 bytes taken at 8192 leaves 3096
        // for 9192.
        p += r;
        n -= size_t(r);
        offset += uint64_t(r);
    }
    return true;
}

bool append_to(const LabFile& file, const uint8_t* p, size_t n) {
    while (n > 0) {
        // No offset is passed: the descriptor's append mode puts each piece at the end.
        const ssize_t w = ::write(lab_descriptor(file), p, n);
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

bool lab_file_size(const LabFile& file, uint64_t* size) {
    struct stat st {};
    if (fstat(lab_descriptor(file), &st) != 0) return false;
    *size = uint64_t(st.st_size);
    return true;
}

bool set_lab_file_size(const LabFile& file, uint64_t size) {
    return ftruncate(lab_descriptor(file), off_t(size)) == 0;
}

bool flush_lab_file(const LabFile& file) {
    return fdatasync(lab_descriptor(file)) == 0;
}

bool make_lab_file_sparse(const LabFile&) {
    return true; // a file's unwritten blocks are holes already
}

bool punch_lab_file(const LabFile& file, uint64_t offset, uint64_t length) {
    // PUNCH_HOLE must be combined with KEEP_SIZE, or the call is refused.
    return fallocate(lab_descriptor(file), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                     off_t(offset), off_t(length)) == 0;
}

bool next_lab_file_data(const LabFile& file, uint64_t offset, uint64_t* found) {
    // This moves the descriptor's position, which pread, pwrite and appending writes do not depend
    // on.
    const off_t at = lseek(lab_descriptor(file), off_t(offset), SEEK_DATA);
    if (at >= 0) {
        *found = uint64_t(at);
        return true;
    }
    // ENXIO is an answer: `offset` is at or past the end, or only a hole follows.
    if (errno != ENXIO) return false;
    *found = UINT64_MAX; // no data from there on
    return true;
}

void advise_lab_file_random(const LabFile& file) {
    posix_fadvise(lab_descriptor(file), 0, 0, POSIX_FADV_RANDOM);
}

void LabMapping::unmap() {
    if (bytes != nullptr) munmap(bytes, size);
    bytes = nullptr;
    size = 0;
}

bool map_lab_file(const LabFile& file, size_t size, LabMapping* out) {
    void* at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, lab_descriptor(file), 0);
    if (at == MAP_FAILED) return false;
    // The old mapping goes only once the new one exists, so a failure leaves `out` untouched.
    out->unmap();
    out->bytes = static_cast<uint8_t*>(at);
    out->size = size;
    return true;
}

bool flush_lab_mapping(const LabMapping& mapping, const LabFile&) {
    return msync(mapping.bytes, mapping.size, MS_SYNC) == 0;
}
