// An iSCSI session over libiscsi's asynchronous calls, served by a poll loop of our own: the
// loop keeps every deadline itself, reads a failed connection's own error number, and never
// lets libiscsi reconnect.
#include "iscsi_session.h"

#include "iscsi_luns.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>

namespace {

constexpr int POLL_SLICE_MS = 1000;
constexpr uint32_t MS_PER_SECOND = 1000;

uint64_t now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
}

// The error number that libiscsi wrote into its text as "...(N)", else `fallback`.
int error_in_text(const char* text, int fallback) {
    if (text == nullptr) return fallback;
    const char* open = std::strrchr(text, '(');
    if (open == nullptr) return fallback;
    int n = 0;
    const char* p = open + 1;
    if (*p < '0' || *p > '9') return fallback;
    while (*p >= '0' && *p <= '9' && n < 10000) n = n * 10 + (*p++ - '0');
    return *p == ')' && n > 0 && n < 4096 ? n : fallback;
}

} // namespace

void say_about_target(const NoticeSink& notices, const IscsiTarget& target, const std::string& what,
                      const char* text) {
    // libiscsi's texts may hold newlines of their own.
    std::string detail = text != nullptr ? text : "";
    std::replace(detail.begin(), detail.end(), '\n', ' ');
    while (!detail.empty() && detail.back() == ' ') detail.pop_back();
    std::fprintf(notices.out, "%s: iSCSI target %s at %s: %s%s%s\n", notices.program,
                 target.name.c_str(), target.portal.c_str(), what.c_str(),
                 detail.empty() ? "" : ": ", detail.c_str());
}

IscsiSession::IscsiSession(const IscsiLibrary& library, const IscsiTarget& target,
                           const NoticeSink& notices)
    : lib_(library), target_(target), notices_(notices) {}

IscsiSession::~IscsiSession() {
    if (context_ == nullptr) return;
    if (!lost_) {
        // A logout, so the target ends the session cleanly; bounded, and its outcome is moot.
        Completion c;
        int error = 0;
        if (lib_.logout_async(context_, complete, &c) == 0)
            wait(c, now_ms() + ISCSI_ABORT_TIMEOUT_MS, false, &error);
    }
    lib_.destroy_context(context_);
}

void IscsiSession::complete(iscsi_context*, int status, void*, void* completion) {
    auto* c = static_cast<Completion*>(completion);
    c->done = true;
    c->status = status;
}

void IscsiSession::complete_task_management(iscsi_context*, int status, void* response,
                                            void* completion) {
    auto* c = static_cast<Completion*>(completion);
    c->done = true;
    c->status = status;
    if (status == SCSI_STATUS_GOOD && response != nullptr)
        c->response = *static_cast<const uint32_t*>(response);
}

void IscsiSession::say(const char* what, const char* text) {
    say_about_target(notices_, target_, what, text);
}

// The connection is gone: said once, and the context with it, so nothing is sent again.
void IscsiSession::lose(const char* what) {
    if (lost_) return;
    lost_ = true;
    say("connection lost", what);
    lib_.destroy_context(context_);
    context_ = nullptr;
}

// Serves the connection until `completion` is done or `deadline` passes (ETIMEDOUT). While
// `connecting`, a socket that reports an error fails the wait with that error number, read
// before libiscsi would consume it. Any other failure of the connection: ECONNRESET, the
// connection lost.
bool IscsiSession::wait(Completion& completion, uint64_t deadline, bool connecting, int* error) {
    while (!completion.done) {
        const uint64_t now = now_ms();
        if (now >= deadline) {
            *error = ETIMEDOUT;
            return false;
        }
        // POLLRDHUP tells a target that closed its side from libiscsi dropping the
        // connection on a protocol error; libiscsi itself is not given it.
        pollfd p{lib_.get_fd(context_), short(lib_.which_events(context_) | POLLRDHUP), 0};
        if (p.fd < 0) {
            *error = ECONNRESET;
            return false;
        }
        const int n = poll(&p, 1, int(std::min<uint64_t>(deadline - now, POLL_SLICE_MS)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = errno;
            return false;
        }
        if (n == 0) continue;
        if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) peer_closed_ = true;
        p.revents = short(p.revents & ~POLLRDHUP);
        if (connecting && (p.revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            int pending = 0;
            socklen_t size = sizeof pending;
            if (getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &pending, &size) == 0 && pending != 0) {
                *error = pending;
                return false;
            }
        }
        if (lib_.service(context_, p.revents) < 0) {
            *error = ECONNRESET;
            return false;
        }
    }
    return true;
}

