// A fake of the Windows calls of the device layer and the process services, answering as
// Microsoft documents them: named devices that CreateFileA opens (any other name fails with
// ERROR_FILE_NOT_FOUND), each control code's answer, a pass-through record read at the
// platform's offsets that moves data and sense and lowers DataTransferLength, the system's
// message table, the environment, the tick count and a console's screen buffer. Every failure
// sets the last error.
#pragma once

#include "bytes.h"
#include "windows_calls.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// Where the platform reads SCSI_PASS_THROUGH_DIRECT, in its 32-bit and 64-bit layouts (the
// fields before DataBuffer lie alike in both).
struct PassThroughOffsets {
    size_t size, data_buffer, sense_info_offset, cdb;
};
constexpr PassThroughOffsets PASS_THROUGH_32{44, 20, 24, 28};
constexpr PassThroughOffsets PASS_THROUGH_64{56, 24, 32, 36};
constexpr PassThroughOffsets PASS_THROUGH_HERE =
    sizeof(void*) == 8 ? PASS_THROUGH_64 : PASS_THROUGH_32;

// What the fake read of the last pass-through record.
struct FakeRequest {
    unsigned bus = 0, target = 0, lun = 0, data_in = 0, sense_length = 0;
    std::vector<uint8_t> cdb;
    uint32_t length = 0, timeout = 0, sense_offset = 0;
    uint8_t* buffer = nullptr;
};

struct FakeDevice {
    std::string name = {};              // the path CreateFileA opens, e.g. "\\\\.\\SCSI0:"
    uint32_t open_error = 0;            // nonzero: CreateFileA fails with it
    uint32_t rescan_error = 0;          // nonzero: IOCTL_SCSI_RESCAN_BUS fails with it
    std::vector<uint8_t> inquiry = {};  // the answer of INQUIRY (12h), data in
    std::vector<uint8_t> capacity = {}; // of READ CAPACITY(10) (25h); empty: zeros of its length
    std::vector<uint8_t> sense = {}; // nonempty: every other command ends CHECK CONDITION with it
    // The answers of IOCTL_SCSI_GET_INQUIRY_DATA, IOCTL_SCSI_GET_ADDRESS (8 bytes) and
    // IOCTL_SCSI_GET_CAPABILITIES (24 bytes); empty: the device's driver does not take that
    // code (ERROR_INVALID_FUNCTION), as a device that is not on a SCSI port answers.
    std::vector<uint8_t> inquiry_data = {};
    std::vector<uint8_t> address = {};
    std::vector<uint8_t> capabilities = {};
    std::vector<uint8_t> written = {}; // the data of the last command with data out
    // As a file: GetFileType's answer, GetFileInformationByHandle's attributes, and whether
    // SetEndOfFile emptied it (a nonzero end_error: it fails with that).
    uint32_t file_type = WIN_FILE_TYPE_DISK;
    uint32_t attributes = 0x80; // FILE_ATTRIBUTE_NORMAL
    uint32_t end_error = 0;
    bool emptied = false;
    // As a console: a screen buffer, which GetConsoleScreenBufferInfo describes, or none.
    bool console = false;
    WinConsoleScreen screen = {};
};

struct FakeCreate {
    std::string name;
    uint32_t access = 0, share = 0, disposition = 0, flags = 0;
};

class FakeWindows {
  public:
    std::vector<FakeDevice> devices;
    std::map<uint32_t, std::string> messages;             // FormatMessageA's table
    std::vector<std::pair<std::string, std::string>> env; // name, value
    std::vector<uint32_t> ticks;                          // GetTickCount's answers in turn
    std::vector<uint32_t> sleeps;                         // Sleep's arguments
    FakeCreate created;                                   // the last CreateFileA
    FakeRequest request;                                  // the last pass-through
    uint32_t last_error = 0;

