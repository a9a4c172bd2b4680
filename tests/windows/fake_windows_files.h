// A fake of the Windows file calls of the lab's file layer (the lab's entries of
// windows_calls.h), answering as Microsoft documents them: a tree of directories and files by
// path, each with an owner SID and a DACL; reparse points (followed by CreateFileW and
// resolved on the way to a name, opened themselves with FILE_FLAG_OPEN_REPARSE_POINT, never
// followed by GetFileAttributesW, DeleteFileW or MoveFileExW); sharing modes enforced between
// the handles open on a file; new entries owned by the token's owner, with the DACL given or
// what their parent passes on; LockFileEx against another process's lock; sparse files whose holes
// FSCTL_SET_ZERO_DATA punches and FSCTL_QUERY_ALLOCATED_RANGES reports. Every failure sets the
// last error.
#pragma once

#include "bytes.h"
#include "windows_calls.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// A SID's bytes: revision 1, the authority, the subauthorities.
inline std::vector<uint8_t> fake_sid(uint8_t authority, std::vector<uint32_t> subs) {
    // The header is eight bytes: revision, count of subauthorities, then a six-byte authority with
    // its high byte first, so a one-byte authority lands in the last place. `fake_sid(5, {18})`
    // gives 01 01 00 00 00 00 00 05 12 00 00 00.
    std::vector<uint8_t> sid = {1, uint8_t(subs.size()), 0, 0, 0, 0, 0, authority};
    // Unlike the authority, each subauthority goes low byte first: 1000 becomes E8 03 00 00.
    for (uint32_t s : subs)
        for (int i = 0; i < 4; ++i) sid.push_back(uint8_t(s >> (8 * i)));
    return sid;
}

// An ACE of an ACL: its type (0 allows, 1 denies), flags (8: inherit only), mask and SID.
struct FakeAce {
    uint8_t type = 0, flags = 0;
    uint32_t mask = 0;
    std::vector<uint8_t> sid;
};

// An ACL's bytes, as the system lays them out.
inline std::vector<uint8_t> fake_acl(const std::vector<FakeAce>& aces) {
    // The eight header bytes come first; the total size and the ACE count are filled in at the
    // end, when they are known.
    std::vector<uint8_t> acl(8, 0);
    acl[0] = 2;
    for (const FakeAce& a : aces) {
        // Four bytes of type, flags and size, four of mask, then the SID: a 12-byte SID makes an
        // ACE of 20.
        const size_t size = 8 + a.sid.size();
        const size_t at = acl.size();
        acl.resize(at + size);
        // The pointer is taken after the resize, which may have moved the vector's bytes.
        const MutableBytes ace(acl.data() + at, size);
        put_u8(ace, 0, a.type);
        put_u8(ace, 1, a.flags);
        put_le16(ace, 2, unsigned(size));
        put_le32(ace, 4, a.mask);
        std::copy(a.sid.begin(), a.sid.end(), acl.begin() + long(at + 8));
    }
    // One ACE with a 12-byte SID gives size 28 and count 1. An empty list still gives an
    // eight-byte ACL with count 0, which grants nobody anything and is not the same as having no
    // DACL.
    put_le16(MutableBytes(acl), 2, unsigned(acl.size()));
    put_le16(MutableBytes(acl), 4, unsigned(aces.size()));
    return acl;
}

// One node of the tree. Its path is the key in `entries` and is not repeated here; the attributes
// tell whether it is a file, a directory or a reparse point.
struct FakeEntry {
    uint32_t attributes = WIN_FILE_ATTRIBUTE_NORMAL; // WIN_FILE_ATTRIBUTE_DIRECTORY, ...
    std::vector<uint8_t> owner;
    // False stands for a security descriptor without a DACL, which `get_security` reports apart
    // from an empty one. Opening a file does not consult the DACL.
    bool has_dacl = true;
    std::vector<uint8_t> dacl;
    std::string target; // a reparse point's: the path it points to
    std::vector<uint8_t> data;
    bool sparse = false;
    // Numbers of clusters, not offsets: 2 stands for bytes 131072 to 196607. `data` keeps bytes
    // for a hole too, so `read_file` needs no special case.
    std::set<uint64_t> holes; // a sparse file's 64 KiB clusters that hold no data
    // Given out by `add` and carried along by `move_file`, so a renamed file keeps its identity
    // and one newly created in its place has another.
    uint64_t index = 0;       // the file index
    bool locked_by_other = false;
};

