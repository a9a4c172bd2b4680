// What the lab does with an open file the same way on every system, over the system's side
// (lab_file_posix.cpp, lab_file_windows.cpp).
#include "lab_file.h"

#include <cstring>
#include <utility>

LabFile& LabFile::operator=(LabFile&& other) noexcept {
    if (this != &other) {
        close();
        handle = std::exchange(other.handle, -1);
    }
    return *this;
}

LabMapping& LabMapping::operator=(LabMapping&& other) noexcept {
    if (this != &other) {
        unmap();
        bytes = std::exchange(other.bytes, nullptr);
        size = std::exchange(other.size, 0);
        section = std::exchange(other.section, -1);
    }
    return *this;
}

bool read_at(const LabFile& file, uint8_t* p, size_t n, uint64_t offset) {
    while (n > 0) {
        size_t r = 0;
        if (!read_some_at(file, p, n, offset, &r)) return false;
        if (r == 0) { // past the end of a file made shorter behind the lab's back
            std::memset(p, 0, n);
            return true;
        }
        p += r;
        n -= r;
        offset += r;
    }
    return true;
}
