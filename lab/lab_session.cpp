// The lab's session: opening device paths, the adapter queries, the pass-through request
// handed to the devices, and the program boundary that says what the lab says, through the
// notice sink of the program that installed the session.
#include "lab_session.h"

#include "controller/firmware.h"
#include "lab.h"
#include "lab_adapters.h"
#include "lab_context.h"
#include "lab_files.h"
#include "pass_through.h"
#include "scsi_records.h"
#ifdef _WIN32
#include "lab_windows.h"
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <strings.h>

namespace {

constexpr DeviceHandle FIRST_HANDLE = 0x40; // handles count up from here in steps of 4

// Every message of the lab begins with the lab's label; the session says it under the name of
// the program that installed it, "PROGRAM lab: ...". A line without the label goes as it is.
constexpr std::string_view LAB_LABEL = "qusk lab: ";

void say(const NoticeSink& sink, const std::string& line) {
    std::string_view text = line;
    if (!text.starts_with(LAB_LABEL)) {
        std::fprintf(sink.out, "%s\n", line.c_str());
        return;
    }
    text.remove_prefix(LAB_LABEL.size());
    std::fprintf(sink.out, "%s lab: %.*s\n", sink.program, int(text.size()), text.data());
}

// Says what a call met, then its failure's message.
void say_all(const NoticeSink& sink, const LabNotes& notes, const LabError& failure = {}) {
    for (const std::string& line : notes.lines) say(sink, line);
    if (!failure.message.empty()) say(sink, failure.message);
}

// Says what the call met and its failure's message, and gives its error number.
bool finish(const NoticeSink& sink, const LabNotes& notes, const LabError& failure, int* error) {
    say_all(sink, notes, failure);
    if (!failure) return true;
    *error = failure.error;
    return false;
}

// The error number a device layer call reports for the lab's errno value `error`: the value
// itself on POSIX; on Windows the system error code of that meaning, as the system's own
// device layer reports (lab_windows.h).
int device_error(int error) {
#ifdef _WIN32
    return int(lab_error_code_of(error));
#else
    return error;
#endif
}

// finish() for the device layer's calls: the error number as device_error() gives it.
bool finish_call(const NoticeSink& sink, const LabNotes& notes, const LabError& failure,
                 int* error) {
    if (finish(sink, notes, failure, error)) return true;
    *error = device_error(*error);
    return false;
}

// Opens and locks the lab directory, saying so when it waits for another run, and reads the
// lab (the default one made first when there is none).
LabError load(const NoticeSink& sink, const std::string& dir, std::unique_ptr<LabRun>* out) {
    if (dir.empty()) return lab_failure(EINVAL, "qusk lab: no lab directory: QUSK_LAB is empty");
    auto run = std::make_unique<LabRun>();
    if (LabError failure = run->dir.open(dir, true)) return failure;
    bool busy = false;
    if (LabError failure = run->dir.lock(false, &busy)) return failure;
    if (busy) {
        say(sink, run->dir.lock_waiting_notice());
        std::fflush(sink.out);
        if (LabError failure = run->dir.lock(true)) return failure;
    }
    if (LabError failure = read_lab(run->dir, &run->lab, &run->faults)) return failure;
    *out = std::move(run);
    return {};
}

// The adapter or device that `path` names, ignoring case.
bool find_path(const Lab& lab, const char* path, LabHandle* found) {
    for (const Adapter& adapter : lab.adapters) {
        if (strcasecmp(path, adapter_name(adapter).c_str()) == 0) {
            *found = LabHandle{0, adapter.number, false, 0, 0, 0};
            return true;
        }
        for (const Device& d : adapter.devices) {
            for (const std::string& name : device_names(d)) {
                if (strcasecmp(path, name.c_str()) == 0) {
                    *found = LabHandle{0, adapter.number, true, d.bus, d.target, d.lun};
                    return true;
                }
            }
        }
    }
    return false;
}

LabHandle* find_handle(LabRun& run, DeviceHandle value) {
    for (LabHandle& h : run.handles)
        if (h.value == value) return &h;
    return nullptr;
}

LabContext context(LabRun& run, LabNotes& notes) {
    return LabContext{run.dir, run.lab.durable, run.faults, notes};
}

// The run's controller of the RAID adapter `number`, made (its model not read yet) at its
// first use.
Controller& controller_of(LabRun& run, unsigned number) {
    for (Controller& c : run.controllers)
        if (c.adapter == number) return c;
    Controller& c = run.controllers.emplace_back();
    c.adapter = number;
    return c;
}

// The controllers end (their counts written); the next command reads each model again.
void end_controllers(LabRun& run, LabNotes& notes) {
    LabContext ctx = context(run, notes);
    for (Controller& c : run.controllers) end_controller(c, ctx);
    run.controllers.clear();
}

// The request at the device at `address`: ENODEV when there is none.
LabError deliver(LabRun& run, LabContext& ctx, const DeviceAddress& address,
                 const DeviceCommand& command, DeviceAnswer* answer) {
    const Device* device = find_device(run.lab, address);
    if (device == nullptr) return lab_failure(ENODEV, "");
    const Adapter& adapter = *find_adapter(run.lab, address.adapter);
    Controller* controller =
        device->type == DeviceType::sysdrive && adapter.kind == AdapterKind::raid
            ? &controller_of(run, adapter.number)
            : nullptr;
    return device_command(ctx, run.devices, adapter, *device, controller, command, answer);
}

// IOCTL_SCSI_PASS_THROUGH_DIRECT: `in` holds a ScsiPassThroughDirect (and whatever follows
// it), `out` receives it back with ScsiStatus, SenseInfoLength and DataTransferLength set
// and the sense bytes at SenseInfoOffset. Fails with EINVAL for a record that cannot be read
// (not traced), ENODEV when no device is at the address, or the error number of a fail fault,
// of a backing file that cannot be opened, of a store that cannot be read.
LabError pass_through(LabRun& run, const LabHandle& handle, const void* in, uint32_t in_size,
                      void* out, uint32_t out_size, uint32_t* returned, LabNotes& notes) {
    ScsiPassThroughDirect r;
    if (!read_pass_through(in, in_size, out, out_size, &r)) return lab_failure(EINVAL, "");
    if (!run.trace.started) start_trace(run.trace, run.dir, notes);
    const DeviceAddress address =
        handle.device ? DeviceAddress{handle.adapter, handle.bus, handle.target, handle.lun}
                      : DeviceAddress{handle.adapter, r.PathId, r.TargetId, r.Lun};
    const DeviceCommand command{Bytes(r.Cdb, r.CdbLength), pass_through_direction(r),
                                r.DataTransferLength, static_cast<uint8_t*>(r.DataBuffer)};
    LabContext ctx = context(run, notes);
    DeviceAnswer answer;
    LabError failed = deliver(run, ctx, address, command, &answer);
    if (failed && !failed.message.empty()) {
        notes.add(failed.message); // said where it happened, before the trace's own notes
        failed.message.clear();
    }
    trace_request(run.trace, run.dir, address, r, failed.error, answer.status, answer.moved, notes);
    if (failed) return failed;
    *returned = answer_pass_through(r, answer.status, Bytes(answer.sense, answer.sense_length),
                                    answer.moved, static_cast<uint8_t*>(out));
    return {};
}

// IOCTL_SCSI_RESCAN_BUS: the description is read again; a broken one keeps the old.
LabError rescan(LabRun& run, LabNotes& notes) {
    Lab fresh;
    if (LabError failure = read_lab_description(run.dir, &fresh)) return failure;
    run.lab = std::move(fresh);
    end_controllers(run, notes);
    devices_rescanned(run.devices);
    return {};
}

// The adapter queries, after a query fault has had its say; the inquiry data counts the
// devices it left out in `left_out`.
LabError query(LabRun& run, const LabHandle& handle, uint32_t code, MutableBytes out,
               uint32_t* returned, unsigned* left_out, LabNotes& notes) {
    Fault::Query which = Fault::Query::rescan;
    if (code == IOCTL_SCSI_GET_INQUIRY_DATA) which = Fault::Query::inquiry;
    if (code == IOCTL_SCSI_GET_ADDRESS) which = Fault::Query::address;
    if (code == IOCTL_SCSI_GET_CAPABILITIES) which = Fault::Query::capabilities;
    LabContext ctx = context(run, notes);
    Fault fired;
    if (take_fault(
            ctx, [&](const Fault& f) { return f.kind == Fault::Kind::query && f.query == which; },
            &fired))
        return lab_failure(fired.error, "");
    if (which == Fault::Query::rescan) return rescan(run, notes);
    const Adapter* adapter = find_adapter(run.lab, handle.adapter);
    if (adapter == nullptr) return lab_failure(ENODEV, "");
    switch (which) {
    case Fault::Query::inquiry:
        return adapter_inquiry_data(*adapter, out, returned, left_out);
    case Fault::Query::address: {
        const Device* device = nullptr;
        if (handle.device) {
            device = find_device(run.lab, {handle.adapter, handle.bus, handle.target, handle.lun});
            if (device == nullptr) return lab_failure(ENODEV, "");
        }
        return adapter_address(*adapter, device, out, returned);
    }
    default:
        return adapter_capabilities(out, returned);
    }
}

} // namespace

