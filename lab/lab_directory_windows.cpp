// The lab directory on Windows (lab_directory.h), through the lab's table of the system's
// calls (lab_windows.h), on wide-character paths. The way to the lab directory follows a
// reparse point only when it is the user's or the system's; the lab directory and every
// directory on the way stay open, without FILE_SHARE_DELETE, while the lab is: none of them
// can be renamed or removed under it. A directory or file of the lab is opened with
// FILE_FLAG_OPEN_REPARSE_POINT (never what a reparse point points to) and only as what it must
// be; its owner must be the user (or the owner the user's token gives new files) and its DACL
// may let nobody else write it. What the lab makes gets a DACL of its own that lets only the
// user, the system and the administrators in. A file open for writing shares no writing; a new file
// is made with CREATE_NEW; a file written whole is written to NAME.new, flushed, and moved over
// NAME (MoveFileExW, replacing it, write-through); the lock is LockFileEx.
#include "lab_directory.h"

#include "lab_windows.h"

#include <algorithm>
#include <cerrno>

namespace {

constexpr size_t READ_BLOCK = 64 * 1024;    // a bounded read goes in blocks of this size
constexpr const char* TEMP_ENDING = ".new"; // NAME.new while NAME is written

// The rights another may not have on a lab's directory or file: to write its data, add or
// remove its entries, remove it, or change its DACL or owner (and the generic rights that
// hold them).
constexpr uint32_t WRITE_RIGHTS =
    0x2 | 0x4 | 0x40 | 0x10000 | 0x40000 | 0x80000 | 0x10000000 | 0x40000000;
// ACE types that allow: ACCESS_ALLOWED, its object, callback and callback-object forms.
constexpr uint8_t ACE_ALLOWED = 0x0, ACE_ALLOWED_OBJECT = 0x5, ACE_ALLOWED_CALLBACK = 0x9,
                  ACE_ALLOWED_CALLBACK_OBJECT = 0xB;
constexpr uint8_t INHERIT_ONLY_ACE = 0x8;
constexpr size_t ACL_HEADER_SIZE = 8;

// The SIDs trusted as root is on Linux: LocalSystem and the Administrators group.
constexpr uint8_t SID_SYSTEM[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
constexpr uint8_t SID_ADMINISTRATORS[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
// CREATOR OWNER: stands for the owner, in ACEs that new entries inherit.
constexpr uint8_t SID_CREATOR_OWNER[] = {1, 1, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0};

const WindowsCalls& sys() {
    return lab_windows_calls();
}

// The length of the SID at the start of `b` (0: none there).
size_t sid_length(Bytes b) {
    if (b.size() < 8) return 0;
    const size_t length = 8 + 4 * size_t(get_u8(b, 1));
    return length <= b.size() ? length : 0;
}

bool same_sid(Bytes a, Bytes b) {
    const size_t n = sid_length(a);
    return n != 0 && n == sid_length(b) && std::equal(a.begin(), a.begin() + long(n), b.begin());
}

// S-R-I-S-S..., as the system writes a SID.
std::string sid_text(Bytes sid) {
    const size_t n = sid_length(sid);
    if (n == 0) return "an unknown SID";
    uint64_t authority = 0;
    for (size_t i = 2; i < 8; ++i) authority = authority << 8 | get_u8(sid, i);
    std::string text =
        lab_format("S-%u-%llu", get_u8(sid, 0), static_cast<unsigned long long>(authority));
    for (size_t i = 8; i < n; i += 4) text += lab_format("-%u", get_le32(sid, i));
    return text;
}

// The user's SID and the owner the user's token gives new files.
struct User {
    std::vector<uint8_t> sid, owner;
};

LabError who_am_i(User* me, const std::string& dir) {
    if (!sys().get_user_sids(&me->sid, &me->owner) && !lab_failed())
        return lab_system_failure(errno, "open the directory", dir);
    return {};
}

bool is_me(Bytes sid, const User& me) {
    return same_sid(sid, me.sid) || same_sid(sid, me.owner);
}

bool is_trusted(Bytes sid, const User& me) {
    return is_me(sid, me) || same_sid(sid, SID_SYSTEM) || same_sid(sid, SID_ADMINISTRATORS);
}

// The DACL of what the lab makes, protected from what its directory would pass on: full
// control for the user, LocalSystem and the Administrators, passed on to what is made in it;
// nobody else. (As the lab makes its directories 0755 and its files 0644 on Linux.)
std::vector<uint8_t> private_dacl(const User& me) {
    constexpr uint32_t FILE_ALL_ACCESS = 0x1F01FF;
    constexpr uint8_t INHERITED_BY_FILES_AND_DIRECTORIES = 0x1 | 0x2;
    std::vector<uint8_t> acl(ACL_HEADER_SIZE, 0);
    unsigned count = 0;
    for (const Bytes sid : {Bytes(me.sid), Bytes(SID_SYSTEM), Bytes(SID_ADMINISTRATORS)}) {
        const size_t length = sid_length(sid);
        if (length == 0) continue;
        const size_t at = acl.size();
        acl.resize(at + 8 + length);
        const MutableBytes ace(acl.data() + at, 8 + length);
        put_u8(ace, 0, ACE_ALLOWED);
        put_u8(ace, 1, INHERITED_BY_FILES_AND_DIRECTORIES);
        put_le16(ace, 2, unsigned(8 + length));
        put_le32(ace, 4, FILE_ALL_ACCESS);
        std::copy(sid.begin(), sid.begin() + long(length), acl.begin() + long(at + 8));
        ++count;
    }
    put_u8(MutableBytes(acl), 0, 2); // ACL_REVISION
    put_le16(MutableBytes(acl), 2, unsigned(acl.size()));
    put_le16(MutableBytes(acl), 4, count);
    return acl;
}

// The first SID the DACL lets write that is neither the user's nor trusted; false when none.
bool other_writer(const WinSecurity& security, const User& me, std::string* who) {
    const Bytes acl(security.dacl);
    const size_t count = acl.size() >= ACL_HEADER_SIZE ? get_le16(acl, 4) : 0;
    size_t at = ACL_HEADER_SIZE;
    for (size_t i = 0; i < count && at + 8 <= acl.size(); ++i) {
        const unsigned type = get_u8(acl, at), flags = get_u8(acl, at + 1);
        const size_t size = get_le16(acl, at + 2);
        if (size < 8 || at + size > acl.size()) break;
        const Bytes ace = acl.subspan(at, size);
        at += size;
        if ((flags & INHERIT_ONLY_ACE) != 0 || (get_le32(ace, 4) & WRITE_RIGHTS) == 0) continue;
        size_t sid_at = 8;
        if (type == ACE_ALLOWED_OBJECT || type == ACE_ALLOWED_CALLBACK_OBJECT) {
            const uint32_t present = ace.size() >= 12 ? get_le32(ace, 8) : 0;
            sid_at = size_t(12) + ((present & 1) != 0 ? 16u : 0u) + ((present & 2) != 0 ? 16u : 0u);
        } else if (type != ACE_ALLOWED && type != ACE_ALLOWED_CALLBACK) {
            continue; // denies or audits: no writer
        }
        const Bytes sid = sid_at < ace.size() ? ace.subspan(sid_at) : Bytes();
        if (is_trusted(sid, me) || same_sid(sid, SID_CREATOR_OWNER)) continue;
        *who = sid_text(sid);
        return true;
    }
    return false;
}

// The user's own, and writable by nobody else: the owner SID and the DACL of `handle`
// (opened with READ_CONTROL).
LabError owned_and_private(WinHandle handle, const std::string& path, const char* verb) {
    User me;
    if (LabError failure = who_am_i(&me, path)) return failure;
    WinSecurity security;
    if (!sys().get_security(handle, &security) && !lab_failed())
        return lab_system_failure(errno, verb, path);
    if (!is_me(security.owner, me))
        return lab_failure(
            EACCES, lab_format("qusk lab: %s is owned by %s, not by you (%s): a lab must be its "
                               "user's own (takeown /f %s, or use a lab of your own)",
                               path.c_str(), sid_text(security.owner).c_str(),
                               sid_text(me.sid).c_str(), path.c_str()));
    if (!security.has_dacl)
        return lab_failure(
            EACCES, lab_format("qusk lab: %s has no DACL, which lets everyone write it: a lab must "
                               "be writable by its owner only (icacls %s /inheritance:r /grant:r "
                               "*%s:F)",
                               path.c_str(), path.c_str(), sid_text(me.sid).c_str()));
    std::string who;
    if (other_writer(security, me, &who))
        return lab_failure(
            EACCES, lab_format("qusk lab: %s is writable by %s: a lab must be writable by its "
                               "owner only (icacls %s /inheritance:d /remove:g *%s)",
                               path.c_str(), who.c_str(), path.c_str(), who.c_str()));
    return {};
}

const char* kind_name(uint32_t attributes) {
    if ((attributes & WIN_FILE_ATTRIBUTE_REPARSE_POINT) != 0) return "reparse point";
    if ((attributes & WIN_FILE_ATTRIBUTE_DIRECTORY) != 0) return "directory";
    if ((attributes & WIN_FILE_ATTRIBUTE_DEVICE) != 0) return "device";
    return "regular file";
}

LabError not_regular(uint32_t attributes, const std::string& path) {
    return lab_failure(EINVAL, lab_format("qusk lab: %s is a %s, not a regular file (remove it: "
                                          "the lab keeps only regular files of its own there)",
                                          path.c_str(), kind_name(attributes)));
}

// The wide path of DIR/NAME; a failure names `shown`.
LabError wide_of(const std::string& path, std::u16string* wide, const char* verb,
                 const std::string& shown) {
    if (!lab_wide_path(path, wide)) return lab_system_failure(errno, verb, shown);
    return {};
}

// A directory's handle: read its entries and its security, share reading and writing, never
// deleting (it cannot be renamed or removed while it is open).
WinHandle open_directory_handle(const std::u16string& wide, bool follow) {
    return sys().create_file_w(
        wide.c_str(),
        WIN_FILE_LIST_DIRECTORY | WIN_FILE_READ_ATTRIBUTES | WIN_READ_CONTROL | WIN_SYNCHRONIZE,
        WIN_FILE_SHARE_READ | WIN_FILE_SHARE_WRITE, WIN_OPEN_EXISTING,
        WIN_FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : WIN_FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

// The attributes of the open `handle`; false with errno set.
bool attributes_of(WinHandle handle, uint32_t* attributes) {
    uint32_t volume = 0;
    uint64_t index = 0;
    return sys().get_file_identity(handle, attributes, &volume, &index) || lab_failed();
}

// The length of the part of `path` that names where it starts: "C:\", "\\server\share\", "\"
// or "C:"; 0 for a path relative to the current directory.
size_t root_length(const std::u16string& path) {
    if (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\') {
        size_t at = 2;
        for (int names = 0; names < 2 && at < path.size(); ++names) {
            const size_t slash = path.find(u'\\', at);
            at = slash == std::u16string::npos ? path.size() : slash + 1;
        }
        return at;
    }
    if (path.size() >= 2 && path[1] == u':') return path.size() >= 3 && path[2] == u'\\' ? 3 : 2;
    return !path.empty() && path[0] == u'\\' ? 1 : 0;
}

// Opens the lab directory DIR a name at a time, each directory on the way held open (see the
// top of this file); a missing one is made with `create`. The last one's handle goes to
// `*out`, the others (a reparse point followed among them) to `*way`, to be held as long.
LabError walk(const std::string& dir, bool create, LabFile* out, std::vector<LabFile>* way) {
    std::u16string wide;
    if (LabError failure = wide_of(dir, &wide, "open the directory", dir)) return failure;
    User me;
    if (LabError failure = who_am_i(&me, dir)) return failure;
    const size_t root = root_length(wide);
    std::vector<LabFile> held;
    std::u16string cur = wide.substr(0, root);
    size_t start = root;
    while (start < wide.size()) {
        size_t slash = wide.find(u'\\', start);
        if (slash == std::u16string::npos) slash = wide.size();
        const std::u16string part = wide.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == u".") continue;
        if (!cur.empty() && cur.back() != u'\\' && cur.back() != u':') cur += u'\\';
        cur += part;
        const std::string here = lab_utf8_name(cur);
        uint32_t attributes = sys().get_file_attributes_w(cur.c_str());
        if (attributes == WIN_INVALID_FILE_ATTRIBUTES && create &&
            lab_errno_of(sys().get_last_error()) == ENOENT) {
            const std::vector<uint8_t> dacl = private_dacl(me);
            if (!sys().create_directory(cur.c_str(), &dacl) &&
                sys().get_last_error() != WIN_ERROR_ALREADY_EXISTS) {
                lab_failed();
                return lab_system_failure(errno, "create the directory", dir);
            }
            attributes = sys().get_file_attributes_w(cur.c_str());
        }
        if (attributes == WIN_INVALID_FILE_ATTRIBUTES) {
            lab_failed();
            return lab_system_failure(errno, "open the directory", dir);
        }
        const bool reparse = (attributes & WIN_FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        LabFile opened;
        opened.handle = lab_handle_bits(open_directory_handle(cur, false));
        if (lab_handle(opened) == win_invalid_handle()) {
            opened.handle = -1;
            lab_failed();
            return lab_system_failure(errno, "open the directory", dir);
        }
        uint32_t now = 0;
        if (!attributes_of(lab_handle(opened), &now))
            return lab_system_failure(errno, "open the directory", dir);
        if ((now & WIN_FILE_ATTRIBUTE_REPARSE_POINT) !=
            (attributes & WIN_FILE_ATTRIBUTE_REPARSE_POINT))
            return lab_failure(EAGAIN,
                               lab_format("qusk lab: %s changed while it was opened", dir.c_str()));
        if (reparse) {
            WinSecurity security;
            if (!sys().get_security(lab_handle(opened), &security) && !lab_failed())
                return lab_system_failure(errno, "open the directory", dir);
            if (!is_trusted(security.owner, me))
                return lab_failure(
                    EACCES,
                    lab_format("qusk lab: %s is a reparse point of %s, neither yours (%s) nor the "
                               "system's: the lab follows no other user's reparse point to its "
                               "directory (give %s a path without it)",
                               here.c_str(), sid_text(security.owner).c_str(),
                               sid_text(me.sid).c_str(), dir.c_str()));
            // The user's or the system's: followed, the point itself held meanwhile.
            held.push_back(std::move(opened));
            opened.handle = lab_handle_bits(open_directory_handle(cur, true));
            if (lab_handle(opened) == win_invalid_handle()) {
                opened.handle = -1;
                lab_failed();
                return lab_system_failure(errno, "open the directory", dir);
            }
            if (!attributes_of(lab_handle(opened), &now))
                return lab_system_failure(errno, "open the directory", dir);
        }
        if ((now & WIN_FILE_ATTRIBUTE_DIRECTORY) == 0)
            return lab_failure(ENOTDIR, lab_format("qusk lab: %s is not a directory", dir.c_str()));
        held.push_back(std::move(opened));
    }
    if (held.empty()) { // DIR is a root or the current directory
        LabFile opened;
        opened.handle = lab_handle_bits(open_directory_handle(cur.empty() ? u"." : cur, true));
        if (lab_handle(opened) == win_invalid_handle()) {
            opened.handle = -1;
            lab_failed();
            return lab_system_failure(errno, "open the directory", dir);
        }
        held.push_back(std::move(opened));
    }
    *out = std::move(held.back());
    held.pop_back();
    *way = std::move(held);
    return {};
}

// The subdirectory SUB of the lab (disks/, controller-A/), checked like the lab directory and
// held open, made when `make` and it is missing (`*made` then set).
LabError open_subdirectory(const std::string& dir, const std::string& sub, bool make, LabFile* out,
                           bool* made) {
    const std::string path = lab_file(dir, sub);
    std::u16string wide;
    if (LabError failure = wide_of(path, &wide, "open the directory", path)) return failure;
    uint32_t attributes = sys().get_file_attributes_w(wide.c_str());
    if (attributes == WIN_INVALID_FILE_ATTRIBUTES) {
        lab_failed();
        if (errno != ENOENT || !make) return lab_system_failure(errno, "open the directory", path);
        User me;
        if (LabError failure = who_am_i(&me, path)) return failure;
        const std::vector<uint8_t> dacl = private_dacl(me);
        if (!sys().create_directory(wide.c_str(), &dacl) &&
            sys().get_last_error() != WIN_ERROR_ALREADY_EXISTS) {
            lab_failed();
            return lab_system_failure(errno, "create the directory", path);
        }
        *made = true;
        attributes = sys().get_file_attributes_w(wide.c_str());
        if (attributes == WIN_INVALID_FILE_ATTRIBUTES) {
            lab_failed();
            return lab_system_failure(errno, "open the directory", path);
        }
    }
    const auto not_directory = [&](uint32_t a) {
        return lab_failure(ENOTDIR, lab_format("qusk lab: %s is a %s, not a directory (remove it: "
                                               "the lab keeps a directory of its own there)",
                                               path.c_str(), kind_name(a)));
    };
    if ((attributes & WIN_FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & WIN_FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return not_directory(attributes);
    LabFile opened;
    opened.handle = lab_handle_bits(open_directory_handle(wide, false));
    if (lab_handle(opened) == win_invalid_handle()) {
        opened.handle = -1;
        lab_failed();
        return lab_system_failure(errno, "open the directory", path);
    }
    uint32_t now = 0;
    if (!attributes_of(lab_handle(opened), &now))
        return lab_system_failure(errno, "open the directory", path);
    if ((now & WIN_FILE_ATTRIBUTE_DIRECTORY) == 0 || (now & WIN_FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return lab_failure(EAGAIN,
                           lab_format("qusk lab: %s changed while it was opened", path.c_str()));
    if (LabError failure = owned_and_private(lab_handle(opened), path, "open the directory"))
        return failure;
    *out = std::move(opened);
    return {};
}

// The subdirectory of NAME, when it has one, held open while NAME is used.
LabError hold_place(const LabFile& lab, const std::string& dir, const std::string& name, bool make,
                    LabFile* sub, bool* made) {
    if (!lab.is_open()) return lab_system_failure(EBADF, "open the directory", dir);
    const size_t slash = name.find('/');
    if (slash == std::string::npos) return {};
    return open_subdirectory(dir, name.substr(0, slash), make, sub, made);
}

// Opens the regular file NAME; `verb` names the failure ("open", "read"). `share_writing`:
// others may write it meanwhile (the lock's file, whose lock keeps them out; a reader's).
LabError open_regular(const LabFile& lab, const std::string& dir, const std::string& name,
                      LabOpen how, bool durable, bool share_writing, const char* verb,
                      LabFile* file) {
    const bool may_make = how == LabOpen::update || how == LabOpen::append;
    LabFile sub;
    bool made = false;
    if (LabError failure = hold_place(lab, dir, name, may_make, &sub, &made)) return failure;
    const std::string path = lab_file(dir, name);
    std::u16string wide;
    if (LabError failure = wide_of(path, &wide, verb, path)) return failure;
    const uint32_t access =
        how == LabOpen::read ? WIN_GENERIC_READ | WIN_READ_CONTROL
        : how == LabOpen::append
            ? WIN_FILE_APPEND_DATA | WIN_FILE_READ_ATTRIBUTES | WIN_READ_CONTROL | WIN_SYNCHRONIZE
            : WIN_GENERIC_READ | WIN_GENERIC_WRITE | WIN_READ_CONTROL;
    const uint32_t share =
        WIN_FILE_SHARE_READ | WIN_FILE_SHARE_DELETE | (share_writing ? WIN_FILE_SHARE_WRITE : 0);
    const uint32_t flags = WIN_FILE_ATTRIBUTE_NORMAL | WIN_FILE_FLAG_OPEN_REPARSE_POINT |
                           (durable ? WIN_FILE_FLAG_WRITE_THROUGH : 0);
    for (int attempt = 0;; ++attempt) {
        // Looked at first, so that a directory, a device or a reparse point is never opened.
        const uint32_t before = sys().get_file_attributes_w(wide.c_str());
        const bool there = before != WIN_INVALID_FILE_ATTRIBUTES;
        if (!there) {
            lab_failed();
            if (errno != ENOENT || !may_make) return lab_system_failure(errno, verb, path);
        }
        if (there && (before & WIN_NOT_REGULAR_ATTRIBUTES) != 0) return not_regular(before, path);
        User me;
        if (!there)
            if (LabError failure = who_am_i(&me, path)) return failure;
        const std::vector<uint8_t> dacl = private_dacl(me);
        const WinHandle handle = sys().create_file_w(
            wide.c_str(), access, share, there ? WIN_OPEN_EXISTING : WIN_CREATE_NEW, flags, &dacl);
        if (handle == win_invalid_handle()) {
            const uint32_t error = sys().get_last_error();
            if (error == WIN_ERROR_FILE_EXISTS && attempt == 0) continue; // made meanwhile
            errno = lab_errno_of(error);
            return lab_system_failure(errno, verb, path);
        }
        LabFile opened;
        opened.handle = lab_handle_bits(handle);
        uint32_t attributes = 0;
        if (!attributes_of(handle, &attributes)) return lab_system_failure(errno, verb, path);
        if (sys().get_file_type(handle) != WIN_FILE_TYPE_DISK)
            attributes |= WIN_FILE_ATTRIBUTE_DEVICE;
        if ((attributes & WIN_NOT_REGULAR_ATTRIBUTES) != 0) return not_regular(attributes, path);
        if (LabError failure = owned_and_private(handle, path, verb)) return failure;
        *file = std::move(opened);
        return {};
    }
}

} // namespace

LabError LabDirectory::open(const std::string& dir, bool create) {
    if (dir.empty()) return lab_system_failure(ENOENT, "open the directory", dir);
    LabFile opened;
    std::vector<LabFile> way;
    if (LabError failure = walk(dir, create, &opened, &way)) return failure;
    if (LabError failure = owned_and_private(lab_handle(opened), dir, "open the directory"))
        return failure;
    name_ = dir;
    fd_ = std::move(opened);
    way_ = std::move(way);
    lock_.close();
    locked_ = false;
    return {};
}

bool LabDirectory::exists(const std::string& file) const {
    LabFile sub;
    bool made = false;
    std::u16string wide;
    if (hold_place(fd_, name_, file, false, &sub, &made) || !lab_wide_path(path(file), &wide))
        return false;
    return sys().get_file_attributes_w(wide.c_str()) != WIN_INVALID_FILE_ATTRIBUTES;
}

bool LabDirectory::same_file(const std::string& file, const LabFile& open) const {
    LabFile sub;
    bool made = false;
    std::u16string wide;
    if (hold_place(fd_, name_, file, false, &sub, &made) || !lab_wide_path(path(file), &wide))
        return false;
    LabFile named;
    named.handle = lab_handle_bits(sys().create_file_w(
        wide.c_str(), WIN_FILE_READ_ATTRIBUTES,
        WIN_FILE_SHARE_READ | WIN_FILE_SHARE_WRITE | WIN_FILE_SHARE_DELETE, WIN_OPEN_EXISTING,
        WIN_FILE_FLAG_OPEN_REPARSE_POINT | WIN_FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (lab_handle(named) == win_invalid_handle()) {
        named.handle = -1;
        return false;
    }
    uint32_t a = 0, b = 0, volume_a = 0, volume_b = 0;
    uint64_t index_a = 0, index_b = 0;
    return sys().get_file_identity(lab_handle(named), &a, &volume_a, &index_a) &&
           sys().get_file_identity(lab_handle(open), &b, &volume_b, &index_b) &&
           volume_a == volume_b && index_a == index_b;
}

LabError LabDirectory::open_file(const std::string& file, LabOpen how, bool durable,
                                 LabFile* out) const {
    return open_regular(fd_, name_, file, how, durable, how == LabOpen::read, "open", out);
}

LabError LabDirectory::read_file(const std::string& file, size_t limit, std::vector<uint8_t>* bytes,
                                 bool* more) const {
    LabFile opened;
    if (LabError failure =
            open_regular(fd_, name_, file, LabOpen::read, false, true, "read", &opened))
        return failure;
    bytes->clear();
    // One byte past the limit tells whether the file holds more.
    while (bytes->size() <= limit) {
        const size_t have = bytes->size();
        const size_t want = std::min(READ_BLOCK, limit + 1 - have);
        bytes->resize(have + want);
        size_t got = 0;
        if (!read_some_at(opened, bytes->data() + have, want, have, &got)) {
            const int error = errno;
            bytes->clear();
            return lab_system_failure(error, "read", path(file));
        }
        bytes->resize(have + got);
        if (got == 0) break;
    }
    *more = bytes->size() > limit;
    if (*more) bytes->resize(limit);
    return {};
}

LabError LabDirectory::write_file(const std::string& file, Bytes bytes, bool sync) const {
    LabFile sub;
    bool made = false;
    if (LabError failure = hold_place(fd_, name_, file, true, &sub, &made)) return failure;
    const std::string target = path(file);
    std::u16string wide, temp;
    if (LabError failure = wide_of(target, &wide, "write", target)) return failure;
    temp = wide + u".new";
    User me;
    if (LabError failure = who_am_i(&me, target)) return failure;
    const std::vector<uint8_t> dacl = private_dacl(me);
    const auto create = [&] {
        return sys().create_file_w(temp.c_str(), WIN_GENERIC_WRITE, 0, WIN_CREATE_NEW,
                                   WIN_FILE_ATTRIBUTE_NORMAL | WIN_FILE_FLAG_OPEN_REPARSE_POINT,
                                   &dacl);
    };
    WinHandle handle = create();
    if (handle == win_invalid_handle() && sys().get_last_error() == WIN_ERROR_FILE_EXISTS) {
        // Left by a run killed while it wrote (or put there by hand): its name is the lab's.
        if (!sys().delete_file(temp.c_str())) {
            lab_failed();
            return lab_system_failure(errno, "write", target + TEMP_ENDING);
        }
        handle = create();
    }
    if (handle == win_invalid_handle()) {
        lab_failed();
        return lab_system_failure(errno, "write", target);
    }
    LabFile opened;
    opened.handle = lab_handle_bits(handle);
    bool ok = write_at(opened, bytes.data(), bytes.size(), 0) && (!sync || flush_lab_file(opened));
    int error = ok ? 0 : errno;
    opened.close();
    if (ok && !sys().move_file(temp.c_str(), wide.c_str(),
                               WIN_MOVEFILE_REPLACE_EXISTING | WIN_MOVEFILE_WRITE_THROUGH)) {
        lab_failed();
        ok = false;
        error = errno;
    }
    if (!ok) {
        sys().delete_file(temp.c_str());
        return lab_system_failure(error, "write", target);
    }
    return {};
}

LabError LabDirectory::remove_file(const std::string& file) const {
    LabFile sub;
    bool made = false;
    if (LabError failure = hold_place(fd_, name_, file, false, &sub, &made))
        return failure.error == ENOENT ? LabError{} : failure;
    std::u16string wide;
    if (LabError failure = wide_of(path(file), &wide, "remove", path(file))) return failure;
    if (sys().delete_file(wide.c_str())) return {};
    lab_failed();
    if (errno == ENOENT) return {};
    return lab_system_failure(errno, "remove", path(file));
}

LabError LabDirectory::rename_file(const std::string& from, const std::string& to) const {
    LabFile a, b;
    bool made = false;
    if (LabError failure = hold_place(fd_, name_, from, false, &a, &made)) return failure;
    if (LabError failure = hold_place(fd_, name_, to, false, &b, &made)) return failure;
    std::u16string wide_from, wide_to;
    if (LabError failure = wide_of(path(from), &wide_from, "write", path(to))) return failure;
    if (LabError failure = wide_of(path(to), &wide_to, "write", path(to))) return failure;
    if (sys().move_file(wide_from.c_str(), wide_to.c_str(), WIN_MOVEFILE_REPLACE_EXISTING))
        return {};
    lab_failed();
    return lab_system_failure(errno, "write", path(to));
}

LabError LabDirectory::make_directory(const std::string& sub) const {
    if (!fd_.is_open()) return lab_system_failure(EBADF, "open the directory", name_);
    LabFile opened;
    bool made = false;
    return open_subdirectory(name_, sub, true, &opened, &made);
}

void LabDirectory::remove_directory(const std::string& sub) const {
    std::u16string wide;
    if (fd_.is_open() && lab_wide_path(path(sub), &wide))
        sys().remove_directory(wide.c_str()); // only when nothing is in it
}

LabError LabDirectory::list_directory(const std::string& sub,
                                      std::vector<std::string>* names) const {
    names->clear();
    if (!fd_.is_open()) return lab_system_failure(EBADF, "open the directory", name_);
    LabFile opened;
    bool made = false;
    if (LabError failure = open_subdirectory(name_, sub, false, &opened, &made))
        return failure.error == ENOENT ? LabError{} : failure;
    std::u16string pattern;
    if (LabError failure = wide_of(path(sub), &pattern, "read the directory", path(sub)))
        return failure;
    pattern += u"\\*";
    std::vector<std::u16string> found;
    if (!sys().find_files(pattern.c_str(), &found)) {
        lab_failed();
        return lab_system_failure(errno, "read the directory", path(sub));
    }
    for (const std::u16string& name : found)
        if (name != u"." && name != u"..") names->push_back(lab_utf8_name(name));
    return {};
}

LabError LabDirectory::lock(bool wait, bool* busy) {
    if (busy != nullptr) *busy = false;
    if (locked_) return {};
    if (!lock_.is_open())
        if (LabError failure =
                open_regular(fd_, name_, LAB_LOCK, LabOpen::update, false, true, "open", &lock_))
            return failure;
    if (sys().lock_file(lab_handle(lock_), wait)) {
        locked_ = true; // held until the handle is closed, or unlock
        return {};
    }
    const uint32_t error = sys().get_last_error();
    if (!wait && error == WIN_ERROR_LOCK_VIOLATION && busy != nullptr) {
        *busy = true;
        return {};
    }
    return lab_system_failure(lab_errno_of(error), "lock", path(LAB_LOCK));
}

void LabDirectory::unlock() {
    if (!locked_) return;
    sys().unlock_file(lab_handle(lock_));
    lock_.close();
    locked_ = false;
}
