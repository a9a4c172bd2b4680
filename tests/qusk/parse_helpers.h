// parse_options run in the test process on "qusk g:" followed by options, and in a child
// when the parse ends the process; ParseTest holds the settings they fill.
#pragma once

#include "capture.h"
#include "qusk.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// The argument vector of "qusk g:" followed by `options`.
struct Argv {
    std::vector<std::string> text;
    std::vector<char*> ptrs;
    explicit Argv(std::vector<std::string> options) : text{"qusk", "g:"} {
        text.insert(text.end(), options.begin(), options.end());
        for (std::string& t : text) ptrs.push_back(t.data());
        ptrs.push_back(nullptr);
    }
    int argc() const { return int(text.size()); }
    char** argv() { return ptrs.data(); }
};

inline void parse(RunSettings& settings, const std::vector<std::string>& options) {
    Argv a(options);
    parse_options(settings, a.argc(), a.argv());
}

// The exit status of a parse that ends the process, as the parent sees it.
inline int parse_status(RunSettings& settings, const std::vector<std::string>& options) {
    return run_in_child([&] {
               // The child's own diagnostics out of the way; a child that cannot ends abnormally.
               if (std::freopen("/dev/null", "w", stderr) == nullptr) std::abort();
               parse(settings, options);
           })
        .status;
}

// The 12 bytes of the CDB template the builders fill.
using Cdb = std::array<uint8_t, 12>;
inline Cdb template_bytes(const RunSettings& settings) {
    Cdb c{};
    for (size_t i = 0; i < c.size(); ++i) c[i] = settings.cdb[i];
    return c;
}

// A test of the command line: the settings of its run, and the helpers above on them. The
// streams that options opened are closed at the end.
class ParseTest : public ::testing::Test {
  protected:
    void TearDown() override {
        if (settings.cdbfile != nullptr) std::fclose(settings.cdbfile);
        if (settings.txdatafile != nullptr) std::fclose(settings.txdatafile);
    }
    void parse(const std::vector<std::string>& options) { ::parse(settings, options); }
    int parse_status(const std::vector<std::string>& options) {
        return ::parse_status(settings, options);
    }
    Cdb template_bytes() const { return ::template_bytes(settings); }

    RunSettings settings;
};
