// Runs a command a number of times, one after the other, its output on /dev/null,
// and prints the nanoseconds the runs took in all (a monotonic clock, from the first fork to
// the last exit). The VM benchmark's clock inside the guest, whose shell has none finer than
// a second. Usage: run_timed REPEATS PROGRAM [ARGUMENT...]
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

long long now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: run_timed REPEATS PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    char* end = nullptr;
    const long repeats = std::strtol(argv[1], &end, 10);
    if (*end != '\0' || repeats < 1) {
        std::fprintf(stderr, "run_timed: REPEATS must be a positive number\n");
        return 2;
    }
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) {
        std::perror("run_timed: /dev/null");
        return 1;
    }
    const long long start = now_ns();
    for (long i = 0; i < repeats; ++i) {
        const pid_t pid = fork();
        if (pid < 0) {
            std::perror("run_timed: fork");
            return 1;
        }
        if (pid == 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execv(argv[2], argv + 2);
            _exit(127);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "run_timed: %s did not end with status 0\n", argv[2]);
            return 1;
        }
    }
    std::printf("%lld\n", now_ns() - start);
    return 0;
}
