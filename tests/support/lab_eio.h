// The lab's EIO (a `fail EIO` fault, a drive that cannot take a command) as qusk reports it:
// on Linux the errno value 5 and the C library's text; on Windows (a test built with
// QUSK_UNDER_WINE) the system error code of its meaning, ERROR_IO_DEVICE (1117), and its text
// in Wine's message table. qusk ends with 512 + the number.
#pragma once

#include <string>

#ifdef QUSK_UNDER_WINE
constexpr int EIO_REPORTED = 1117;
inline const std::string EIO_TEXT = "I/O device error.";
#else
constexpr int EIO_REPORTED = 5;
inline const std::string EIO_TEXT = "Input/output error";
#endif
