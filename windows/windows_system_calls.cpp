// The Windows calls of the device layer and the process services, from the system. The one
// file of the kit that includes <windows.h>; built on Windows only.
#include "windows_calls.h"

#include <windows.h>

#include <aclapi.h>
#include <cstring>

namespace {

// On Windows wchar_t is 16 bits wide like char16_t but a distinct type, so the pointer is cast and
// no text is converted or copied. The result lives as long as `name` does.
const wchar_t* wide(const char16_t* name) {
    return reinterpret_cast<const wchar_t*>(name);
}

// An OVERLAPPED that names `offset` (all bits set: the file's end).
OVERLAPPED at(uint64_t offset) {
    // Splits the offset into two 32-bit halves: 0x100000005 gives Offset 5 and OffsetHigh 1.
    // WIN_END_OF_FILE gives 0xFFFFFFFF in both, which WriteFile takes as an append. The event
    // handle stays null.
    OVERLAPPED o{};
    o.Offset = DWORD(offset & 0xFFFFFFFFu);
    o.OffsetHigh = DWORD(offset >> 32);
    return o;
}

// The bytes of a SID the system gave.
std::vector<uint8_t> sid_bytes(PSID sid) {
    // A SID holds its own length and no pointers, so a flat copy is complete and outlives the
    // buffer it came from. `sid` must be a valid SID, because GetLengthSid reads its subauthority
    // count.
    const auto* p = static_cast<const uint8_t*>(sid);
    return std::vector<uint8_t>(p, p + GetLengthSid(sid));
}

// A token's information of `kind`, whole.
std::vector<uint8_t> token_information(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
    // Asks twice: the first call, with no buffer, is there to fail and report the size needed, and
    // the second fills the buffer. An empty result means failure. The record holds pointers into
    // this same buffer; returning the vector hands the buffer over, but a copy of the vector would
    // still point into the old one.
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    std::vector<uint8_t> info(size);
    if (size == 0 || GetTokenInformation(token, kind, info.data(), size, &size) == FALSE)
        info.clear();
    return info;
}

// The security attributes of what a call makes: `dacl` (an ACL's bytes, which the system reads
// as its ACL record), protected from what the directory would pass on; none when null.
class Protected {
  public:
    // The descriptor points at acl_'s bytes and the attributes point at the descriptor, so the
    // object must stay in place, uncopied, until the call that uses attributes() has returned. The
    // ACL is copied into acl_ first, as the system's function takes a pointer to non-const data.
    explicit Protected(const std::vector<uint8_t>* dacl) {
        if (dacl == nullptr) return;
        acl_ = *dacl;
        // The order matters: the descriptor must be initialized before a DACL can be set in it.
        // SE_DACL_PROTECTED is what keeps the directory's inheritable entries from being added to
        // the given ones.
        if (InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) == FALSE ||
            SetSecurityDescriptorDacl(&descriptor_, TRUE, reinterpret_cast<PACL>(acl_.data()),
                                      FALSE) == FALSE ||
            SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED) ==
                FALSE)
            return;
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = &descriptor_;
        attributes_.bInheritHandle = FALSE;
        ready_ = true;
    }
    // Points into this object, so it is good only during its lifetime. Null stands for a call
    // without security attributes, as when no `dacl` was given.
    SECURITY_ATTRIBUTES* attributes() { return ready_ ? &attributes_ : nullptr; }

  private:
    std::vector<uint8_t> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
    bool ready_ = false;
};

