// The lab's Windows side's paths and error numbers (lab_windows.h).
#include "lab_windows.h"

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