DeviceLayer* lab_device_layer(const char* dir) {
    static std::vector<std::unique_ptr<LabSession>> sessions;
    const std::string name = dir != nullptr ? dir : "";
    for (const auto& session : sessions)
        if (session->dir() == name) return session.get();
    sessions.push_back(std::make_unique<LabSession>(name));
    return sessions.back().get();
}

LabSession::LabSession(std::string dir) : dir_(std::move(dir)) {}

LabSession& LabSession::operator=(LabSession&& other) noexcept {
    if (this != &other) {
        end();
        DeviceLayer::operator=(other);
        dir_ = std::move(other.dir_);
        run_ = std::move(other.run_);
    }
    return *this;
}

LabSession::~LabSession() {
    end();
}

void LabSession::end() {
    if (!run_) return;
    LabNotes notes;
    end_controllers(*run_, notes);
    ::flush_trace(run_->trace, run_->dir, notes);
    run_.reset();
    say_all(notices(), notes);
}

void LabSession::flush_trace() {
    if (!run_) return;
    LabNotes notes;
    ::flush_trace(run_->trace, run_->dir, notes);
    say_all(notices(), notes);
}

bool LabSession::finish_operations(std::vector<std::pair<unsigned, FinishedOperations>>* finished,
                                   int* error) {
    LabNotes notes;
    finished->clear();
    if (!start_run(error)) return false;
    LabRun& run = *run_;
    LabContext ctx = context(run, notes);
    for (const Adapter& adapter : run.lab.adapters) {
        if (adapter.kind != AdapterKind::raid) continue;
        FinishedOperations done;
        if (LabError failure =
                ::finish_operations(controller_of(run, adapter.number), ctx, adapter, &done))
            return finish(notices(), notes, failure, error);
        finished->emplace_back(adapter.number, done);
    }
    return finish(notices(), notes, {}, error);
}