// The table of the system's calls.
WindowsCalls make_system_windows_calls() {
    // Callers read get_last_error after an entry fails, so entries that clean up after the failing
    // call save its code and put it back with SetLastError.
    WindowsCalls c;
    c.create_file = [](const char* name, uint32_t access, uint32_t share, uint32_t disposition,
                       uint32_t flags) -> WinHandle {
        return CreateFileA(name, access, share, nullptr, disposition, flags, nullptr);
    };
    c.device_io_control = [](WinHandle handle, uint32_t code, void* in, uint32_t in_size, void* out,
                             uint32_t out_size, uint32_t* returned) {
        // DWORD is unsigned long, a different type from uint32_t though equally wide, so the count
        // goes through a local. It is stored on failure too.
        DWORD count = 0;
        const BOOL ok = DeviceIoControl(handle, code, in, in_size, out, out_size, &count, nullptr);
        *returned = count;
        return ok != FALSE;
    };
    c.close_handle = [](WinHandle handle) { return CloseHandle(handle) != FALSE; };
    c.get_last_error = [] { return uint32_t(GetLastError()); };
    c.format_message = [](uint32_t flags, uint32_t message_id, uint32_t language_id, char* buffer,
                          uint32_t size) {
        return uint32_t(
            FormatMessageA(flags, nullptr, message_id, language_id, buffer, size, nullptr));
    };
    c.get_environment_variable = [](const char* name, char* buffer, uint32_t size) {
        return uint32_t(GetEnvironmentVariableA(name, buffer, size));
    };
    c.get_file_attributes = [](WinHandle handle, uint32_t* attributes) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(handle, &info) == FALSE) return false;
        *attributes = uint32_t(info.dwFileAttributes);
        return true;
    };
    c.get_file_type = [](WinHandle handle) { return uint32_t(GetFileType(handle)); };
    c.set_end_of_file = [](WinHandle handle) { return SetEndOfFile(handle) != FALSE; };
    c.get_console_screen = [](WinHandle handle, WinConsoleScreen* screen) {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (GetConsoleScreenBufferInfo(handle, &info) == FALSE) return false;
        screen->buffer_columns = info.dwSize.X;
        screen->window_left = info.srWindow.Left;
        screen->window_right = info.srWindow.Right;
        return true;
    };
    c.get_tick_count = [] { return uint32_t(GetTickCount()); };
    c.sleep = [](uint32_t ms) { Sleep(ms); };
    c.create_file_w = [](const char16_t* name, uint32_t access, uint32_t share,
                         uint32_t disposition, uint32_t flags,
                         const std::vector<uint8_t>* dacl) -> WinHandle {
        // Named, not a temporary inside a helper, so that the descriptor and the ACL still exist
        // while CreateFileW reads them.
        Protected made(dacl);
        return CreateFileW(wide(name), access, share, made.attributes(), disposition, flags,
                           nullptr);
    };
    c.get_file_attributes_w = [](const char16_t* name) {
        return uint32_t(GetFileAttributesW(wide(name)));
    };
    // The shift binds tighter than the |, so a high half of 1 and a low half of 2 give
    // 0x100000002. The high half is widened first, as a 32-bit value cannot be shifted by 32. The
    // outputs are written only on success.
    c.get_file_identity = [](WinHandle handle, uint32_t* attributes, uint32_t* volume,
                             uint64_t* index) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(handle, &info) == FALSE) return false;
        *attributes = uint32_t(info.dwFileAttributes);
        *volume = uint32_t(info.dwVolumeSerialNumber);
        *index = uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
        return true;
    };
    c.get_file_size = [](WinHandle handle, uint64_t* size) {
        LARGE_INTEGER n{};
        if (GetFileSizeEx(handle, &n) == FALSE) return false;
        *size = uint64_t(n.QuadPart);
        return true;
    };
    c.set_file_size = [](WinHandle handle, uint64_t size) {
        FILE_END_OF_FILE_INFO info{};
        info.EndOfFile.QuadPart = LONGLONG(size);
        return SetFileInformationByHandle(handle, FileEndOfFileInfo, &info, sizeof info) != FALSE;
    };
    c.read_file = [](WinHandle handle, void* data, uint32_t size, uint64_t offset, uint32_t* done) {
        // The OVERLAPPED serves only to carry the offset: on a synchronous handle the call still
        // waits, so a record on the stack is enough. `done` is stored even when the read fails.
        OVERLAPPED o = at(offset);
        DWORD n = 0;
        const BOOL ok = ReadFile(handle, data, size, &n, &o);
        *done = n;
        return ok != FALSE;
    };
    c.write_file = [](WinHandle handle, const void* data, uint32_t size, uint64_t offset,
                      uint32_t* done) {
        OVERLAPPED o = at(offset);
        DWORD n = 0;
        const BOOL ok = WriteFile(handle, data, size, &n, &o);
        *done = n;
        return ok != FALSE;
    };
    c.flush_file_buffers = [](WinHandle handle) { return FlushFileBuffers(handle) != FALSE; };
    c.lock_file = [](WinHandle handle, bool wait) {
        OVERLAPPED o{};
        // The zeroed OVERLAPPED puts the range at offset 0, and the 1 and 0 that follow are the
        // low and high halves of its length. unlock_file must name the very same range to release
        // it.
        const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
        return LockFileEx(handle, flags, 0, 1, 0, &o) != FALSE;
    };
    c.unlock_file = [](WinHandle handle) {
        OVERLAPPED o{};
        return UnlockFileEx(handle, 0, 1, 0, &o) != FALSE;
    };
    c.move_file = [](const char16_t* from, const char16_t* to, uint32_t flags) {
        return MoveFileExW(wide(from), wide(to), flags) != FALSE;
    };
    c.delete_file = [](const char16_t* name) { return DeleteFileW(wide(name)) != FALSE; };
    c.create_directory = [](const char16_t* name, const std::vector<uint8_t>* dacl) {
        Protected made(dacl);
        return CreateDirectoryW(wide(name), made.attributes()) != FALSE;
    };
    c.remove_directory = [](const char16_t* name) { return RemoveDirectoryW(wide(name)) != FALSE; };
    c.find_files = [](const char16_t* pattern, std::vector<std::u16string>* names) {
        // FindFirstFileW already delivers the first name, hence the do-while. Names are appended
        // to what `names` held, and those found before an error stay there, so the list is
        // complete only when the result is true.
        WIN32_FIND_DATAW found{};
        const HANDLE find = FindFirstFileW(wide(pattern), &found);
        if (find == INVALID_HANDLE_VALUE) return false;
        do {
            names->emplace_back(reinterpret_cast<const char16_t*>(found.cFileName));
        } while (FindNextFileW(find, &found) != FALSE);
        // The loop ends on any failure of FindNextFileW, and only this code tells the end of the
        // list from a real error. It is read before FindClose, which could replace it.
        const DWORD error = GetLastError();
        FindClose(find);
        SetLastError(error);
        return error == ERROR_NO_MORE_FILES;
    };
    c.get_security = [](WinHandle handle, WinSecurity* security) {
        PSID owner = nullptr;
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        const DWORD error = GetSecurityInfo(handle, SE_FILE_OBJECT,
                                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                            &owner, nullptr, &dacl, nullptr, &descriptor);
        // GetSecurityInfo returns its error instead of setting the last error, so it is stored
        // there for get_last_error to find.
        if (error != ERROR_SUCCESS) {
            SetLastError(error);
            return false;
        }
        // `owner` and `dacl` point into `descriptor`, so both are copied out before LocalFree
        // releases it. A null DACL becomes has_dacl false with no bytes; a DACL that is there but
        // has no entries still has its 8-byte header and has_dacl true.
        security->owner = owner != nullptr ? sid_bytes(owner) : std::vector<uint8_t>{};
        security->has_dacl = dacl != nullptr;
        const auto* acl = reinterpret_cast<const uint8_t*>(dacl);
        security->dacl = dacl != nullptr ? std::vector<uint8_t>(acl, acl + dacl->AclSize)
                                         : std::vector<uint8_t>{};
        LocalFree(descriptor);
        return true;
    };
    c.get_user_sids = [](std::vector<uint8_t>* user, std::vector<uint8_t>* owner) {
        HANDLE token = nullptr;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == FALSE) return false;
        const std::vector<uint8_t> u = token_information(token, TokenUser);
        const std::vector<uint8_t> o = token_information(token, TokenOwner);
        const DWORD error = GetLastError();
        CloseHandle(token);
        // Both are required: if either record is missing, neither output is written.
        if (u.empty() || o.empty()) {
            SetLastError(error);
            return false;
        }
        TOKEN_USER tu{};
        TOKEN_OWNER to{};
        // The byte vectors are copied into typed records to read the SID pointers from them. Those
        // pointers lead into `u` and `o`, which must therefore live until sid_bytes has copied the
        // SIDs.
        std::memcpy(&tu, u.data(), sizeof tu);
        std::memcpy(&to, o.data(), sizeof to);
        *user = sid_bytes(tu.User.Sid);
        *owner = sid_bytes(to.Owner);
        return true;
    };
    c.map_file = [](WinHandle handle, uint64_t size, uint8_t** bytes, WinHandle* section) {
        // The size goes in as high and low halves. A size larger than the file makes the system
        // extend the file to it, and a size of 0 means the file's current length, which fails for
        // an empty file.
        const HANDLE mapping = CreateFileMappingW(
            handle, nullptr, PAGE_READWRITE, DWORD(size >> 32), DWORD(size & 0xFFFFFFFFu), nullptr);
        if (mapping == nullptr) return false;
        void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, SIZE_T(size));
        if (view == nullptr) {
            // The mapping handle is closed here because the caller gets no section on failure. On
            // success the caller owns both the view and the section and gives them back through
            // unmap_file.
            const DWORD error = GetLastError();
            CloseHandle(mapping);
            SetLastError(error);
            return false;
        }
        *bytes = static_cast<uint8_t*>(view);
        *section = mapping;
        return true;
    };
    c.unmap_file = [](uint8_t* bytes, WinHandle section) {
        UnmapViewOfFile(bytes);
        CloseHandle(section);
    };
    c.flush_view = [](uint8_t* bytes, uint64_t size) {
        // Starts writing the view's changed pages to the file; flush_file_buffers on the file's
        // handle is what waits for them to reach the disk.
        return FlushViewOfFile(bytes, SIZE_T(size)) != FALSE;
    };
    return c;
}

} // namespace

const WindowsCalls& system_windows_calls() {
    // Filled once, on the first call, even when several threads arrive together. The reference
    // stays good until the program's static objects are destroyed.
    static const WindowsCalls calls = make_system_windows_calls();
    return calls;
}
