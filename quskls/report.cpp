// quskls's reports of what failed.
#include "report.h"

#include "device_layer.h"

#include <cerrno>
#include <cstdio>

// Puts failures on standard error in one form, and turns a failed flush or an earlier write error
// on standard output into the exit status.
void report(const std::string& what, int error) {
    char text[256];
    int failure = 0;
    if (!system_message(error, text, sizeof text, &failure))
        std::snprintf(text, sizeof text, "error %d", error);
    std::fprintf(stderr, "quskls: %s: %s\n", what.c_str(), text);
}

int finish_output() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    report("cannot write standard output", errno);
    return EXIT_FAILED;
}
