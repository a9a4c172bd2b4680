// One iSCSI session: a libiscsi context logged in to one target, and the tasks sent through
// it, one at a time, each sent once and waited for within its time-out.
#pragma once

#include "device_layer.h"
#include "iscsi_library.h"
#include "iscsi_url.h"
#include "scsi_codes.h"

#include <cstdint>
#include <cstdio>
#include <string>

// How long a connection and its login may take, and how long an abort of a task that timed
// out may take before the connection is given up.
constexpr uint32_t ISCSI_LOGIN_TIMEOUT_MS = 10000;
constexpr uint32_t ISCSI_ABORT_TIMEOUT_MS = 5000;

// The sense bytes a task can bring back: the most a sense data segment holds that the
// pass-through record can ask for.
constexpr size_t ISCSI_SENSE_SIZE = 255;

// What came back for a task that reached the target and was answered.
struct IscsiAnswer {
    uint8_t status = 0; // the SCSI status byte
    uint32_t moved = 0; // the bytes transferred: the length less the residual
    uint8_t sense[ISCSI_SENSE_SIZE] = {};
    size_t sense_length = 0;
};

// One line about `target` to `notices`: "PROGRAM: iSCSI target NAME at PORTAL: WHAT", then
// ": TEXT" when `text` says something (libiscsi's texts on one line). Never a secret.
void say_about_target(const NoticeSink& notices, const IscsiTarget& target, const std::string& what,
                      const char* text = nullptr);

class IscsiSession {
  public:
    // A session to `target`, not yet logged in. Its messages go to `notices` (its layer's,
    // which outlives it), each one line that names the target and its portal (never a
    // secret).
    IscsiSession(const IscsiLibrary& library, const IscsiTarget& target, const NoticeSink& notices);
    ~IscsiSession();
    IscsiSession(const IscsiSession&) = delete;
    IscsiSession& operator=(const IscsiSession&) = delete;

    // Connects and logs in as `initiator`, with CHAP as `user` when it is not empty (the
    // secret is passed to libiscsi and not kept; libiscsi's copy is overwritten once the
    // login is over). False with the error number: the
    // connection's own (ECONNREFUSED, EHOSTUNREACH, ...), ETIMEDOUT when the login takes
    // longer than ISCSI_LOGIN_TIMEOUT_MS, EACCES when the target refuses the login.
    bool login(const std::string& initiator, const std::string& user, const std::string& secret,
               int* error);

    // Sends one task to `lun` and waits for its answer at most `timeout_ms`: `data` holds
    // `length` bytes to send or to receive, as `direction` says, and no more is received.
    // A task unanswered in time is aborted; an answer of its own that comes while it is
    // being aborted is the task's answer. False with the error number when the task got no
    // answer: ETIMEDOUT (the task was aborted), ECONNRESET (the connection was lost; it is
    // never made again behind the caller's back), EPROTO (the target broke the protocol
    // during the task, e.g. sent more data than it asked for: the connection is lost), EIO.
    bool execute(unsigned lun, const uint8_t* cdb, size_t cdb_length, DataDirection direction,
                 uint8_t* data, uint32_t length, uint32_t timeout_ms, IscsiAnswer* answer,
                 int* error);

  private:
    // What a callback of libiscsi reports; for a task management request, the target's
    // response code too.
    struct Completion {
        bool done = false;
        int status = 0;
        uint32_t response = UINT32_MAX;
    };
    static void complete(iscsi_context*, int status, void*, void* completion);
    static void complete_task_management(iscsi_context*, int status, void* response,
                                         void* completion);

    bool wait(Completion& completion, uint64_t deadline, bool connecting, int* error);
    bool abort(scsi_task* task, unsigned lun, uint32_t timeout_ms, const Completion& done,
               int* error);
    void lose(const char* what);
    void say(const char* what, const char* text);

    const IscsiLibrary& lib_;
    IscsiTarget target_;
    const NoticeSink& notices_;
    iscsi_context* context_ = nullptr;
    bool lost_ = false; // the connection failed; every later task fails with ECONNRESET
    // The target closed or reset the connection (rather than libiscsi dropping it on a
    // protocol error).
    bool peer_closed_ = false;
};
