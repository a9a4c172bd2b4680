// qusk run as a process in a fresh directory, with no lab and no system drive set (unless
// `env` sets them): what it
// printed, its status, and the files it left (sense.dat, errout.dat). Under Wine (qusk.exe,
// QUSK_UNDER_WINE) the text it wrote, on its streams and in errout.dat, comes with CRLF line
// ends: they are made "\n", a bare "\n" shown; sense.dat is binary and stays as it is.
#pragma once

#include "child_process.h"
#include "text.h"

#include <map>
#include <string>
#include <vector>

struct QuskRun {
    ProcessResult result;
    std::string sense;
    bool sense_exists = false;
    std::string errout;
    bool errout_exists = false;
};

inline QuskRun qusk(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env = {}) {
    TempDir dir;
    ProcessOptions o;
    o.cwd = dir.path();
    o.env = env;
    for (const char* name : {"QUSK_LAB", "SYSTEMDRIVE"})
        if (env.count(name) == 0) o.unset.push_back(name);
    QuskRun run;
    run.result = run_process(QUSK_PATH, args, o);
    run.sense_exists = dir.exists("sense.dat");
    if (run.sense_exists) run.sense = dir.read("sense.dat");
    run.errout_exists = dir.exists("errout.dat");
    if (run.errout_exists) run.errout = dir.read("errout.dat");
#ifdef QUSK_UNDER_WINE
    run.result.out = lf_line_ends(run.result.out);
    run.result.err = lf_line_ends(run.result.err);
    run.errout = lf_line_ends(run.errout);
#endif
    return run;
}

// The program's name as qusk itself sees it (-echo shows it): under Wine, qusk.exe's path as a
// Windows name on Wine's drive Z:, the root of the Linux file system.
inline std::string qusk_own_name() {
#ifdef QUSK_UNDER_WINE
    std::string name = "Z:" + std::string(QUSK_EXE_PATH);
    for (char& c : name)
        if (c == '/') c = '\\';
    return name;
#else
    return QUSK_PATH;
#endif
}