bool IscsiSession::login(const std::string& initiator, const std::string& user,
                         const std::string& secret, int* error) {
    context_ = lib_.create_context(initiator.c_str());
    if (context_ == nullptr) {
        *error = ENOMEM;
        return false;
    }
    // A lost connection is reported, never made again behind the caller's back: a task
    // retried on a new connection could apply twice.
    lib_.set_noautoreconnect(context_, 1);
    lib_.set_reconnect_max_retries(context_, 0);
    if (lib_.set_targetname(context_, target_.name.c_str()) != 0 ||
        lib_.set_session_type(context_, ISCSI_SESSION_NORMAL) != 0 ||
        (!user.empty() &&
         lib_.set_initiator_username_pwd(context_, user.c_str(), secret.c_str()) != 0)) {
        *error = EINVAL;
        say("cannot log in", lib_.get_error(context_));
        return false;
    }
    const uint64_t deadline = now_ms() + ISCSI_LOGIN_TIMEOUT_MS;
    Completion connected;
    if (lib_.connect_async(context_, target_.portal.c_str(), complete, &connected) != 0) {
        *error = error_in_text(lib_.get_error(context_), EHOSTUNREACH);
        say("cannot connect", lib_.get_error(context_));
        return false;
    }
    if (!wait(connected, deadline, true, error) || connected.status != SCSI_STATUS_GOOD) {
        if (connected.done && connected.status != SCSI_STATUS_GOOD)
            *error = error_in_text(lib_.get_error(context_), ECONNREFUSED);
        say("cannot connect", *error == ETIMEDOUT ? "no connection within the login's time-out"
                                                  : std::strerror(*error));
        lost_ = true;
        return false;
    }
    Completion logged_in;
    const bool in = lib_.login_async(context_, complete, &logged_in) == 0 &&
                    wait(logged_in, deadline, false, error) && logged_in.status == SCSI_STATUS_GOOD;
    // libiscsi keeps the secret in its context for a reconnection, which is never made: its
    // copy is overwritten now (strncpy fills the rest of the field with zeros).
    if (!user.empty()) lib_.set_initiator_username_pwd(context_, user.c_str(), "-");
    if (!in) {
        if (logged_in.done || *error == 0) *error = EACCES;
        // libiscsi drops the connection on an answer it cannot take, as on a close.
        if (*error == ECONNRESET && !peer_closed_) *error = EPROTO;
        say(*error == EACCES ? "login refused" : "login failed",
            *error == ETIMEDOUT    ? "no answer to the login within its time-out"
            : *error == ECONNRESET ? "the connection closed during the login"
            : *error == EPROTO     ? "the target's answer to the login broke the iSCSI protocol"
                                   : lib_.get_error(context_));
        lost_ = true;
        return false;
    }
    return true;
}

