// The Windows process services, in the shape of the device layer's (device_layer.h): the
// system's text for an error code (FormatMessageA), the environment lookup
// (GetEnvironmentVariableA), the tick count (GetTickCount) and the pause (Sleep), each
// through `calls`.
#pragma once

#include "windows_calls.h"

#include <cstddef>
#include <cstdint>

// The system's text for error code `error`, asked into a buffer of `size` characters (qusk's
// 80) and given without the line end the system puts after it (its full stop stays). False
// with the system's error code in `failure` when the call fails: the code has no text
// (ERROR_MR_MID_NOT_FOUND) or its text with the line end and the terminator does not fit
// (ERROR_INSUFFICIENT_BUFFER).
bool windows_system_message(const WindowsCalls& calls, int error, char* text, size_t size,
                            int* failure);

// Looks an environment variable up (the system ignores the case of its name). Returns the
// value's length when it fits in `size` with its terminator, the size needed when it does
// not (leaving `value` as it was), and 0 when the variable is not set (`value` empty).
uint32_t windows_get_environment(const WindowsCalls& calls, const char* name, char* value,
                                 uint32_t size);

// Milliseconds since the system started, 32 bits, wrapping after 49.7 days.
uint32_t windows_tick_count(const WindowsCalls& calls);

// Pauses for `ms` milliseconds.
void windows_pause_ms(const WindowsCalls& calls, uint32_t ms);
