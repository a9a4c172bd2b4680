// The baseline of the loop benchmark: the same reads or writes as a qusk loop, done with
// pread/pwrite on the disk's backing file in one process.
//
//   plain_file_loop FILE read|write COUNT BLOCKS STEP
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: plain_file_loop FILE read|write COUNT BLOCKS STEP\n");
        return 2;
    }
    const bool write = std::strcmp(argv[2], "write") == 0;
    const unsigned long count = std::strtoul(argv[3], nullptr, 0);
    const size_t bytes = std::strtoul(argv[4], nullptr, 0) * 512;
    const unsigned long step = std::strtoul(argv[5], nullptr, 0);
    const int fd = open(argv[1], O_RDWR);
    if (fd < 0) {
        std::fprintf(stderr, "plain_file_loop: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    std::vector<unsigned char> buffer(bytes, 'X');
    unsigned long lba = 0;
    for (unsigned long i = 0; i < count; ++i, lba += step) {
        const off_t at = off_t(lba) * 512;
        const ssize_t n =
            write ? pwrite(fd, buffer.data(), bytes, at) : pread(fd, buffer.data(), bytes, at);
        if (n != ssize_t(bytes)) {
            std::fprintf(stderr, "plain_file_loop: short transfer at LBA %lu\n", lba);
            return 1;
        }
    }
    close(fd);
    return 0;
}
