/*
 * Collects output for tests to compare: in this process through a memory stream, or from a forked
 * child through a temporary file read back after the child has ended. The text can then be cut
 * into lines.
 */
#include "capture.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

std::string capture(const std::function<void(FILE*)>& print) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    if (f == nullptr) return "<open_memstream failed>";
    print(f);
    // The stream updates buf and len on a flush or close, so they are read after it.
    std::fclose(f);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

ChildResult run_in_child(const std::function<void()>& body) {
    char path[] = "/tmp/qusk-child-XXXXXX";
    const int fd = mkstemp(path);
    ChildResult r;
    if (fd < 0) return r;
    // Otherwise the child would inherit unwritten stdio text and flush it into the file too.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fd, STDOUT_FILENO);
        close(fd);
        body();
        std::exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
    // Opened anew: fd shares the offset that the child's writes moved.
    FILE* f = std::fopen(path, "rb");
    if (f != nullptr) {
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) r.out.append(chunk, n);
        std::fclose(f);
    }
    close(fd);
    unlink(path);
    return r;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}
