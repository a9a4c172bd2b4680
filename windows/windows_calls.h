// The Windows calls that the device layer and the process services make, as a table: the
// real build fills it from the system (windows_system_calls.cpp, the one file that includes
// <windows.h>), a test with a fake. The constants are the values Microsoft documents.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// CreateFileA's arguments for a device opened for reading and writing.
constexpr uint32_t WIN_GENERIC_READ = 0x80000000u;
constexpr uint32_t WIN_GENERIC_WRITE = 0x40000000u;
constexpr uint32_t WIN_FILE_SHARE_READ = 0x1;
constexpr uint32_t WIN_FILE_SHARE_WRITE = 0x2;
constexpr uint32_t WIN_OPEN_EXISTING = 3;
constexpr uint32_t WIN_OPEN_ALWAYS = 4;
// CreateFileA's flag that opens a reparse point (a symbolic link, a junction) itself, never
// what it points to.
constexpr uint32_t WIN_FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000u;

// A file's attributes (GetFileInformationByHandle) and type (GetFileType).
constexpr uint32_t WIN_FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t WIN_FILE_ATTRIBUTE_DEVICE = 0x40;
constexpr uint32_t WIN_FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
// The attributes of what is not a regular file: a directory, a device, a reparse point.
constexpr uint32_t WIN_NOT_REGULAR_ATTRIBUTES =
    WIN_FILE_ATTRIBUTE_DIRECTORY | WIN_FILE_ATTRIBUTE_DEVICE | WIN_FILE_ATTRIBUTE_REPARSE_POINT;
constexpr uint32_t WIN_FILE_TYPE_DISK = 1;

// FormatMessageA's flags: the system's message table, inserts left as they are.
constexpr uint32_t WIN_FORMAT_MESSAGE_IGNORE_INSERTS = 0x200;
constexpr uint32_t WIN_FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;

// The system error codes (GetLastError) the kit meets by name.
constexpr uint32_t WIN_ERROR_INVALID_FUNCTION = 1;
constexpr uint32_t WIN_ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t WIN_ERROR_ACCESS_DENIED = 5;
constexpr uint32_t WIN_ERROR_INVALID_HANDLE = 6;
constexpr uint32_t WIN_ERROR_NOT_READY = 21;
constexpr uint32_t WIN_ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t WIN_ERROR_INSUFFICIENT_BUFFER = 122;
constexpr uint32_t WIN_ERROR_ENVVAR_NOT_FOUND = 203;
constexpr uint32_t WIN_ERROR_MR_MID_NOT_FOUND = 317;
constexpr uint32_t WIN_ERROR_REVISION_MISMATCH = 1306;