    WindowsCalls calls() {
        WindowsCalls c;
        c.create_file = [this](const char* name, uint32_t access, uint32_t share,
                               uint32_t disposition, uint32_t flags) {
            return create_file(name, access, share, disposition, flags);
        };
        c.device_io_control = [this](WinHandle h, uint32_t code, void* in, uint32_t in_size,
                                     void* out, uint32_t out_size, uint32_t* returned) {
            return control(h, code, in, in_size, out, out_size, returned);
        };
        c.close_handle = [this](WinHandle h) {
            if (open_.erase(h) == 0) return fail(WIN_ERROR_INVALID_HANDLE);
            return true;
        };
        c.get_last_error = [this] { return last_error; };
        c.format_message = [this](uint32_t flags, uint32_t id, uint32_t language, char* buffer,
                                  uint32_t size) {
            return format(flags, id, language, buffer, size);
        };
        c.get_environment_variable = [this](const char* name, char* buffer, uint32_t size) {
            return environment(name, buffer, size);
        };
        c.get_file_type = [this](WinHandle h) {
            return open_.count(h) != 0 ? devices[open_.at(h)].file_type : 0;
        };
        c.get_file_attributes = [this](WinHandle h, uint32_t* attributes) {
            if (open_.count(h) == 0) return fail(WIN_ERROR_INVALID_HANDLE);
            *attributes = devices[open_.at(h)].attributes;
            return true;
        };
        c.set_end_of_file = [this](WinHandle h) {
            if (open_.count(h) == 0) return fail(WIN_ERROR_INVALID_HANDLE);
            FakeDevice& d = devices[open_.at(h)];
            if (d.end_error != 0) return fail(d.end_error);
            d.emptied = true;
            return true;
        };
        c.get_console_screen = [this](WinHandle h, WinConsoleScreen* screen) {
            if (open_.count(h) == 0 || !devices[open_.at(h)].console)
                return fail(WIN_ERROR_INVALID_HANDLE);
            *screen = devices[open_.at(h)].screen;
            return true;
        };
        c.get_tick_count = [this] {
            const uint32_t t = ticks.front();
            ticks.erase(ticks.begin());
            return t;
        };
        c.sleep = [this](uint32_t ms) { sleeps.push_back(ms); };
        return c;
    }

    size_t open_handles() const { return open_.size(); }

    FakeDevice& device(const std::string& name) {
        for (FakeDevice& d : devices)
            if (d.name == name) return d;
        throw std::out_of_range("no fake device " + name);
    }

  private:
    std::map<WinHandle, size_t> open_; // handle: index in devices
    uintptr_t next_ = 0x40;

    bool fail(uint32_t error) {
        last_error = error;
        return false;
    }

    WinHandle create_file(const char* name, uint32_t access, uint32_t share, uint32_t disposition,
                          uint32_t flags) {
        created = {name, access, share, disposition, flags};
        for (size_t i = 0; i < devices.size(); ++i) {
            if (devices[i].name != name) continue;
            if (devices[i].open_error != 0) break;
            const WinHandle h = reinterpret_cast<WinHandle>(next_);
            next_ += 4;
            open_[h] = i;
            return h;
        }
        uint32_t error = WIN_ERROR_FILE_NOT_FOUND;
        for (const FakeDevice& d : devices)
            if (d.name == name && d.open_error != 0) error = d.open_error;
        fail(error);
        return win_invalid_handle();
    }

    // A fixed record into `out`; ERROR_INSUFFICIENT_BUFFER when it does not fit,
    // ERROR_INVALID_FUNCTION when the device has none.
    bool answer(const std::vector<uint8_t>& record, void* out, uint32_t out_size,
                uint32_t* returned) {
        if (record.empty()) return fail(WIN_ERROR_INVALID_FUNCTION);
        if (out == nullptr || out_size < record.size()) return fail(WIN_ERROR_INSUFFICIENT_BUFFER);
        std::memcpy(out, record.data(), record.size());
        *returned = uint32_t(record.size());
        return true;
    }

    bool control(WinHandle h, uint32_t code, void* in, uint32_t in_size, void* out,
                 uint32_t out_size, uint32_t* returned) {
        const auto found = open_.find(h);
        if (found == open_.end()) return fail(WIN_ERROR_INVALID_HANDLE);
        FakeDevice& d = devices[found->second];
        switch (code) {
        case 0x4D014:
            return pass_through(d, in, in_size, out, out_size, returned);
        case 0x4100C:
            return answer(d.inquiry_data, out, out_size, returned);
        case 0x41010:
            return answer(d.capabilities, out, out_size, returned);
        case 0x41018:
            return answer(d.address, out, out_size, returned);
        case 0x4101C:
            if (d.rescan_error != 0) return fail(d.rescan_error);
            *returned = 0;
            return true;
        default:
            return fail(WIN_ERROR_INVALID_FUNCTION);
        }
    }