// The tree in `entries` and the open handles in `open_` are the state that the installed calls
// share. A handle remembers a resolved path, not an entry, so each call looks the entry up afresh.
// Tests fill the tree with `add`, call `install`, and then read the recorded calls.
class FakeWindowsFiles {
  public:
    static constexpr uint64_t CLUSTER = 64 * 1024;

    // Keys are compared exactly, case included, and have no trailing backslash. A top entry such
    // as "C:" has to be present before the calls can create anything under it.
    std::map<std::string, FakeEntry> entries; // by path ('\\' between names)
    // New entries are owned by `token_owner`; `user` is only reported by `get_user_sids`.
    std::vector<uint8_t> user, token_owner;   // the process's token
    uint32_t move_error = 0;                  // nonzero: MoveFileExW fails with it
    // A successful call leaves this as it was, so it has meaning only straight after a failure.
    uint32_t last_error = 0;
    // What the lab asked: CreateFileW's name and flags, MoveFileExW's flags, the file system
    // controls, the flushes, LockFileEx's waits.
    std::vector<std::pair<std::string, uint32_t>> creates;
    // Both are recorded before the outcome is decided, so moves that fail and control codes that
    // are refused appear here as well; a control on an unknown handle does not.
    std::vector<uint32_t> moves, controls;
    unsigned flushes = 0;
    std::vector<bool> lock_waits;

    // Takes the path as it stands, without resolving it or asking for a parent. On a path already
    // present it replaces attributes, owner, DACL and index but keeps the data and holes. The
    // reference stays good until the entry is erased, since a map does not move its nodes.
    FakeEntry& add(const std::string& path, uint32_t attributes, const std::vector<uint8_t>& owner,
                   const std::vector<uint8_t>& dacl) {
        FakeEntry& e = entries[path];
        e.attributes = attributes;
        e.owner = owner;
        e.dacl = dacl;
        e.index = ++next_index_;
        return e;
    }

    // How many handles are open on the file at `path`.
    size_t opened(const std::string& path) const {
        // Handles hold the path after resolution, so a file opened through a link is counted under
        // the link's target.
        return size_t(std::count_if(open_.begin(), open_.end(),
                                    [&](const auto& h) { return h.second.path == path; }));
    }
    size_t open_handles() const { return open_.size(); }

