// A lab in a temporary directory of its own, and the built qusk and qusklab run against it as
// processes (the directory is qusk's working directory, where it writes sense.dat).
#pragma once

#include "child_process.h"
#include "text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class LabRuns : public ::testing::Test {
  protected:
    TempDir dir;
    std::string lab = dir.file("lab");

    // qusk with QUSK_LAB=lab and SYSTEMDRIVE=C:. Its standard error is text (program_text:
    // under Wine, CR LF made "\n"); its standard output carries the data read, binary.
    ProcessResult qusk(const std::vector<std::string>& args) {
        ProcessOptions o;
        o.cwd = dir.path();
        o.env = {{"QUSK_LAB", lab}, {"SYSTEMDRIVE", "C:"}};
        ProcessResult r = run_process(QUSK_PATH, args, o);
        r.err = program_text(r.err);
        return r;
    }
    // qusklab --lab lab ARGS..., QUSK_LAB unset; its text as program_text gives it.
    ProcessResult qusklab(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"--lab", lab};
        all.insert(all.end(), args.begin(), args.end());
        ProcessOptions o;
        o.unset = {"QUSK_LAB"};
        ProcessResult r = run_process(QUSKLAB_PATH, all, o);
        r.out = program_text(r.out);
        r.err = program_text(r.err);
        return r;
    }
};
