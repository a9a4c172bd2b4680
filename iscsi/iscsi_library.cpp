// Loading libiscsi: once per process, every entry point found or none used.
#include "iscsi_library.h"

#include <dlfcn.h>

namespace {

// Resolves libiscsi's functions at run time into a table of function pointers, so the program can
// start without the library and report its absence as text. load_iscsi_library runs load on its
// first call; load opens the shared object and has find fill one entry per symbol name. The
// outcome, table or reason, stays in one static Loaded that later calls share.
struct Loaded {
    IscsiLibrary library{};
    bool ok = false;
    std::string why;
};

// Looks `name` up in `handle` into `entry`; false (with the loader's text) when it is not there.
template <typename Entry>
bool find(void* handle, const char* name, Entry* entry, std::string* why) {
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        // dlerror's buffer may be overwritten by a later dl call, so the text is copied into the
        // caller's string at once.
        const char* text = dlerror();
        *why = text != nullptr ? text : std::string(name) + " not found";
        return false;
    }
    *entry = reinterpret_cast<Entry>(symbol);
    return true;
}

Loaded load() {
    Loaded l;
    // RTLD_NOW makes an unresolved function reference fail here, where it can be reported, instead
    // of at a first call in mid-session.
    void* handle = dlopen(LIBISCSI_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* text = dlerror();
        l.why = text != nullptr ? text : LIBISCSI_SONAME;
        return l;
    }
    IscsiLibrary& f = l.library;
    // The && chain stops at the first missing symbol, so why names that one and the entries after
    // it are not filled; ok guards the table's use.
    l.ok =
        find(handle, "iscsi_create_context", &f.create_context, &l.why) &&
        find(handle, "iscsi_destroy_context", &f.destroy_context, &l.why) &&
        find(handle, "iscsi_get_error", &f.get_error, &l.why) &&
        find(handle, "iscsi_set_targetname", &f.set_targetname, &l.why) &&
        find(handle, "iscsi_set_session_type", &f.set_session_type, &l.why) &&
        find(handle, "iscsi_set_initiator_username_pwd", &f.set_initiator_username_pwd, &l.why) &&
        find(handle, "iscsi_set_noautoreconnect", &f.set_noautoreconnect, &l.why) &&
        find(handle, "iscsi_set_reconnect_max_retries", &f.set_reconnect_max_retries, &l.why) &&
        find(handle, "iscsi_connect_async", &f.connect_async, &l.why) &&
        find(handle, "iscsi_login_async", &f.login_async, &l.why) &&
        find(handle, "iscsi_logout_async", &f.logout_async, &l.why) &&
        find(handle, "iscsi_get_fd", &f.get_fd, &l.why) &&
        find(handle, "iscsi_which_events", &f.which_events, &l.why) &&
        find(handle, "iscsi_service", &f.service, &l.why) &&
        find(handle, "iscsi_scsi_command_async", &f.scsi_command_async, &l.why) &&
        find(handle, "iscsi_task_mgmt_abort_task_async", &f.task_mgmt_abort_task_async, &l.why) &&
        find(handle, "iscsi_scsi_cancel_task", &f.scsi_cancel_task, &l.why) &&
        find(handle, "scsi_create_task", &f.create_task, &l.why) &&
        find(handle, "scsi_free_scsi_task", &f.free_scsi_task, &l.why) &&
        find(handle, "scsi_task_set_iov_in", &f.task_set_iov_in, &l.why) &&
        find(handle, "scsi_task_set_iov_out", &f.task_set_iov_out, &l.why);
    // The library stays loaded for the process's life: its contexts may outlive a failure.
    return l;
}

} // namespace

const IscsiLibrary* load_iscsi_library(std::string* why) {
    // A failed load is kept too: later calls return null with the same reason, without trying
    // again.
    static const Loaded loaded = load();
    if (!loaded.ok) {
        *why = loaded.why;
        return nullptr;
    }
    return &loaded.library;
}
