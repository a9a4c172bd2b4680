// qusk run as a process in a fresh directory, with no lab and no system drive set: what it
// printed, its status, and the files it left (sense.dat, errout.dat).
#pragma once

#include "child_process.h"

#include <string>
#include <vector>

struct QuskRun {
    ProcessResult result;
    std::string sense;
    bool sense_exists = false;
    std::string errout;
    bool errout_exists = false;
};

inline QuskRun qusk(const std::vector<std::string>& args) {
    TempDir dir;
    ProcessOptions o;
    o.cwd = dir.path();
    o.unset = {"QUSK_LAB", "SYSTEMDRIVE"};
    QuskRun run;
    run.result = run_process(QUSK_PATH, args, o);
    run.sense_exists = dir.exists("sense.dat");
    if (run.sense_exists) run.sense = dir.read("sense.dat");
    run.errout_exists = dir.exists("errout.dat");
    if (run.errout_exists) run.errout = dir.read("errout.dat");
    return run;
}
