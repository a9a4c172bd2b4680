// 4 KiB direct reads of a block device at random 4 KiB-aligned offsets in its first BYTES,
// by THREADS threads at once, each with one read in flight (so THREADS reads in flight in
// all), COUNT reads each. Prints "READS NANOSECONDS": the reads done and the time from the
// first read to the last (a monotonic clock). The serve benchmark's reader inside its guest.
// Usage: direct_reads DEVICE BYTES THREADS COUNT
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t BLOCK = 4096;

long long now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Each thread's reads, at offsets from its own xorshift sequence; false on a failed read.
bool read_blocks(int fd, uint64_t blocks, long count, uint64_t seed) {
    void* buffer = nullptr;
    if (posix_memalign(&buffer, BLOCK, BLOCK) != 0) return false;
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    bool ok = true;
    for (long i = 0; i < count && ok; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const off_t offset = static_cast<off_t>((x % blocks) * BLOCK);
        ok = pread(fd, buffer, BLOCK, offset) == static_cast<ssize_t>(BLOCK);
    }
    std::free(buffer);
    return ok;
}

long number(const char* text) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    return *end == '\0' && n > 0 ? n : -1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: direct_reads DEVICE BYTES THREADS COUNT\n");
        return 2;
    }
    const long bytes = number(argv[2]), threads = number(argv[3]), count = number(argv[4]);
    if (bytes < static_cast<long>(BLOCK) || threads < 1 || count < 1) {
        std::fprintf(stderr, "direct_reads: BYTES, THREADS and COUNT must be positive numbers\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "direct_reads: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    const uint64_t blocks = static_cast<uint64_t>(bytes) / BLOCK;
    std::vector<std::thread> workers;
    std::vector<char> ok(static_cast<size_t>(threads), 0);
    const long long start = now_ns();
    for (long t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            ok[static_cast<size_t>(t)] =
                read_blocks(fd, blocks, count, static_cast<uint64_t>(t) + 1);
        });
    for (std::thread& w : workers) w.join();
    const long long elapsed = now_ns() - start;
    close(fd);
    for (char done : ok)
        if (!done) {
            std::fprintf(stderr, "direct_reads: a read of %s failed\n", argv[1]);
            return 1;
        }
    std::printf("%ld %lld\n", threads * count, elapsed);
    return 0;
}
