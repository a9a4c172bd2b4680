#include "capture.h"

#include <cstdlib>
#include <fcntl.h>
#ifdef _WIN32
#include <gtest/gtest.h>
#include <process.h>
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

std::string read_file(FILE* f) {
    std::string s;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) s.append(chunk, n);
    return s;
}

} // namespace

#ifdef _WIN32
// Windows has neither open_memstream nor fork. A printer writes to a binary temporary file; a
// routine that ends the process runs in a second run of this test program, which runs the
// current test alone (--gtest_filter) and, at the same call of run_in_child (counted within
// the test), sends its standard output to a file and runs the body. The parent reads that file
// in text mode, so the CRLF line ends of the child's text-mode output come back as "\n".
// A new file of its own in the temporary directory (GetTempFileNameA makes it).
static bool temp_file(char (&path)[MAX_PATH]) {
    char dir[MAX_PATH];
    return GetTempPathA(MAX_PATH, dir) != 0 && GetTempFileNameA(dir, "qsk", 0, path) != 0;
}

// A binary stream on a new temporary file, removed when it is closed ("D").
static FILE* temp_stream() {
    char path[MAX_PATH];
    return temp_file(path) ? std::fopen(path, "w+bD") : nullptr;
}

std::string capture(const std::function<void(FILE*)>& print) {
    FILE* f = temp_stream();
    if (f == nullptr) return "<no temporary file>";
    print(f);
    std::rewind(f);
    std::string s = read_file(f);
    std::fclose(f);
    return s;
}

// The earlier calls' results, as the parent hands them to the second run: for each, a line
// "STATUS SIZE" and then SIZE bytes of output.
static bool write_results(const char* path, const std::vector<ChildResult>& results) {
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    bool ok = true;
    for (const ChildResult& r : results) {
        ok = ok && std::fprintf(f, "%d %zu\n", r.status, r.out.size()) > 0 &&
             std::fwrite(r.out.data(), 1, r.out.size(), f) == r.out.size();
    }
    return std::fclose(f) == 0 && ok;
}

static std::vector<ChildResult> read_results(const char* path) {
    std::vector<ChildResult> results;
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return results;
    ChildResult r;
    size_t size = 0;
    while (std::fscanf(f, "%d %zu", &r.status, &size) == 2 && std::fgetc(f) == '\n') {
        r.out.assign(size, '\0');
        if (std::fread(r.out.data(), 1, size, f) != size) break;
        results.push_back(r);
    }
    std::fclose(f);
    return results;
}

ChildResult run_in_child(const std::function<void()>& body) {
    static std::string counted_test;
    static std::vector<ChildResult> results; // this test's calls so far
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    if (name != counted_test) {
        counted_test = name;
        results.clear();
    }
    const size_t call = results.size();

    const char* child_call = std::getenv("QUSK_CHILD_CALL");
    const char* child_out = std::getenv("QUSK_CHILD_OUT");
    const char* child_earlier = std::getenv("QUSK_CHILD_EARLIER");
    if (child_call != nullptr && child_out != nullptr && child_earlier != nullptr) {
        // The second run: the calls before its own give what they gave the parent, so the
        // test reaches its call as the parent did; there the body runs, its standard output
        // in the parent's file.
        static const std::vector<ChildResult> earlier = read_results(child_earlier);
        if (call != size_t(std::atoi(child_call))) {
            results.push_back(call < earlier.size() ? earlier[call] : ChildResult{});
            return results.back();
        }
        std::fflush(nullptr);
        if (std::freopen(child_out, "w", stdout) == nullptr) std::exit(99);
        body();
        std::exit(0);
    }

    ChildResult r;
    char out_path[MAX_PATH];
    char earlier_path[MAX_PATH];
    char self[MAX_PATH];
    if (temp_file(out_path) && temp_file(earlier_path) && write_results(earlier_path, results) &&
        GetModuleFileNameA(nullptr, self, MAX_PATH) != 0) {
        const std::string filter = "--gtest_filter=" + name;
        const std::string call_text = std::to_string(call);
        const std::string quoted_self = std::string("\"") + self + "\"";
        std::fflush(nullptr);
        SetEnvironmentVariableA("QUSK_CHILD_CALL", call_text.c_str());
        SetEnvironmentVariableA("QUSK_CHILD_OUT", out_path);
        SetEnvironmentVariableA("QUSK_CHILD_EARLIER", earlier_path);
        const intptr_t status =
            _spawnl(_P_WAIT, self, quoted_self.c_str(), filter.c_str(), "--gtest_brief=1", nullptr);
        SetEnvironmentVariableA("QUSK_CHILD_CALL", nullptr);
        SetEnvironmentVariableA("QUSK_CHILD_OUT", nullptr);
        SetEnvironmentVariableA("QUSK_CHILD_EARLIER", nullptr);
        if (status >= 0) r.status = int(status);
        FILE* f = std::fopen(out_path, "r");
        if (f != nullptr) {
            r.out = read_file(f);
            std::fclose(f);
        }
    }
    DeleteFileA(out_path);
    DeleteFileA(earlier_path);
    results.push_back(r);
    return r;
}
#else
std::string capture(const std::function<void(FILE*)>& print) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    if (f == nullptr) return "<open_memstream failed>";
    print(f);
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
    FILE* f = std::fopen(path, "rb");
    if (f != nullptr) {
        r.out = read_file(f);
        std::fclose(f);
    }
    close(fd);
    unlink(path);
    return r;
}
#endif

FILE* input_stream(const std::string& text) {
#ifdef _WIN32
    FILE* f = temp_stream();
#else
    FILE* f = std::tmpfile();
#endif
    if (f == nullptr) return nullptr;
    if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
        std::fclose(f);
        return nullptr;
    }
    std::rewind(f);
    return f;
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