bool IscsiSession::execute(unsigned lun, const uint8_t* cdb, size_t cdb_length,
                           DataDirection direction, uint8_t* data, uint32_t length,
                           uint32_t timeout_ms, IscsiAnswer* answer, int* error) {
    *answer = IscsiAnswer{};
    if (lost_ || context_ == nullptr) {
        *error = ECONNRESET;
        return false;
    }
    uint8_t command[SCSI_CDB_MAX_SIZE] = {};
    std::memcpy(command, cdb, std::min(cdb_length, sizeof command));
    const int xfer = direction == DataDirection::in    ? SCSI_XFER_READ
                     : direction == DataDirection::out ? SCSI_XFER_WRITE
                                                       : SCSI_XFER_NONE;
    const uint32_t expected = direction == DataDirection::none ? 0 : length;
    const ScsiTaskHandle task(lib_.create_task(int(cdb_length), command, xfer, int(expected)),
                              ScsiTaskFree{&lib_});
    if (task == nullptr) {
        *error = ENOMEM;
        return false;
    }
    // The data moves straight between the caller's buffer and the socket, and no more than
    // the task asked for is taken: a task that moves no data in still has a buffer, of no
    // bytes, so that libiscsi does not gather what a target sends for it.
    scsi_iovec iov{data, expected};
    scsi_iovec nothing{command, 0};
    lib_.task_set_iov_in(task.get(), direction == DataDirection::in ? &iov : &nothing, 1);
    if (direction == DataDirection::out) lib_.task_set_iov_out(task.get(), &iov, 1);

    Completion done;
    if (lib_.scsi_command_async(context_, int(lun), task.get(), complete, nullptr, &done) != 0) {
        lose(lib_.get_error(context_));
        *error = ECONNRESET;
        return false;
    }
    if (!wait(done, now_ms() + timeout_ms, false, error)) {
        const bool answered =
            *error == ETIMEDOUT && abort(task.get(), lun, timeout_ms, done, error);
        if (!answered && *error != ETIMEDOUT)
            lose(context_ != nullptr ? lib_.get_error(context_) : nullptr);
        if (!answered) return false;
    }
    if (done.status == SCSI_STATUS_CANCELLED) {
        // libiscsi cancels the tasks of a connection that closed (and never reconnects it,
        // as it was told): the connection is lost. It closes the connection itself on an
        // answer that breaks the protocol, such as more data than the task asked for.
        const std::string task_of = "LUN " + std::to_string(lun) + "'s task";
        lose(peer_closed_ ? ("the connection closed while " + task_of + " was outstanding").c_str()
                          : ("the target broke the iSCSI protocol during " + task_of +
                             " (more data than the task asked for, or a malformed PDU)")
                                .c_str());
        *error = peer_closed_ ? ECONNRESET : EPROTO;
        return false;
    }
    if (done.status == SCSI_STATUS_ERROR || done.status == SCSI_STATUS_TIMEOUT) {
        say("the task failed", lib_.get_error(context_));
        *error = done.status == SCSI_STATUS_TIMEOUT ? ETIMEDOUT : EIO;
        return false;
    }
    answer->status = uint8_t(task->status);
    if (task->status == SCSI_STATUS_CHECK_CONDITION && task->datain.data != nullptr &&
        task->datain.size > 0)
        answer->sense_length = read_sense_segment(
            Bytes(task->datain.data, size_t(task->datain.size)), MutableBytes(answer->sense));
    answer->moved = bytes_moved(expected, task->residual_status, uint64_t(task->residual));
    return true;
}

// A task unanswered within its time-out: the target is asked to abort it, and its answer is
// believed. Function Complete (or no such task) ends the task here too, and the connection
// stays; an answer of the task's own that comes first is the task's answer (true). A target
// that refuses the abort or leaves it unanswered loses the connection, and with it the task.
bool IscsiSession::abort(scsi_task* task, unsigned lun, uint32_t timeout_ms, const Completion& done,
                         int* error) {
    const std::string late = "LUN " + std::to_string(lun) + ": no answer within " +
                             std::to_string(timeout_ms / MS_PER_SECOND) + " s";
    Completion aborted;
    int abort_error = 0;
    const bool replied =
        lib_.task_mgmt_abort_task_async(context_, task, complete_task_management, &aborted) == 0 &&
        wait(aborted, now_ms() + ISCSI_ABORT_TIMEOUT_MS, false, &abort_error) &&
        aborted.status == SCSI_STATUS_GOOD;
    if (done.done && done.status != SCSI_STATUS_CANCELLED) {
        say((late + "; its own answer came while it was being aborted, and stands").c_str(),
            nullptr);
        if (!replied) lose("the abort was not answered");
        return true;
    }
    *error = ETIMEDOUT;
    if (replied && (aborted.response == ISCSI_TMR_FUNC_COMPLETE ||
                    aborted.response == ISCSI_TMR_TASK_DOES_NOT_EXIST)) {
        // The target holds the task no more (RFC 7143 sends no answer for an aborted task):
        // libiscsi is told to forget it too.
        lib_.scsi_cancel_task(context_, task);
        say((late + "; the task was aborted").c_str(), nullptr);
    } else if (replied) {
        say((late + "; the target refused the abort (response " + std::to_string(aborted.response) +
             ")")
                .c_str(),
            nullptr);
        lose("closed after the time-out");
    } else {
        say((late + "; the abort was not answered either").c_str(), nullptr);
        lose("closed after the time-out");
    }
    return false;
}
