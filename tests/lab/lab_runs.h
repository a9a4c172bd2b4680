// A lab in a temporary directory of its own, and the built qusk and qusklab run against it as
// processes (the directory is qusk's working directory, where it writes sense.dat).
#pragma once

#include "child_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class LabRuns : public ::testing::Test {
  protected:
    TempDir dir;
    std::string lab = dir.file("lab");

    // qusk with QUSK_LAB=lab and SYSTEMDRIVE=C:.
    ProcessResult qusk(const std::vector<std::string>& args) {
        ProcessOptions o;
        o.cwd = dir.path();
        o.env = {{"QUSK_LAB", lab}, {"SYSTEMDRIVE", "C:"}};
        return run_process(QUSK_PATH, args, o);
    }
    // qusklab --lab lab ARGS..., QUSK_LAB unset.
    ProcessResult qusklab(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"--lab", lab};
        all.insert(all.end(), args.begin(), args.end());
        ProcessOptions o;
        o.unset = {"QUSK_LAB"};
        return run_process(QUSKLAB_PATH, all, o);
    }
};