bool LabSession::step_operations(bool* moved, int* error) {
    LabNotes notes;
    *moved = false;
    if (!start_run(error)) return false;
    LabRun& run = *run_;
    LabContext ctx = context(run, notes);
    for (const Adapter& adapter : run.lab.adapters) {
        if (adapter.kind != AdapterKind::raid) continue;
        bool stepped = false;
        const LabError failure =
            ::step_operations(controller_of(run, adapter.number), ctx, adapter, &stepped);
        *moved = *moved || stepped;
        if (failure) return finish(notices(), notes, failure, error);
    }
    return finish(notices(), notes, {}, error);
}

LabError LabSession::add_fault(const Fault& fault) {
    if (run_ == nullptr) return lab_failure(EINVAL, "qusk lab: the lab is not open");
    std::vector<Fault> faults = run_->faults;
    faults.push_back(fault);
    if (LabError failure = write_lab_faults(run_->dir, faults)) return failure;
    run_->faults = std::move(faults);
    return {};
}

LabError LabSession::clear_faults() {
    if (run_ == nullptr) return lab_failure(EINVAL, "qusk lab: the lab is not open");
    if (LabError failure = write_lab_faults(run_->dir, {})) return failure;
    run_->faults.clear();
    return {};
}

bool LabSession::start_run(int* error) {
    if (run_) return true;
    if (LabError failure = load(notices(), dir_, &run_))
        return finish(notices(), LabNotes{}, failure, error);
    return true;
}

bool LabSession::open(const char* path, DeviceHandle* handle, int* error) {
    LabNotes notes;
    if (!start_run(error)) {
        *error = device_error(*error);
        return false;
    }
    LabRun& run = *run_;
    const std::string wanted = path != nullptr ? path : "";
    LabContext ctx = context(run, notes);
    Fault fired;
    if (take_fault(
            ctx,
            [&](const Fault& f) {
                return f.kind == Fault::Kind::open &&
                       strcasecmp(f.path.c_str(), wanted.c_str()) == 0;
            },
            &fired))
        return finish_call(notices(), notes, lab_failure(fired.error, ""), error);
    LabHandle found;
    if (!find_path(run.lab, wanted.c_str(), &found))
        return finish_call(notices(), notes, lab_failure(ENOENT, ""), error);
    found.value = FIRST_HANDLE + DeviceHandle(4 * run.opened++);
    run.handles.push_back(found);
    *handle = found.value;
    return finish_call(notices(), notes, {}, error);
}

bool LabSession::close(DeviceHandle handle, int* error) {
    if (run_)
        for (auto h = run_->handles.begin(); h != run_->handles.end(); ++h) {
            if (h->value != handle) continue;
            run_->handles.erase(h);
            return true;
        }
    *error = device_error(EBADF);
    return false;
}

void LabSession::release() {
    if (run_ && run_->handles.empty()) end();
}

bool LabSession::control(DeviceHandle handle, uint32_t code, const void* in, uint32_t in_size,
                         void* out, uint32_t out_size, uint32_t* returned, int* error) {
    *returned = 0;
    const LabHandle* h = run_ ? find_handle(*run_, handle) : nullptr;
    if (h == nullptr) {
        *error = device_error(EBADF);
        return false;
    }
    LabNotes notes;
    LabError failure;
    switch (code) {
    case IOCTL_SCSI_PASS_THROUGH_DIRECT:
        failure = pass_through(*run_, *h, in, in_size, out, out_size, returned, notes);
        break;
    case IOCTL_SCSI_RESCAN_BUS:
    case IOCTL_SCSI_GET_INQUIRY_DATA:
    case IOCTL_SCSI_GET_ADDRESS:
    case IOCTL_SCSI_GET_CAPABILITIES: {
        const MutableBytes output(static_cast<uint8_t*>(out), out != nullptr ? out_size : 0);
        unsigned left_out = 0;
        failure = query(*run_, *h, code, output, returned, &left_out, notes);
        if (!failure && code == IOCTL_SCSI_GET_INQUIRY_DATA) set_inquiry_data_left_out(left_out);
        break;
    }
    default:
        failure = lab_failure(EINVAL, "");
        break;
    }
    return finish_call(notices(), notes, failure, error);
}
