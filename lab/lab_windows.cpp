// The lab's Windows side's paths and error numbers (lab_windows.h).
#include "lab_windows.h"

#include "lab_error.h"

#include <cerrno>

int lab_errno_of(uint32_t error) {
    switch (error) {
    case WIN_ERROR_FILE_NOT_FOUND:
    case WIN_ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case WIN_ERROR_ACCESS_DENIED:
        return EACCES;
    case WIN_ERROR_INVALID_HANDLE:
        return EBADF;
    case WIN_ERROR_SHARING_VIOLATION:
    case WIN_ERROR_LOCK_VIOLATION:
        return EWOULDBLOCK;
    case WIN_ERROR_HANDLE_DISK_FULL:
    case WIN_ERROR_DISK_FULL:
        return ENOSPC;
    case WIN_ERROR_INVALID_FUNCTION:
    case WIN_ERROR_NOT_SUPPORTED:
        return EOPNOTSUPP;
    case WIN_ERROR_FILE_EXISTS:
    case WIN_ERROR_ALREADY_EXISTS:
        return EEXIST;
    case WIN_ERROR_INVALID_PARAMETER:
        return EINVAL;
    case WIN_ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    default:
        return EIO;
    }
}

bool lab_failed() {
    errno = lab_errno_of(lab_windows_calls().get_last_error());
    return false;
}

namespace {

struct ErrorCode {
    int error;
    uint32_t code;
};

// Each errno value the lab fails with or a fault names, and the system error code of that
// meaning (the code's text in Microsoft's table in the comment). EAGAIN is EWOULDBLOCK on
// Linux, so a fault file's EAGAIN fails as the lab's busy lock does.
constexpr ErrorCode LAB_ERROR_CODES[] = {
    {EPERM, WIN_ERROR_PRIVILEGE_NOT_HELD},           // A required privilege is not held
    {ENOENT, WIN_ERROR_FILE_NOT_FOUND},              // cannot find the file specified
    {EIO, WIN_ERROR_IO_DEVICE},                      // ... because of an I/O device error
    {ENXIO, WIN_ERROR_DEV_NOT_EXIST},                // ... device is no longer available
    {EBADF, WIN_ERROR_INVALID_HANDLE},               // The handle is invalid
    {EWOULDBLOCK, WIN_ERROR_LOCK_VIOLATION},         // another process has locked a portion
    {EAGAIN, WIN_ERROR_LOCK_VIOLATION},              // the same (EWOULDBLOCK on Linux)
    {ENOMEM, WIN_ERROR_NOT_ENOUGH_MEMORY},           // Not enough memory resources
    {EACCES, WIN_ERROR_ACCESS_DENIED},               // Access is denied
    {EFAULT, WIN_ERROR_NOACCESS},                    // Invalid access to memory location
    {EBUSY, WIN_ERROR_BUSY},                         // The requested resource is in use
    {EEXIST, WIN_ERROR_FILE_EXISTS},                 // The file exists
    {ENODEV, WIN_ERROR_BAD_UNIT},                    // cannot find the device specified
    {ENOTDIR, WIN_ERROR_DIRECTORY},                  // The directory name is invalid
    {EINVAL, WIN_ERROR_INVALID_PARAMETER},           // The parameter is incorrect
    {EFBIG, WIN_ERROR_FILE_TOO_LARGE},               // The file size exceeds the limit allowed
    {ENOSPC, WIN_ERROR_DISK_FULL},                   // There is not enough space on the disk
    {EROFS, WIN_ERROR_WRITE_PROTECT},                // The media is write protected
    {ENAMETOOLONG, WIN_ERROR_FILENAME_EXCED_RANGE},  // The filename ... is too long
    {ENOSYS, WIN_ERROR_CALL_NOT_IMPLEMENTED},        // not supported on this system
    {ENOTEMPTY, WIN_ERROR_DIR_NOT_EMPTY},            // The directory is not empty
    {ELOOP, WIN_ERROR_CANT_RESOLVE_FILENAME},        // The name of the file cannot be resolved
    {EILSEQ, WIN_ERROR_NO_UNICODE_TRANSLATION},      // No mapping for the Unicode character
    {EOVERFLOW, WIN_ERROR_ARITHMETIC_OVERFLOW},      // Arithmetic result exceeded 32 bits
    {EOPNOTSUPP, WIN_ERROR_NOT_SUPPORTED},           // The request is not supported
    {ENOBUFS, WIN_ERROR_NO_SYSTEM_RESOURCES},        // Insufficient system resources exist
    {ETIMEDOUT, WIN_ERROR_SEM_TIMEOUT},              // what a device's I/O timeout is reported as
    {LAB_ENOMEDIUM, WIN_ERROR_NOT_READY},            // The device is not ready (no medium)
    {LAB_EMEDIUMTYPE, WIN_ERROR_UNRECOGNIZED_MEDIA}, // The disk media is not recognized
    {ECANCELED, WIN_ERROR_OPERATION_ABORTED},        // The I/O operation has been aborted
};

} // namespace

uint32_t lab_error_code_of(int error) {
    for (const ErrorCode& row : LAB_ERROR_CODES)
        if (row.error == error) return row.code;
    return WIN_ERROR_GEN_FAILURE; // A device attached to the system is not functioning
}

bool lab_wide_path(const std::string& path, std::u16string* wide) {
    wide->clear();
    for (size_t i = 0; i < path.size();) {
        const auto b = uint8_t(path[i]);
        const size_t length = b < 0x80             ? 1
                              : (b & 0xE0) == 0xC0 ? 2
                              : (b & 0xF0) == 0xE0 ? 3
                              : (b & 0xF8) == 0xF0 ? 4
                                                   : 0;
        if (length == 0 || i + length > path.size()) {
            errno = EILSEQ;
            return false;
        }
        uint32_t c = length == 1 ? b : b & (0x7Fu >> length);
        for (size_t k = 1; k < length; ++k) {
            const auto next = uint8_t(path[i + k]);
            if ((next & 0xC0) != 0x80) {
                errno = EILSEQ;
                return false;
            }
            c = c << 6 | (next & 0x3Fu);
        }
        constexpr uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < least[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c == 0) {
            errno = EILSEQ;
            return false;
        }
        if (c == '/') c = '\\';
        if (c >= 0x10000) {
            wide->push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            wide->push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            wide->push_back(char16_t(c));
        }
        i += length;
    }
    return true;
}

std::string lab_utf8_name(const std::u16string& name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        uint32_t c = name[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
            name[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(name[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | c >> 18);
            out += char(0x80 | (c >> 12 & 0x3F));
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}
