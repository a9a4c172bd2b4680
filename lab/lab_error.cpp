// The lab's failures and notes, and its one printf into a string.
#include "lab_error.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

// Makes the LabError values the rest of the lab returns, and the text inside them. lab_invalid and
// lab_system_failure both go through lab_failure, and lab_format hands its arguments to
// lab_vformat, which measures the text before writing it.
LabError lab_failure(int error, std::string message) {
    return LabError{error, std::move(message)};
}

LabError lab_invalid(std::string problem) {
    return lab_failure(EINVAL, std::move(problem));
}

LabError lab_system_failure(int error, const char* what, const std::string& path) {
    return lab_failure(
        error, lab_format("qusk lab: cannot %s %s: %s", what, path.c_str(), std::strerror(error)));
}

void print_lab_messages(FILE* out, const LabNotes& notes, const LabError& failure) {
    for (const std::string& line : notes.lines) std::fprintf(out, "%s\n", line.c_str());
    if (!failure.message.empty()) std::fprintf(out, "%s\n", failure.message.c_str());
}

std::string lab_format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = lab_vformat(fmt, args);
    va_end(args);
    return text;
}

std::string lab_vformat(const char* fmt, va_list args) {
    va_list again;
    // The measuring pass uses up args, so the writing pass needs a copy taken before it.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, args);
    std::string text(length > 0 ? size_t(length) : 0, '\0');
    // The extra byte is for the terminator, which std::string already has room for.
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    va_end(again);
    return text;
}
