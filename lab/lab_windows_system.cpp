// The calls the lab's Windows side makes, from the system (built on Windows only).
#include "lab_windows.h"

const WindowsCalls& lab_windows_calls() {
    return system_windows_calls();
}
