// The calls the lab's Windows side makes, from the system (built on Windows only).
#include "lab_windows.h"

const WindowsCalls& lab_windows_calls() {
    static const WindowsCalls calls = system_windows_calls();
    return calls;
}
