// The iSCSI backend: each target an adapter with its LUNs at bus 0 target 0, one session per
// target for the run, the adapter queries answered from the target's own answers.
#include "iscsi_layer.h"

#include "device_path.h"
#include "iscsi_luns.h"
#include "iscsi_session.h"
#include "pass_through.h"
#include "scsi_codes.h"
#include "scsi_records.h"
#include "sense_data.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sys/prctl.h>

namespace {

constexpr uint32_t DEFAULT_TIMEOUT_MS = 60000;  // -t 0
constexpr uint32_t INTERNAL_TIMEOUT_MS = 10000; // the backend's own commands
constexpr uint32_t MS_PER_SECOND = 1000;
// iSCSI's default MaxBurstLength: the transfer limit when the LUN's Block Limits page says
// none (libiscsi does not tell the value the login negotiated).
constexpr uint32_t DEFAULT_TRANSFER_LENGTH = 262144;
constexpr unsigned INITIATOR_BUS_ID = 7;

constexpr int MAX_LOGIN_ATTENTIONS = 4;

constexpr uint32_t REPORT_LUNS_LENGTH = 8 + 8 * 512;
constexpr uint32_t BLOCK_LIMITS_LENGTH = 64;
constexpr uint32_t READ_CAPACITY_LENGTH = 8;

// A unit attention's sense key and additional sense code, from fixed or descriptor sense.
bool unit_attention(const IscsiAnswer& a, unsigned* asc, unsigned* ascq) {
    if (a.status != SCSI_CHECK_CONDITION || a.sense_length < 4) return false;
    const SenseFields sense = read_sense(Bytes(a.sense, a.sense_length));
    *asc = sense.asc;
    *ascq = sense.ascq;
    return sense.key == SENSE_KEY_UNIT_ATTENTION;
}

class IscsiLayer final : public DeviceLayer {
  public:
    IscsiLayer(const IscsiLibrary& library, IscsiSettings&& settings, FILE* notice)
        : lib_(library), settings_(std::move(settings)), targets_(settings_.targets.size()) {
        set_notices({notice, notices().program});
        forget_secret(&settings.secret); // what the move left behind
        forget_secret_when_done();
    }
    ~IscsiLayer() override { forget_secret(&settings_.secret); }
    bool open(const char* path, DeviceHandle* handle, int* error) override;
    bool control(DeviceHandle handle, uint32_t code, const void* in, uint32_t in_size, void* out,
                 uint32_t out_size, uint32_t* returned, int* error) override;
    bool close(DeviceHandle handle, int* error) override;

  private:
    struct Lun {
        unsigned lun = 0;
        uint8_t inquiry[INQUIRY_DATA_STANDARD_LENGTH] = {};
        unsigned type() const { return inquiry[0] & PERIPHERAL_TYPE_MASK; }
    };
    // A target: its session once logged in (or the error of a login that failed, kept for
    // the run), its LUNs once scanned.
    struct Target {
        std::unique_ptr<IscsiSession> session;
        int login_error = 0;
        bool scanned = false;
        std::vector<Lun> luns;
        std::set<unsigned> attended;         // LUNs whose login attention was taken
        std::map<unsigned, uint32_t> limits; // transfer limits found, by LUN
    };
    struct Handle {
        DeviceHandle id = 0;
        size_t target = 0;
        bool adapter = false;
        unsigned lun = 0;
    };

    IscsiSession* session(size_t t, int* error);
    bool command(size_t t, unsigned lun, std::initializer_list<uint8_t> cdb, MutableBytes data,
                 IscsiAnswer* answer, int* error);
    bool attend(size_t t, unsigned lun, int* error);
    bool scan(size_t t, int* error);
    bool find_lun(DevicePathKind kind, uint64_t n, Handle* h, int* error);
    uint32_t transfer_limit(size_t t, unsigned lun, int* error);
    const Handle* handle_of(DeviceHandle id) const;
    bool pass_through(const Handle& h, const void* in, uint32_t in_size, void* out,
                      uint32_t out_size, uint32_t* returned, int* error);
    bool inquiry_data(const Handle& h, MutableBytes out, uint32_t* returned, int* error);
    bool address(const Handle& h, MutableBytes out, uint32_t* returned, int* error);
    bool capabilities(const Handle& h, MutableBytes out, uint32_t* returned, int* error);
    void say(size_t t, const std::string& what);
    const std::string& chap_user(size_t t) const;
    void forget_secret_when_done();

