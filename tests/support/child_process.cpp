#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Forks and runs `program` with standard input and output through the files stdin and stdout
// of `io`, standard error into `err_fd` (a pipe's write end) or, when it is -1, into the file
// stderr of `io`.
pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const ProcessOptions& options, const TempDir& io, int err_fd) {
    io.write("stdin", options.input);
    const std::string in = io.file("stdin"), out = io.file("stdout"), err = io.file("stderr");

    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fin = open(in.c_str(), O_RDONLY);
        const int fout = options.out_path.empty()
                             ? open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                             : open(options.out_path.c_str(), O_WRONLY);
        const int ferr =
            err_fd >= 0 ? err_fd : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fin < 0 || fout < 0 || ferr < 0) _exit(127);
        dup2(fin, STDIN_FILENO);
        dup2(fout, STDOUT_FILENO);
        dup2(ferr, STDERR_FILENO);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
        if (options.file_size_limit >= 0) {
            const rlimit limit{rlim_t(options.file_size_limit), rlim_t(options.file_size_limit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
            std::signal(SIGXFSZ, SIG_IGN); // kept across exec
        }
        for (const auto& name : options.unset) unsetenv(name.c_str());
        for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

int wait_status(pid_t pid) {
    int st = 0;
    if (pid < 0) return -1;
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Appends one read's worth of the pipe to err_read; false at its end, or when nothing came
// for `timeout_ms` (-1: no limit).
bool read_more(StartedProcess& process, int timeout_ms) {
    pollfd p{process.err, POLLIN, 0};
    int ready;
    while ((ready = poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
    }
    if (ready <= 0) return false;
    char buffer[4096];
    ssize_t n;
    while ((n = read(process.err, buffer, sizeof buffer)) < 0 && errno == EINTR) {
    }
    if (n <= 0) return false;
    process.err_read.append(buffer, size_t(n));
    return true;
}

} // namespace

TempDir::TempDir() {
    // What the tests make in it (labs among them, which refuse what group or others may
    // write) is made as under the usual umask, whatever the caller's.
    umask(022);
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/qusk-test-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& content) const {
    std::ofstream f(file(name), std::ios::binary);
    f << content;
}

std::string TempDir::read(const std::string& name) const {
    return slurp(file(name));
}

bool TempDir::exists(const std::string& name) const {
    return std::filesystem::exists(file(name));
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
    // Standard streams go through files, so a large output can never block the child.
    TempDir io;
    ProcessResult r;
    r.status = wait_status(spawn(program, args, options, io, -1));
    r.out = io.read("stdout");
    r.err = io.read("stderr");
    return r;
}

StartedProcess start_process(const std::string& program, const std::vector<std::string>& args,
                             const ProcessOptions& options) {
    StartedProcess process;
    process.io = std::make_unique<TempDir>();
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return process;
    process.err = ends[0];
    process.pid = spawn(program, args, options, *process.io, ends[1]);
    close(ends[1]);
    return process;
}

bool read_error_until(StartedProcess& process, const std::string& text) {
    constexpr int STUCK_MS = 60000; // silent this long, the program is taken as stuck
    while (process.err_read.find(text) == std::string::npos) {
        if (process.err < 0 || !read_more(process, STUCK_MS)) return false;
    }
    return true;
}

ProcessResult finish_process(StartedProcess& process) {
    // Read to the end first: a program writing more than the pipe holds would never end.
    while (process.err >= 0 && read_more(process, -1)) {
    }
    if (process.err >= 0) close(process.err);
    process.err = -1;
    ProcessResult r;
    r.status = wait_status(process.pid);
    process.pid = -1;
    if (process.io) r.out = process.io->read("stdout");
    r.err = process.err_read;
    return r;
}
