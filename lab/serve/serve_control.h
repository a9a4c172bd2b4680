// The serve's socket in the lab (DIR/serving.sock, a unix stream socket of mode 0600): the
// fault commands of qusklab hand it their change of a served lab, which the serve makes in
// its session. One request a connection, one line, then one reply line:
//
//   fault LINE    LINE a line of DIR/faults: the fault added to the pending ones
//   clear         every pending fault removed
//   -> ok | error MESSAGE
#pragma once

#include "lab_directory.h"
#include "lab_error.h"

#include <functional>
#include <string>

constexpr const char* SERVE_SOCKET = "serving.sock";

// The most a request or a reply holds, its line end included.
constexpr size_t SERVE_MESSAGE_LIMIT = 4096;

// Makes the socket of the lab `dir` (one a killed serve left is removed first), listening;
// its descriptor in `*fd`.
LabError open_serve_socket(const LabDirectory& dir, int* fd);
// Closes it and removes it from the lab.
void close_serve_socket(const LabDirectory& dir, int fd);

// Answers one connection waiting on the listening `fd`: the request (its line end taken
// off) handed to `answer`, which gives the reply's text after "ok" or "error" ("" for ok).
// A peer of another user, or a request that is longer than the limit or does not come within
// five seconds, is closed without an answer.
using ServeRequestHandler = std::function<LabError(const std::string& request)>;
void answer_serve_request(int fd, const ServeRequestHandler& answer);

// Hands `request` (one line, without its end) to the serve of the lab `dir` and waits for the
// reply: a failure with the serve's message when it answers "error MESSAGE".
LabError ask_serve(const LabDirectory& dir, const std::string& request);