    // Fills the lab's entries of `c` (and CloseHandle, GetLastError and DeviceIoControl, which
    // it shares with the device layer, and GetFileType).
    void install(WindowsCalls& c) {
        // The functions capture `this`: the fake must outlive `c` and stay where it is. Closing
        // also lifts the handle's sharing limits, and closing twice fails because the first close
        // erased it.
        c.close_handle = [this](WinHandle h) {
            return open_.erase(h) != 0 || fail(WIN_ERROR_INVALID_HANDLE);
        };
        c.get_last_error = [this] { return last_error; };
        c.get_file_type = [this](WinHandle h) {
            return open_.count(h) != 0 ? WIN_FILE_TYPE_DISK : 0u;
        };
        c.device_io_control = [this](WinHandle h, uint32_t code, void* in, uint32_t in_size,
                                     void* out, uint32_t out_size, uint32_t* returned) {
            return control(h, code, in, in_size, out, out_size, returned);
        };
        c.create_file_w = [this](const char16_t* name, uint32_t access, uint32_t share,
                                 uint32_t disposition, uint32_t flags,
                                 const std::vector<uint8_t>* dacl) {
            return create(narrow(name), access, share, disposition, flags, dacl);
        };
        // The last name is not followed, so a link reports its own attributes, while links earlier
        // in the path are followed.
        c.get_file_attributes_w = [this](const char16_t* name) {
            const std::string path = resolve(narrow(name), false);
            const auto found = entries.find(path);
            // The comma drops the false that `fail` returns and yields the value this call uses
            // for failure.
            if (found == entries.end()) return fail(missing(path)), WIN_INVALID_FILE_ATTRIBUTES;
            return found->second.attributes;
        };
        // All entries report the same volume, so the index alone tells two files apart.
        c.get_file_identity = [this](WinHandle h, uint32_t* attributes, uint32_t* volume,
                                     uint64_t* index) {
            FakeEntry* e = entry(h);
            if (e == nullptr) return fail(WIN_ERROR_INVALID_HANDLE);
            *attributes = e->attributes;
            *volume = 0x1234;
            *index = e->index;
            return true;
        };
        c.get_file_size = [this](WinHandle h, uint64_t* size) {
            FakeEntry* e = entry(h);
            if (e == nullptr) return fail(WIN_ERROR_INVALID_HANDLE);
            *size = e->data.size();
            return true;
        };
        c.set_file_size = [this](WinHandle h, uint64_t size) {
            FakeEntry* e = entry(h);
            if (e == nullptr) return fail(WIN_ERROR_INVALID_HANDLE);
            // This must follow the null check: `writer` looks the handle up with `at`, which
            // throws for one that is not open.
            if (!writer(h)) return fail(WIN_ERROR_ACCESS_DENIED);
            // Kept from before the resize, because the new holes start at the old end.
            const uint64_t old = e->data.size();
            e->data.resize(size_t(size));
            // Only clusters wholly past the old end become holes. Growing from 100000 to 300000
            // bytes starts at cluster 2 and adds 2, 3 and 4; cluster 1 holds the old tail and
            // stays allocated. Shrinking adds none, as the first candidate already lies beyond the
            // new size.
            if (e->sparse)
                for (uint64_t c0 = (old + CLUSTER - 1) / CLUSTER; c0 * CLUSTER < size; ++c0)
                    e->holes.insert(c0);
            return true;
        };
        c.read_file = [this](WinHandle h, void* data, uint32_t size, uint64_t offset,
                             uint32_t* done) {
            FakeEntry* e = entry(h);
            *done = 0;
            if (e == nullptr) return fail(WIN_ERROR_INVALID_HANDLE);
            // A read starting at or past the end fails, while one that crosses the end succeeds
            // short: 20 bytes asked at offset 90 of a 100-byte file give 10.
            if (offset >= e->data.size()) return fail(WIN_ERROR_HANDLE_EOF);
            *done = uint32_t(std::min<uint64_t>(size, e->data.size() - offset));
            std::memcpy(data, e->data.data() + offset, *done);
            return true;
        };
        c.write_file = [this](WinHandle h, const void* data, uint32_t size, uint64_t offset,
                              uint32_t* done) {
            FakeEntry* e = entry(h);
            *done = 0;
            if (e == nullptr) return fail(WIN_ERROR_INVALID_HANDLE);
            if (!writer(h)) return fail(WIN_ERROR_ACCESS_DENIED);
            // The append position is looked up at the moment of writing, so it follows whatever
            // other handles have added.
            if (offset == WIN_END_OF_FILE) offset = e->data.size();
            // A write past the end fills the gap with zeros; unlike `set_file_size`, it marks no
            // holes there.
            if (offset + size > e->data.size()) e->data.resize(size_t(offset + size));
            std::memcpy(e->data.data() + offset, data, size);
            // Every cluster touched becomes allocated, even if partly written: 1000 bytes at
            // offset 65000 end at 66000 and so clear clusters 0 and 1.
            for (uint64_t c0 = offset / CLUSTER; c0 * CLUSTER < offset + size; ++c0)
                e->holes.erase(c0);
            *done = size;
            return true;
        };
        c.flush_file_buffers = [this](WinHandle h) {
            if (entry(h) == nullptr) return fail(WIN_ERROR_INVALID_HANDLE);
            // Counts flushes on valid handles only; `flush_view` is not counted.
            ++flushes;
            return true;
        };
        c.lock_file = [this](WinHandle h, bool wait) {
            FakeEntry* e = entry(h);
            if (e == nullptr) return fail(WIN_ERROR_INVALID_HANDLE);
            // Recorded before the outcome, so a refused attempt is seen too.
            lock_waits.push_back(wait);
            if (e->locked_by_other && !wait) return fail(WIN_ERROR_LOCK_VIOLATION);
            e->locked_by_other = false; // waited until the other gave it back
            return true;
        };
        // No lock of the process's own is remembered, so unlocking checks the handle and nothing
        // more.
        c.unlock_file = [this](WinHandle h) {
            return entry(h) != nullptr || fail(WIN_ERROR_INVALID_HANDLE);
        };
        c.move_file = [this](const char16_t* from, const char16_t* to, uint32_t flags) {
            moves.push_back(flags);
            // Neither last name is followed: moving a link moves the link itself, and a link at
            // the destination is what gets replaced.
            const std::string a = resolve(narrow(from), false), b = resolve(narrow(to), false);
            if (move_error != 0) return fail(move_error);
            if (entries.count(a) == 0) return fail(missing(a));
            // Every handle open on the source, and on a destination that exists, must share
            // deletion. This is tested before the replace flag, so a sharing violation wins over
            // ERROR_ALREADY_EXISTS.
            if (!deletable(a) || (entries.count(b) != 0 && !deletable(b)))
                return fail(WIN_ERROR_SHARING_VIOLATION);
            if (entries.count(b) != 0 && (flags & WIN_MOVEFILE_REPLACE_EXISTING) == 0)
                return fail(WIN_ERROR_ALREADY_EXISTS);
            // Copied before the erase destroys it. Index, owner, DACL and data all travel, and the
            // destination's own are overwritten. Moving a path onto itself also works, as the copy
            // is put back.
            FakeEntry moved = entries[a];
            entries.erase(a);
            entries[b] = moved;
            return true;
        };
        c.delete_file = [this](const char16_t* name) {
            const std::string path = resolve(narrow(name), false);
            const auto found = entries.find(path);
            if (found == entries.end()) return fail(missing(path));
            // A plain directory is left to `remove_directory`; a reparse point with the directory
            // attribute passes this test.
            if ((found->second.attributes & WIN_FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                (found->second.attributes & WIN_FILE_ATTRIBUTE_REPARSE_POINT) == 0)
                return fail(WIN_ERROR_ACCESS_DENIED);
            if (!deletable(path)) return fail(WIN_ERROR_SHARING_VIOLATION);
            entries.erase(found);
            return true;
        };
        c.create_directory = [this](const char16_t* name, const std::vector<uint8_t>* dacl) {
            const std::string path = resolve(narrow(name), false);
            if (entries.count(path) != 0) return fail(WIN_ERROR_ALREADY_EXISTS);
            const FakeEntry* parent = parent_of(path);
            if (parent == nullptr) return fail(WIN_ERROR_PATH_NOT_FOUND);
            // The parent's pointer survives the insertion, since adding to a map does not move the
            // other entries.
            add(path, WIN_FILE_ATTRIBUTE_DIRECTORY, token_owner, made_dacl(*parent, dacl));
            return true;
        };
        c.remove_directory = [this](const char16_t* name) {
            const std::string path = resolve(narrow(name), false);
            // The backslash in the prefix keeps siblings apart: "C:\ab" does not count as inside
            // "C:\a".
            for (const auto& [p, e] : entries)
                if (p.size() > path.size() && p.compare(0, path.size() + 1, path + "\\") == 0)
                    return fail(WIN_ERROR_DIR_NOT_EMPTY);
            return entries.erase(path) != 0 || fail(missing(path));
        };
        c.find_files = [this](const char16_t* pattern, std::vector<std::u16string>* names) {
            std::string dir = narrow(pattern);
            // The pattern must end in a backslash and a star, and those two characters are cut
            // off: "C:\d\*" lists "C:\d". A link to a directory is then followed.
            dir.resize(dir.size() - 2); // "\\*"
            dir = resolve(dir, true);
            if (entries.count(dir) == 0) return fail(missing(dir));
            // The system lists these two as well, so the caller has to skip them.
            names->push_back(u".");
            names->push_back(u"..");
            // Only direct children are listed, in the map's order: under "C:\d" the entry "C:\d\x"
            // is named as "x", and "C:\d\x\y" is passed over because another backslash follows.
            for (const auto& [p, e] : entries)
                if (p.size() > dir.size() && p.compare(0, dir.size() + 1, dir + "\\") == 0 &&
                    p.find('\\', dir.size() + 1) == std::string::npos)
                    names->push_back(wide(p.substr(dir.size() + 1)));
            return true;
        };
        c.get_security = [this](WinHandle h, WinSecurity* security) {
            FakeEntry* e = entry(h);
            if (e == nullptr) return fail(WIN_ERROR_INVALID_HANDLE);
            // The right must have been asked for by name when the handle was opened;
            // WIN_GENERIC_READ alone is judged by its own bits and not expanded.
            if ((open_.at(h).access & WIN_READ_CONTROL) == 0) return fail(WIN_ERROR_ACCESS_DENIED);
            security->owner = e->owner;
            security->has_dacl = e->has_dacl;
            security->dacl = e->dacl;
            return true;
        };
        c.get_user_sids = [this](std::vector<uint8_t>* u, std::vector<uint8_t>* o) {
            *u = user;
            *o = token_owner;
            return true;
        };
        c.map_file = [this](WinHandle h, uint64_t size, uint8_t** bytes, WinHandle* section) {
            FakeEntry* e = entry(h);
            if (e == nullptr) return fail(WIN_ERROR_INVALID_HANDLE);
            // Grown before the pointer is taken. The view is the entry's own storage, so what is
            // written through it shows in `read_file` at once, and a later resize of the data may
            // leave the pointer dangling.
            if (e->data.size() < size) e->data.resize(size_t(size));
            *bytes = e->data.data();
            *section = reinterpret_cast<WinHandle>(uintptr_t(0x7000));
            return true;
        };
        // There is nothing to release or write back, because the view is the entry's data itself.
        c.unmap_file = [](uint8_t*, WinHandle) {};
        c.flush_view = [](uint8_t*, uint64_t) { return true; };
    }

  private:
    // What `create` granted. Later opens are weighed against `access` and `share`, and deletes and
    // moves against `share`.
    struct Open {
        std::string path;
        uint32_t access = 0, share = 0;
    };
    std::map<WinHandle, Open> open_;
    // Goes up by 4 with each open and is not wound back, so a closed handle's value is not handed
    // out again by later opens.
    uintptr_t next_ = 0x1000;
    uint64_t next_index_ = 0;

    // Returns false so that a call can set the error and fail in one statement; calls with another
    // result type put their own value after a comma.
    bool fail(uint32_t error) {
        last_error = error;
        return false;
    }

    static std::string narrow(const char16_t* name) {
        std::string s;
        for (; *name != 0; ++name) s += char(*name); // the tests' names are ASCII
        return s;
    }
    static std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

    // ERROR_FILE_NOT_FOUND when the parent is there, ERROR_PATH_NOT_FOUND when it is not.
    uint32_t missing(const std::string& path) const {
        return parent_of(path) != nullptr ? WIN_ERROR_FILE_NOT_FOUND : WIN_ERROR_PATH_NOT_FOUND;
    }
    // Expects a resolved path. One without a backslash, such as "C:", has no parent, so only `add`
    // can make it.
    const FakeEntry* parent_of(const std::string& path) const {
        const size_t slash = path.rfind('\\');
        if (slash == std::string::npos) return nullptr;
        const auto found = entries.find(path.substr(0, slash));
        return found != entries.end() ? &found->second : nullptr;
    }

    // The path with every reparse point on the way replaced by its target (the last name's
    // only when `last`).
    std::string resolve(const std::string& path, bool last) const {
        // Built up name by name, so a link's target replaces all that came before it. With
        // "C:\link" pointing to "D:\real", "C:\link\f" goes "C:", "C:\link", "D:\real",
        // "D:\real\f". "C:\link" alone stays as it is unless `last` is set.
        std::string done;
        size_t start = 0;
        for (int hops = 0; start <= path.size() && hops < 64;) {
            size_t slash = path.find('\\', start);
            if (slash == std::string::npos) slash = path.size();
            if (start != 0) done += '\\';
            done.append(path, start, slash - start);
            start = slash + 1;
            const bool final = slash == path.size();
            const auto found = entries.find(done);
            if (found != entries.end() &&
                (found->second.attributes & WIN_FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                (!final || last)) {
                // The target is taken whole; its own names are not looked up one by one.
                done = found->second.target;
                ++hops;
            }
            if (final) break;
        }
        return done;
    }

    // Null means that the handle is not open, or that its path has since been deleted or moved
    // away, which handles sharing deletion allow. Callers answer both with ERROR_INVALID_HANDLE.
    FakeEntry* entry(WinHandle h) {
        const auto found = open_.find(h);
        if (found == open_.end()) return nullptr;
        const auto e = entries.find(found->second.path);
        return e != entries.end() ? &e->second : nullptr;
    }
    // The handle must be open. The right to append counts as writing by itself.
    bool writer(WinHandle h) const {
        return (open_.at(h).access & (WIN_GENERIC_WRITE | WIN_FILE_APPEND_DATA)) != 0;
    }
    // True also when nothing has the path open. The path must be resolved, as the handles' paths
    // are.
    bool deletable(const std::string& path) const {
        for (const auto& [h, o] : open_)
            if (o.path == path && (o.share & WIN_FILE_SHARE_DELETE) == 0) return false;
        return true;
    }

    // The DACL of a new entry: the one given, or what its parent passes on (its ACEs inherited
    // by files and directories, as ACEs of the entry's own).
    static std::vector<uint8_t> made_dacl(const FakeEntry& parent,
                                          const std::vector<uint8_t>* dacl) {
        // A DACL given by the caller replaces inheritance altogether; nothing of the parent's is
        // merged in.
        if (dacl != nullptr) return *dacl;
        std::vector<FakeAce> aces;
        const Bytes acl(parent.dacl);
        // The ACEs start after the eight-byte header. The header's count ends the walk, and the
        // second test stops it when no room is left for another ACE's fixed part.
        for (size_t at = 8, i = 0; i < get_le16(acl, 4) && at + 8 <= acl.size(); ++i) {
            const size_t size = get_le16(acl, at + 2);
            // Bit 1 passes an ACE on to files and bit 2 to directories; either is enough here,
            // whatever is being made. The copy gets flags 0, so it applies to the new entry, even
            // if it was inherit only on the parent, and goes no further down.
            if ((get_u8(acl, at + 1) & 0x3) != 0)
                aces.push_back({uint8_t(get_u8(acl, at)), 0, get_le32(acl, at + 4),
                                std::vector<uint8_t>(acl.begin() + long(at + 8),
                                                     acl.begin() + long(at + size))});
            // Steps by the size the ACE itself states, since SIDs differ in length.
            at += size;
        }
        return fake_acl(aces);
    }

    WinHandle create(const std::string& name, uint32_t access, uint32_t share, uint32_t disposition,
                     uint32_t flags, const std::vector<uint8_t>* dacl) {
        // The name is recorded as asked, before resolution, and for opens that fail too.
        creates.emplace_back(name, flags);
        const std::string path = resolve(name, (flags & WIN_FILE_FLAG_OPEN_REPARSE_POINT) == 0);
        auto found = entries.find(path);
        if (found != entries.end() && disposition == WIN_CREATE_NEW)
            return fail(WIN_ERROR_FILE_EXISTS), win_invalid_handle();
        if (found == entries.end()) {
            if (disposition == WIN_OPEN_EXISTING) return fail(missing(path)), win_invalid_handle();
            const FakeEntry* parent = parent_of(path);
            if (parent == nullptr) return fail(WIN_ERROR_PATH_NOT_FOUND), win_invalid_handle();
            // The new entry takes no attributes from `flags`. `found` was the end iterator, so it
            // is looked up again for the checks below.
            add(path, WIN_FILE_ATTRIBUTE_NORMAL, token_owner, made_dacl(*parent, dacl));
            found = entries.find(path);
        }
        const bool directory = (found->second.attributes & WIN_FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (directory && (flags & WIN_FILE_FLAG_BACKUP_SEMANTICS) == 0)
            return fail(WIN_ERROR_ACCESS_DENIED), win_invalid_handle();
        const bool writes = (access & (WIN_GENERIC_WRITE | WIN_FILE_APPEND_DATA)) != 0;
        const bool reads = (access & WIN_GENERIC_READ) != 0;
        // Sharing is judged both ways: the new access against what each open handle shares, and
        // each handle's access against what the new one shares. A reader that shares only reading
        // blocks a new writer, and is itself in the way of a new open that shares nothing. An open
        // that asks for neither reading nor writing can still fail on the second count.
        for (const auto& [h, o] : open_) {
            if (o.path != path) continue;
            const bool they_write = (o.access & (WIN_GENERIC_WRITE | WIN_FILE_APPEND_DATA)) != 0;
            const bool they_read = (o.access & WIN_GENERIC_READ) != 0;
            if ((writes && (o.share & WIN_FILE_SHARE_WRITE) == 0) ||
                (reads && (o.share & WIN_FILE_SHARE_READ) == 0) ||
                (they_write && (share & WIN_FILE_SHARE_WRITE) == 0) ||
                (they_read && (share & WIN_FILE_SHARE_READ) == 0))
                return fail(WIN_ERROR_SHARING_VIOLATION), win_invalid_handle();
        }
        const WinHandle h = reinterpret_cast<WinHandle>(next_);
        next_ += 4;
        open_[h] = Open{path, access, share};
        return h;
    }

    bool control(WinHandle h, uint32_t code, void* in, uint32_t in_size, void* out,
                 uint32_t out_size, uint32_t* returned) {
        FakeEntry* e = entry(h);
        if (e == nullptr) return fail(WIN_ERROR_INVALID_HANDLE);
        controls.push_back(code);
        *returned = 0;
        // A 64-bit offset or length is read as two little-endian halves, the low one first.
        const auto le64 = [](const uint8_t* p) {
            return uint64_t(get_le32(Bytes(p, 8), 4)) << 32 | get_le32(Bytes(p, 8), 0);
        };
        const auto put64 = [](uint8_t* p, uint64_t v) {
            put_le32(MutableBytes(p, 8), 0, uint32_t(v));
            put_le32(MutableBytes(p, 8), 4, uint32_t(v >> 32));
        };
        switch (code) {
        case WIN_FSCTL_SET_SPARSE:
            // A repeated call on a sparse file leaves the holes punched so far.
            if (!e->sparse) e->holes.clear(); // what it holds stays allocated
            e->sparse = true;
            return true;
        case WIN_FSCTL_SET_ZERO_DATA: {
            if (in_size < 16) return fail(WIN_ERROR_INVALID_PARAMETER);
            const auto* p = static_cast<const uint8_t*>(in);
            // The second number is the offset just past the range, not a length; it is cut to the
            // file's size, so zeroing does not grow the file.
            const uint64_t from = le64(p), beyond = std::min<uint64_t>(le64(p + 8), e->data.size());
            for (uint64_t at = from; at < beyond; ++at) e->data[size_t(at)] = 0;
            // Zeroing 1000 up to 200000 makes holes of clusters 1 and 2, which end at 131072 and
            // 196608. Clusters 0 and 3 are only partly covered: they are zeroed there but stay
            // allocated.
            if (e->sparse) // whole clusters inside the range are deallocated
                for (uint64_t c0 = (from + CLUSTER - 1) / CLUSTER; (c0 + 1) * CLUSTER <= beyond;
                     ++c0)
                    e->holes.insert(c0);
            return true;
        }
        case WIN_FSCTL_QUERY_ALLOCATED_RANGES: {
            if (in_size < 16 || out_size < 16) return fail(WIN_ERROR_INVALID_PARAMETER);
            const auto* p = static_cast<const uint8_t*>(in);
            // Here the second number is a length, unlike in WIN_FSCTL_SET_ZERO_DATA.
            const uint64_t from = le64(p),
                           end = std::min<uint64_t>(from + le64(p + 8), e->data.size());
            std::vector<std::pair<uint64_t, uint64_t>> ranges; // offset, length
            // Ranges are trimmed to the query. In a large file with cluster 1 a hole, 199000 bytes
            // from 1000 give (1000, 64536) and (131072, 68928).
            for (uint64_t c0 = from / CLUSTER; c0 * CLUSTER < end; ++c0) {
                if (e->holes.count(c0) != 0) continue;
                const uint64_t a = std::max(from, c0 * CLUSTER);
                const uint64_t b = std::min(end, (c0 + 1) * CLUSTER);
                // A cluster that starts where the last range ends extends it, so neighbours come
                // back as one range.
                if (!ranges.empty() && ranges.back().first + ranges.back().second == a)
                    ranges.back().second += b - a;
                else
                    ranges.emplace_back(a, b - a);
            }
            auto* o = static_cast<uint8_t*>(out);
            size_t n = 0;
            // Each range takes 16 bytes, and only whole ones that fit are written.
            for (; n < ranges.size() && (n + 1) * 16 <= out_size; ++n) {
                put64(o + 16 * n, ranges[n].first);
                put64(o + 16 * n + 8, ranges[n].second);
            }
            *returned = uint32_t(16 * n);
            // When some did not fit, the call fails although `out` and `returned` hold the first
            // ranges; a caller can go on from the end of the last one.
            return n == ranges.size() || fail(WIN_ERROR_MORE_DATA);
        }
        default:
            return fail(WIN_ERROR_INVALID_FUNCTION);
        }
    }
};
