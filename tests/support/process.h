// Running a built program as a process, for the end-to-end tests.
#pragma once

#include <map>
#include <string>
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