    bool pass_through(FakeDevice& d, void* in, uint32_t in_size, void* out, uint32_t out_size,
                      uint32_t* returned) {
        const PassThroughOffsets& o = PASS_THROUGH_HERE;
        if (in == nullptr || out == nullptr || in_size < o.size || out_size < o.size)
            return fail(WIN_ERROR_INVALID_PARAMETER);
        std::vector<uint8_t> r(static_cast<uint8_t*>(in), static_cast<uint8_t*>(in) + in_size);
        if (get_le16(r, 0) != o.size) return fail(WIN_ERROR_REVISION_MISMATCH);
        FakeRequest q;
        q.bus = r[3];
        q.target = r[4];
        q.lun = r[5];
        q.sense_length = r[7];
        q.data_in = r[8];
        q.length = get_le32(r, 12);
        q.timeout = get_le32(r, 16);
        std::memcpy(&q.buffer, &r[o.data_buffer], sizeof q.buffer);
        q.sense_offset = get_le32(r, o.sense_info_offset);
        if (r[6] == 0 || r[6] > 16) return fail(WIN_ERROR_INVALID_PARAMETER);
        q.cdb.assign(&r[o.cdb], &r[o.cdb] + r[6]);
        if (q.sense_length > 0 &&
            (q.sense_offset < o.size || uint64_t(q.sense_offset) + q.sense_length > out_size))
            return fail(WIN_ERROR_INVALID_PARAMETER);
        request = q;

        uint8_t status = 0;
        uint32_t moved = q.length;
        size_t sense_count = 0;
        if (q.cdb[0] == 0x12) {
            moved = uint32_t(std::min<size_t>(q.length, d.inquiry.size()));
            if (moved > 0) std::memcpy(q.buffer, d.inquiry.data(), moved);
        } else if (!d.sense.empty()) {
            status = 2;
            moved = 0;
            sense_count = std::min<size_t>(q.sense_length, d.sense.size());
        } else if (q.cdb[0] == 0x25 && !d.capacity.empty()) {
            moved = uint32_t(std::min<size_t>(q.length, d.capacity.size()));
            std::memcpy(q.buffer, d.capacity.data(), moved);
        } else if (q.data_in == 0 && q.length > 0) {
            d.written.assign(q.buffer, q.buffer + q.length);
        }
        uint8_t* answer = static_cast<uint8_t*>(out);
        std::memmove(answer, r.data(), o.size);
        answer[2] = status;
        answer[7] = uint8_t(sense_count);
        put_le32(MutableBytes(answer, o.size), 12, moved);
        if (sense_count > 0) std::memcpy(answer + q.sense_offset, d.sense.data(), sense_count);
        *returned = uint32_t(sense_count > 0 ? q.sense_offset + sense_count : o.size);
        return true;
    }

    uint32_t format(uint32_t flags, uint32_t id, uint32_t language, char* buffer, uint32_t size) {
        if (flags != (WIN_FORMAT_MESSAGE_FROM_SYSTEM | WIN_FORMAT_MESSAGE_IGNORE_INSERTS) ||
            language != 0)
            return fail(WIN_ERROR_INVALID_PARAMETER), 0;
        const auto found = messages.find(id);
        if (found == messages.end()) return fail(WIN_ERROR_MR_MID_NOT_FOUND), 0;
        const std::string& text = found->second;
        if (text.size() + 1 > size) return fail(WIN_ERROR_INSUFFICIENT_BUFFER), 0;
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        return uint32_t(text.size());
    }

    static bool same_name(const std::string& a, const char* b) {
        if (a.size() != std::strlen(b)) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::tolower(uint8_t(a[i])) != std::tolower(uint8_t(b[i]))) return false;
        return true;
    }

    uint32_t environment(const char* name, char* buffer, uint32_t size) {
        for (const auto& [n, value] : env) {
            if (!same_name(n, name)) continue;
            if (value.size() + 1 > size) return uint32_t(value.size() + 1);
            std::memcpy(buffer, value.c_str(), value.size() + 1);
            return uint32_t(value.size());
        }
        return fail(WIN_ERROR_ENVVAR_NOT_FOUND), 0;
    }
};