// The lab's file calls (wide-character names, UTF-16 from the lab's UTF-8): CreateFileW's
// access rights, sharing, dispositions and flags; the attributes; the error codes the lab
// meets by name; the file system controls of a sparse file.
constexpr uint32_t WIN_FILE_APPEND_DATA = 0x4;
constexpr uint32_t WIN_FILE_READ_ATTRIBUTES = 0x80;
constexpr uint32_t WIN_READ_CONTROL = 0x20000;
constexpr uint32_t WIN_SYNCHRONIZE = 0x100000;
constexpr uint32_t WIN_FILE_LIST_DIRECTORY = 0x1;
constexpr uint32_t WIN_FILE_SHARE_DELETE = 0x4;
constexpr uint32_t WIN_CREATE_NEW = 1;
constexpr uint32_t WIN_FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr uint32_t WIN_FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;
constexpr uint32_t WIN_FILE_FLAG_WRITE_THROUGH = 0x80000000u;
constexpr uint32_t WIN_INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr uint32_t WIN_MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr uint32_t WIN_MOVEFILE_WRITE_THROUGH = 0x8;
constexpr uint32_t WIN_ERROR_PATH_NOT_FOUND = 3;
constexpr uint32_t WIN_ERROR_SHARING_VIOLATION = 32;
constexpr uint32_t WIN_ERROR_LOCK_VIOLATION = 33;
constexpr uint32_t WIN_ERROR_HANDLE_EOF = 38;
constexpr uint32_t WIN_ERROR_HANDLE_DISK_FULL = 39;
constexpr uint32_t WIN_ERROR_NOT_SUPPORTED = 50;
constexpr uint32_t WIN_ERROR_FILE_EXISTS = 80;
constexpr uint32_t WIN_ERROR_DISK_FULL = 112;
constexpr uint32_t WIN_ERROR_DIR_NOT_EMPTY = 145;
constexpr uint32_t WIN_ERROR_ALREADY_EXISTS = 183;
constexpr uint32_t WIN_ERROR_MORE_DATA = 234;
constexpr uint32_t WIN_ERROR_IO_PENDING = 997;
// The codes the lab's failures are reported with (lab_error_code_of, lab_windows.h).
constexpr uint32_t WIN_ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t WIN_ERROR_WRITE_PROTECT = 19;
constexpr uint32_t WIN_ERROR_BAD_UNIT = 20;
constexpr uint32_t WIN_ERROR_GEN_FAILURE = 31;
constexpr uint32_t WIN_ERROR_DEV_NOT_EXIST = 55;
constexpr uint32_t WIN_ERROR_CALL_NOT_IMPLEMENTED = 120;
constexpr uint32_t WIN_ERROR_SEM_TIMEOUT = 121;
constexpr uint32_t WIN_ERROR_BUSY = 170;
constexpr uint32_t WIN_ERROR_FILENAME_EXCED_RANGE = 206;
constexpr uint32_t WIN_ERROR_FILE_TOO_LARGE = 223;
constexpr uint32_t WIN_ERROR_DIRECTORY = 267;
constexpr uint32_t WIN_ERROR_ARITHMETIC_OVERFLOW = 534;
constexpr uint32_t WIN_ERROR_OPERATION_ABORTED = 995;
constexpr uint32_t WIN_ERROR_NOACCESS = 998;
constexpr uint32_t WIN_ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr uint32_t WIN_ERROR_IO_DEVICE = 1117;
constexpr uint32_t WIN_ERROR_PRIVILEGE_NOT_HELD = 1314;
constexpr uint32_t WIN_ERROR_NO_SYSTEM_RESOURCES = 1450;
constexpr uint32_t WIN_ERROR_UNRECOGNIZED_MEDIA = 1785;
constexpr uint32_t WIN_ERROR_CANT_RESOLVE_FILENAME = 1921;
constexpr uint32_t WIN_FSCTL_SET_SPARSE = 0x000900C4u;
constexpr uint32_t WIN_FSCTL_SET_ZERO_DATA = 0x000980C8u;
constexpr uint32_t WIN_FSCTL_QUERY_ALLOCATED_RANGES = 0x000940CFu;
// WriteFile's offset that means the file's end (an OVERLAPPED of all bits set).
constexpr uint64_t WIN_END_OF_FILE = UINT64_MAX;

// A file's security (GetSecurityInfo): its owner's SID and its DACL as the system lays them
// out (a SID: revision, count, 6-byte authority, 32-bit subauthorities; an ACL: its 8-byte
// header, then the ACEs). No DACL at all (`has_dacl` false) lets everyone in.
struct WinSecurity {
    std::vector<uint8_t> owner;
    bool has_dacl = false;
    std::vector<uint8_t> dacl;
};

// A HANDLE; CreateFileA's failure is INVALID_HANDLE_VALUE, the handle whose bits are all set.
using WinHandle = void*;
inline WinHandle win_invalid_handle() {
    return reinterpret_cast<WinHandle>(~uintptr_t(0));
}

// What GetConsoleScreenBufferInfo says of a console's screen buffer: its width in columns
// (dwSize.X) and the columns its window shows (srWindow.Left to srWindow.Right, both included).
struct WinConsoleScreen {
    int16_t buffer_columns = 0;
    int16_t window_left = 0;
    int16_t window_right = 0;
};