    const IscsiLibrary& lib_;
    IscsiSettings settings_;
    std::vector<Target> targets_;
    std::vector<Handle> handles_;
    DeviceHandle next_handle_ = 1;
};

void IscsiLayer::say(size_t t, const std::string& what) {
    say_about_target(notices(), settings_.targets[t], what);
}

const std::string& IscsiLayer::chap_user(size_t t) const {
    const IscsiTarget& where = settings_.targets[t];
    return where.user.empty() ? settings_.user : where.user;
}

// The secret is kept only while a target that wants CHAP has not been logged in to yet.
void IscsiLayer::forget_secret_when_done() {
    for (size_t t = 0; t < targets_.size(); ++t)
        if (!chap_user(t).empty() && targets_[t].session == nullptr && targets_[t].login_error == 0)
            return;
    forget_secret(&settings_.secret);
}

// The target's session, logged in at its first use; a login that failed fails every later
// use the same way, without trying again.
IscsiSession* IscsiLayer::session(size_t t, int* error) {
    Target& target = targets_[t];
    if (target.session == nullptr && target.login_error == 0) {
        const IscsiTarget& where = settings_.targets[t];
        auto s = std::make_unique<IscsiSession>(lib_, where, notices());
        const std::string& user = chap_user(t);
        if (!user.empty() && settings_.secret.empty()) {
            say(t, "CHAP user " + user +
                       " has no secret: set LIBISCSI_CHAP_PASSWORD or QUSK_ISCSI_CHAP_FILE");
            target.login_error = EACCES;
        } else if (s->login(settings_.initiator, user, settings_.secret, &target.login_error)) {
            target.session = std::move(s);
        }
        if (target.session == nullptr && target.login_error == 0) target.login_error = EIO;
        forget_secret_when_done();
    }
    if (target.session == nullptr) *error = target.login_error;
    return target.session.get();
}

// One of the backend's own commands, reading into `data` (or moving nothing).
bool IscsiLayer::command(size_t t, unsigned lun, std::initializer_list<uint8_t> cdb,
                         MutableBytes data, IscsiAnswer* answer, int* error) {
    IscsiSession* s = session(t, error);
    if (s == nullptr) return false;
    return s->execute(lun, cdb.begin(), cdb.size(),
                      data.empty() ? DataDirection::none : DataDirection::in, data.data(),
                      uint32_t(data.size()), INTERNAL_TIMEOUT_MS, answer, error);
}

// Every new session starts with a unit attention on each LUN (29h: power on, reset or I_T
// nexus loss), which the login itself caused. It is taken with TEST UNIT READY before the
// LUN's first command, as an initiator does at its scan. Any other unit attention met on
// the way is said, since it is taken too.
bool IscsiLayer::attend(size_t t, unsigned lun, int* error) {
    Target& target = targets_[t];
    if (target.attended.count(lun) != 0) return true;
    for (int i = 0; i < MAX_LOGIN_ATTENTIONS; ++i) {
        IscsiAnswer a;
        if (!command(t, lun, {OP_TEST_UNIT_READY, 0, 0, 0, 0, 0}, {}, &a, error)) return false;
        unsigned asc = 0, ascq = 0;
        if (!unit_attention(a, &asc, &ascq)) break;
        if (asc != ASC_POWER_ON_OR_RESET) {
            char text[96];
            std::snprintf(text, sizeof text,
                          "LUN %u: unit attention %02Xh/%02Xh at the session's start", lun, asc,
                          ascq);
            say(t, text);
        }
    }
    target.attended.insert(lun);
    return true;
}

// REPORT LUNS and a standard INQUIRY of each LUN. A target that does not know REPORT LUNS
// has LUN 0 alone; a LUN whose INQUIRY fails or says no device is there is left out.
bool IscsiLayer::scan(size_t t, int* error) {
    Target& target = targets_[t];
    std::vector<uint8_t> list(REPORT_LUNS_LENGTH);
    IscsiAnswer a;
    const uint32_t n = REPORT_LUNS_LENGTH;
    if (!command(t, 0,
                 {OP_REPORT_LUNS, 0, 0, 0, 0, 0, uint8_t(n >> 24), uint8_t(n >> 16),
                  uint8_t(n >> 8), uint8_t(n), 0, 0},
                 list, &a, error))
        return false;
    const std::vector<unsigned> numbers = a.status == SCSI_GOOD
                                              ? decode_report_luns(Bytes(list.data(), a.moved))
                                              : std::vector<unsigned>{0};
    target.luns.clear();
    for (const unsigned lun : numbers) {
        Lun l;
        l.lun = lun;
        if (!command(t, lun, {OP_INQUIRY, 0, 0, 0, uint8_t(sizeof l.inquiry), 0}, l.inquiry, &a,
                     error))
            return false;
        if (a.status != SCSI_GOOD || a.moved == 0 ||
            (l.inquiry[0] >> PERIPHERAL_QUALIFIER_SHIFT) != 0)
            continue;
        target.luns.push_back(l);
    }
    target.scanned = true;
    return true;
}

// \\.\PHYSICALDRIVEn and \\.\Tapen: the n-th direct-access or sequential-access LUN over
// all targets in their order.
bool IscsiLayer::find_lun(DevicePathKind kind, uint64_t n, Handle* h, int* error) {
    const unsigned type = kind == DevicePathKind::disk ? PERIPHERAL_DISK : PERIPHERAL_TAPE;
    uint64_t seen = 0;
    for (size_t t = 0; t < targets_.size(); ++t) {
        if (!targets_[t].scanned && !scan(t, error)) return false;
        for (const Lun& l : targets_[t].luns) {
            if (l.type() != type) continue;
            if (seen++ == n) {
                h->target = t;
                h->lun = l.lun;
                return true;
            }
        }
    }
    *error = ENOENT;
    return false;
}

bool IscsiLayer::open(const char* path, DeviceHandle* handle, int* error) {
    const DevicePath p = parse_device_path(path);
    Handle h;
    switch (p.kind) {
    case DevicePathKind::adapter:
        if (p.number >= targets_.size()) {
            *error = ENOENT;
            return false;
        }
        h.target = size_t(p.number);
        h.adapter = true;
        if (session(h.target, error) == nullptr) return false;
        break;
    case DevicePathKind::disk:
    case DevicePathKind::tape:
        if (!find_lun(p.kind, p.number, &h, error)) return false;
        break;
    case DevicePathKind::none:
        *error = ENOENT; // drive letters among them
        return false;
    }
    h.id = next_handle_++;
    handles_.push_back(h);
    *handle = h.id;
    return true;
}

bool IscsiLayer::close(DeviceHandle handle, int* error) {
    for (auto h = handles_.begin(); h != handles_.end(); ++h) {
        if (h->id != handle) continue;
        handles_.erase(h); // the target's session stays for the run
        return true;
    }
    *error = EBADF;
    return false;
}

const IscsiLayer::Handle* IscsiLayer::handle_of(DeviceHandle id) const {
    for (const Handle& h : handles_)
        if (h.id == id) return &h;
    return nullptr;
}

bool IscsiLayer::pass_through(const Handle& h, const void* in, uint32_t in_size, void* out,
                              uint32_t out_size, uint32_t* returned, int* error) {
    ScsiPassThroughDirect r;
    if (!read_pass_through(in, in_size, out, out_size, &r)) {
        *error = EINVAL;
        return false;
    }
    unsigned lun = h.lun;
    if (h.adapter) {
        // An adapter's LUNs are all at bus 0 target 0.
        if (r.PathId != 0 || r.TargetId != 0) {
            *error = ENODEV;
            return false;
        }
        lun = r.Lun;
    }
    IscsiSession* s = session(h.target, error);
    if (s == nullptr || !attend(h.target, lun, error)) return false;
    const uint64_t timeout =
        r.TimeOutValue == 0 ? DEFAULT_TIMEOUT_MS : uint64_t(r.TimeOutValue) * MS_PER_SECOND;
    IscsiAnswer a;
    if (!s->execute(lun, r.Cdb, r.CdbLength, pass_through_direction(r),
                    static_cast<uint8_t*>(r.DataBuffer), r.DataTransferLength,
                    uint32_t(std::min<uint64_t>(timeout, UINT32_MAX)), &a, error))
        return false;
    *returned = answer_pass_through(r, a.status, Bytes(a.sense, a.sense_length), a.moved,
                                    static_cast<uint8_t*>(out));
    return true;
}

bool IscsiLayer::inquiry_data(const Handle& h, MutableBytes out, uint32_t* returned, int* error) {
    Target& target = targets_[h.target];
    if (!target.scanned && !scan(h.target, error)) return false;
    std::vector<InquiryDevice> devices;
    for (const Lun& l : target.luns)
        devices.push_back(InquiryDevice{0, 0, l.lun, false, l.inquiry}); // no class driver
    unsigned left_out = 0;
    if (!lay_adapter_inquiry_data(devices, INITIATOR_BUS_ID, out, returned, &left_out, error))
        return false;
    set_inquiry_data_left_out(left_out);
    return true;
}

bool IscsiLayer::address(const Handle& h, MutableBytes out, uint32_t* returned, int* error) {
    Target& target = targets_[h.target];
    unsigned lun = h.lun;
    if (h.adapter) {
        // An adapter answers with its first LUN.
        if (!target.scanned && !scan(h.target, error)) return false;
        if (target.luns.empty()) {
            *error = ENODEV;
            return false;
        }
        lun = target.luns.front().lun;
    }
    if (out.size() < SCSI_ADDRESS_SIZE) {
        *error = ENOBUFS;
        return false;
    }
    if (h.target > MAX_RECORD_LUN) {
        *error = EOVERFLOW;
        return false;
    }
    put_le32(out, ADDRESS_LENGTH, SCSI_ADDRESS_SIZE);
    put_u8(out, ADDRESS_PORT_NUMBER, unsigned(h.target));
    put_u8(out, ADDRESS_PATH_ID, 0);
    put_u8(out, ADDRESS_TARGET_ID, 0);
    put_u8(out, ADDRESS_LUN, lun);
    *returned = SCSI_ADDRESS_SIZE;
    return true;
}

// A direct-access LUN's transfer limit: its Block Limits page's MAXIMUM TRANSFER LENGTH in
// bytes, found once per run; DEFAULT_TRANSFER_LENGTH when it has none.
uint32_t IscsiLayer::transfer_limit(size_t t, unsigned lun, int* error) {
    Target& target = targets_[t];
    if (const auto kept = target.limits.find(lun); kept != target.limits.end()) return kept->second;
    uint32_t limit = DEFAULT_TRANSFER_LENGTH;
    uint8_t page[BLOCK_LIMITS_LENGTH] = {};
    uint8_t capacity[READ_CAPACITY_LENGTH] = {};
    IscsiAnswer a, c;
    if (command(t, lun, {OP_INQUIRY, 0x01, 0xb0, 0, uint8_t(sizeof page), 0}, page, &a, error) &&
        a.status == SCSI_GOOD && attend(t, lun, error) &&
        command(t, lun, {OP_READ_CAPACITY_10, 0, 0, 0, 0, 0, 0, 0, 0, 0}, capacity, &c, error) &&
        c.status == SCSI_GOOD) {
        const uint32_t found =
            block_limits_transfer_length(Bytes(page, a.moved), get_be32(Bytes(capacity), 4));
        if (found != 0) limit = found;
    }
    target.limits[lun] = limit;
    return limit;
}

bool IscsiLayer::capabilities(const Handle& h, MutableBytes out, uint32_t* returned, int* error) {
    Target& target = targets_[h.target];
    bool disk = false;
    unsigned lun = h.lun;
    if (h.adapter) {
        // An adapter answers for its first direct-access LUN.
        if (!target.scanned && !scan(h.target, error)) return false;
        for (const Lun& l : target.luns) {
            if (l.type() != PERIPHERAL_DISK) continue;
            lun = l.lun;
            disk = true;
            break;
        }
    } else {
        if (!target.scanned && !scan(h.target, error)) return false;
        for (const Lun& l : target.luns)
            disk = disk || (l.lun == lun && l.type() == PERIPHERAL_DISK);
    }
    if (out.size() < SCSI_CAPABILITIES_SIZE) {
        *error = ENOBUFS;
        return false;
    }
    int ignored = 0; // a limit that cannot be read leaves the default
    const uint32_t limit = disk ? transfer_limit(h.target, lun, &ignored) : DEFAULT_TRANSFER_LENGTH;
    std::fill(out.begin(), out.begin() + SCSI_CAPABILITIES_SIZE, uint8_t(0));
    put_le32(out, CAPS_LENGTH, SCSI_CAPABILITIES_SIZE);
    put_le32(out, CAPS_MAXIMUM_TRANSFER_LENGTH, limit);
    put_le32(out, CAPS_ALIGNMENT_MASK, 0);
    *returned = SCSI_CAPABILITIES_SIZE;
    return true;
}

bool IscsiLayer::control(DeviceHandle handle, uint32_t code, const void* in, uint32_t in_size,
                         void* out, uint32_t out_size, uint32_t* returned, int* error) {
    *returned = 0;
    const Handle* h = handle_of(handle);
    if (h == nullptr) {
        *error = EBADF;
        return false;
    }
    const Handle copy = *h; // a command may not keep a pointer into handles_
    const MutableBytes output(static_cast<uint8_t*>(out), out != nullptr ? out_size : 0);
    switch (code) {
    case IOCTL_SCSI_PASS_THROUGH_DIRECT:
        return pass_through(copy, in, in_size, out, out_size, returned, error);
    case IOCTL_SCSI_GET_INQUIRY_DATA:
        return inquiry_data(copy, output, returned, error);
    case IOCTL_SCSI_GET_ADDRESS:
        return address(copy, output, returned, error);
    case IOCTL_SCSI_GET_CAPABILITIES:
        return capabilities(copy, output, returned, error);
    case IOCTL_SCSI_RESCAN_BUS:
        return scan(copy.target, error);
    default:
        *error = EINVAL;
        return false;
    }
}

} // namespace

