// Running a built program as a process, for the end-to-end tests.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

struct ProcessResult {
    int status = -1; // exit status, or -1 when the process did not exit normally
    std::string out; // standard output
    std::string err; // standard error
};

struct ProcessOptions {
    std::string input;                      // standard input
    std::string cwd;                        // working directory; empty: inherit
    std::map<std::string, std::string> env; // variables to set
    std::vector<std::string> unset;         // variables to remove
    std::string out_path;                   // standard output opened from here (/dev/full);
                                            // empty: captured
    long long file_size_limit = -1;         // RLIMIT_FSIZE, SIGXFSZ ignored, so a write past
                                            // it fails with EFBIG; -1: inherited
};

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options = {});

// A fresh directory under the system's temporary directory, removed by its destructor.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& content) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;

  private:
    std::string path_;
};

// A program started by start_process and still running: its standard error comes through a
// pipe, so the caller can follow it while the program runs; finish_process waits for its end.
struct StartedProcess {
    pid_t pid = -1;
    int err = -1;                // read end of the pipe on its standard error
    std::string err_read;        // what has come through it so far
    std::unique_ptr<TempDir> io; // its standard input and output files
};

StartedProcess start_process(const std::string& program, const std::vector<std::string>& args,
                             const ProcessOptions& options = {});

// Reads the started program's standard error until what came through holds `text`: true then,
// false when the stream ends first (or stays silent for a minute, the program taken as stuck).
bool read_error_until(StartedProcess& process, const std::string& text);

// Reads the rest of its standard error, waits for it to end and gives what it did.
ProcessResult finish_process(StartedProcess& process);

// The status a Linux parent sees when a program ends with `status`: its low 8 bits; under Wine
// (a test built with QUSK_UNDER_WINE, running Windows programs) too, except that Wine makes a
// status whose low 8 bits are 0 and which is not 0 itself end its process with 1 (on Windows
// the parent gets the whole number).
constexpr int delivered_status(int status) {
#ifdef QUSK_UNDER_WINE
    if (status != 0 && (status & 0xff) == 0) return 1;
#endif
    return status & 0xff;
}
