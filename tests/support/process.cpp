/*
 * Runs a program as a child process and gathers its exit status and output through files in a
 * scratch directory. The child opens those files as its standard streams before it becomes the
 * program. The parent reads the output back only after the wait, and the directory goes when the
 * call returns.
 */
#include "process.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A file that cannot be opened reads as an empty string, just like an empty one.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace

TempDir::TempDir() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/qusk-test-XXXXXX";
    // mkdtemp replaces the X's in place, so tmpl holds the real name only after this call.
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
}

TempDir::~TempDir() {
    // With an error code, a failed removal does not throw out of the destructor.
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
    io.write("stdin", options.input);
    const std::string in = io.file("stdin"), out = io.file("stdout"), err = io.file("stderr");

    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fin = open(in.c_str(), O_RDONLY);
        const int fout = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int ferr = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // _exit skips the exit handlers and stdio buffers inherited from the parent. A program's
        // own status 127 looks the same to the caller.
        if (fin < 0 || fout < 0 || ferr < 0) _exit(127);
        dup2(fin, STDIN_FILENO);
        dup2(fout, STDOUT_FILENO);
        dup2(ferr, STDERR_FILENO);
        // Comes before execv, so a relative program path is resolved from the new directory.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
        // Removal goes first: a name in both lists ends up set.
        for (const auto& name : options.unset) unsetenv(name.c_str());
        for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    ProcessResult r;
    int st = 0;
    waitpid(pid, &st, 0);
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}