bool read_iscsi_settings(const char* list, IscsiSettings* settings, std::string* why) {
    *settings = IscsiSettings{};
    std::string reason;
    if (!parse_target_list(list != nullptr ? list : "", &settings->targets, &reason)) {
        *why = "QUSK_ISCSI: " + reason;
        return false;
    }
    if (!read_chap_secret(&settings->secret, why)) return false;
    // A core dump of a process that holds the secret would hold it too, and its memory
    // could be read through /proc or a debugger by any process of the same user.
    if (!settings->secret.empty()) prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    if (const char* user = std::getenv("LIBISCSI_CHAP_USERNAME"); user != nullptr)
        settings->user = user;
    settings->initiator = initiator_name();
    return true;
}

std::unique_ptr<DeviceLayer> make_iscsi_layer(const IscsiLibrary& library, IscsiSettings&& settings,
                                              FILE* notice) {
    return std::make_unique<IscsiLayer>(library, std::move(settings), notice);
}

DeviceLayer* iscsi_device_layer(const char* list, std::string* why) {
    IscsiSettings settings;
    if (!read_iscsi_settings(list, &settings, why)) return nullptr;
    std::string reason;
    const IscsiLibrary* library = load_iscsi_library(&reason);
    if (library == nullptr) {
        forget_secret(&settings.secret);
        *why = "libiscsi cannot be loaded: " + reason;
        return nullptr;
    }
    static std::unique_ptr<DeviceLayer> layer;
    layer = make_iscsi_layer(*library, std::move(settings), stderr);
    return layer.get();
}
