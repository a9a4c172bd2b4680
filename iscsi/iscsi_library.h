// libiscsi, loaded when the iSCSI backend is chosen and not before: a run on the Linux backend
// or the lab loads no more shared libraries than it did (libiscsi brings five with it, and
// would double the start-up of every run).
#pragma once

#include <iscsi/iscsi.h>
#include <iscsi/scsi-lowlevel.h>

#include <memory>
#include <string>

// The entry points the backend calls, typed from libiscsi's own header.
struct IscsiLibrary {
    decltype(&::iscsi_create_context) create_context;
    decltype(&::iscsi_destroy_context) destroy_context;
    decltype(&::iscsi_get_error) get_error;
    decltype(&::iscsi_set_targetname) set_targetname;
    decltype(&::iscsi_set_session_type) set_session_type;
    decltype(&::iscsi_set_initiator_username_pwd) set_initiator_username_pwd;
    decltype(&::iscsi_set_noautoreconnect) set_noautoreconnect;
    decltype(&::iscsi_set_reconnect_max_retries) set_reconnect_max_retries;
    decltype(&::iscsi_connect_async) connect_async;
    decltype(&::iscsi_login_async) login_async;
    decltype(&::iscsi_logout_async) logout_async;
    decltype(&::iscsi_get_fd) get_fd;
    decltype(&::iscsi_which_events) which_events;
    decltype(&::iscsi_service) service;
    decltype(&::iscsi_scsi_command_async) scsi_command_async;
    decltype(&::iscsi_task_mgmt_abort_task_async) task_mgmt_abort_task_async;
    decltype(&::iscsi_scsi_cancel_task) scsi_cancel_task;
    decltype(&::scsi_create_task) create_task;
    decltype(&::scsi_free_scsi_task) free_scsi_task;
    decltype(&::scsi_task_set_iov_in) task_set_iov_in;
    decltype(&::scsi_task_set_iov_out) task_set_iov_out;
};

// A task held by its creator, given back to libiscsi (the loaded scsi_free_scsi_task) when
// its holder ends, on every way out.
struct ScsiTaskFree {
    const IscsiLibrary* library;
    void operator()(scsi_task* task) const { library->free_scsi_task(task); }
};
using ScsiTaskHandle = std::unique_ptr<scsi_task, ScsiTaskFree>;

// The shared object's name, as libiscsi's development package links it.
constexpr const char* LIBISCSI_SONAME = "libiscsi.so.7";

// libiscsi's entry points, loaded on the first call. Null when it cannot be loaded, with
// the loader's reason in `why`.
const IscsiLibrary* load_iscsi_library(std::string* why);