struct WindowsCalls {
    // CreateFileA with no security attributes and no template file.
    std::function<WinHandle(const char* name, uint32_t access, uint32_t share, uint32_t disposition,
                            uint32_t flags)>
        create_file;
    // DeviceIoControl without an OVERLAPPED record (the call waits for the completion).
    std::function<bool(WinHandle handle, uint32_t code, void* in, uint32_t in_size, void* out,
                       uint32_t out_size, uint32_t* returned)>
        device_io_control;
    std::function<bool(WinHandle handle)> close_handle;
    std::function<uint32_t()> get_last_error;
    // FormatMessageA with no message source and no insert arguments: the characters written
    // to `buffer` (without the terminator), 0 on failure.
    std::function<uint32_t(uint32_t flags, uint32_t message_id, uint32_t language_id, char* buffer,
                           uint32_t size)>
        format_message;
    std::function<uint32_t(const char* name, char* buffer, uint32_t size)> get_environment_variable;
    // GetFileInformationByHandle's dwFileAttributes; false on failure.
    std::function<bool(WinHandle handle, uint32_t* attributes)> get_file_attributes;
    std::function<uint32_t(WinHandle handle)> get_file_type;
    // SetEndOfFile: the file ends at its file pointer.
    std::function<bool(WinHandle handle)> set_end_of_file;
    // GetConsoleScreenBufferInfo; false when the handle is not a console's screen buffer.
    std::function<bool(WinHandle handle, WinConsoleScreen* screen)> get_console_screen;
    std::function<uint32_t()> get_tick_count;
    std::function<void(uint32_t ms)> sleep;
    // The lab's file calls. CreateFileW with no template file; a file it makes gets `dacl` (an
    // ACL's bytes), protected from what its directory would pass on, or, when null, what the
    // directory passes on.
    std::function<WinHandle(const char16_t* name, uint32_t access, uint32_t share,
                            uint32_t disposition, uint32_t flags, const std::vector<uint8_t>* dacl)>
        create_file_w;
    // GetFileAttributesW (a reparse point's own, not followed); WIN_INVALID_FILE_ATTRIBUTES on
    // failure.
    std::function<uint32_t(const char16_t* name)> get_file_attributes_w;
    // GetFileInformationByHandle: the attributes, the volume's serial number and the file index.
    std::function<bool(WinHandle handle, uint32_t* attributes, uint32_t* volume, uint64_t* index)>
        get_file_identity;
    std::function<bool(WinHandle handle, uint64_t* size)> get_file_size;
    // SetFileInformationByHandle's FileEndOfFileInfo: the file ends at `size`.
    std::function<bool(WinHandle handle, uint64_t size)> set_file_size;
    // ReadFile and WriteFile of a handle opened for synchronous I/O, at `offset` (an
    // OVERLAPPED's Offset and OffsetHigh); WriteFile's WIN_END_OF_FILE appends.
    std::function<bool(WinHandle handle, void* data, uint32_t size, uint64_t offset,
                       uint32_t* done)>
        read_file;
    std::function<bool(WinHandle handle, const void* data, uint32_t size, uint64_t offset,
                       uint32_t* done)>
        write_file;
    std::function<bool(WinHandle handle)> flush_file_buffers;
    // LockFileEx of the file's first byte, exclusive; without `wait`, LOCKFILE_FAIL_IMMEDIATELY
    // (ERROR_LOCK_VIOLATION when another holds it). UnlockFileEx gives it back.
    std::function<bool(WinHandle handle, bool wait)> lock_file;
    std::function<bool(WinHandle handle)> unlock_file;
    std::function<bool(const char16_t* from, const char16_t* to, uint32_t flags)> move_file;
    std::function<bool(const char16_t* name)> delete_file;
    // CreateDirectoryW; the directory gets `dacl` as CreateFileW's file does.
    std::function<bool(const char16_t* name, const std::vector<uint8_t>* dacl)> create_directory;
    std::function<bool(const char16_t* name)> remove_directory;
    // FindFirstFileW, FindNextFileW and FindClose over `pattern` (DIR\*): every name found,
    // "." and ".." too; false with the error of FindFirstFileW or FindNextFileW (not
    // ERROR_NO_MORE_FILES).
    std::function<bool(const char16_t* pattern, std::vector<std::u16string>* names)> find_files;
    // GetSecurityInfo of the handle (opened with READ_CONTROL): its owner and DACL.
    std::function<bool(WinHandle handle, WinSecurity* security)> get_security;
    // The process token's user SID (TokenUser) and the owner it gives new files (TokenOwner).
    std::function<bool(std::vector<uint8_t>* user, std::vector<uint8_t>* owner)> get_user_sids;
    // CreateFileMappingW (PAGE_READWRITE, `size` bytes) and MapViewOfFile (FILE_MAP_WRITE) of
    // the file's first bytes; UnmapViewOfFile and CloseHandle; FlushViewOfFile.
    std::function<bool(WinHandle handle, uint64_t size, uint8_t** bytes, WinHandle* section)>
        map_file;
    std::function<void(uint8_t* bytes, WinHandle section)> unmap_file;
    std::function<bool(uint8_t* bytes, uint64_t size)> flush_view;
};

// The system's calls (on Windows only), one table for the program.
const WindowsCalls& system_windows_calls();
