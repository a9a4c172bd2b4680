// The serve's socket: bound and reached through /proc/self/fd/N/serving.sock, N the lab's
// open directory, so the path is short whatever the lab's is and no link on the way to the
// lab is followed again.
#include "serve/serve_control.h"

#include "lab_text.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// How long a peer has to send its request, or the serve to answer one.
constexpr int REQUEST_TIME_MS = 5000;
// Longer than the request's wait because the serve runs the whole request through its handler
// before it sends the first byte of the reply.
constexpr int ANSWER_TIME_MS = 30000;

sockaddr_un socket_address(const LabDirectory& dir) {
    // The path names a descriptor of this process, so `dir` must stay open until bind or connect
    // has used it. Descriptor 12 gives "/proc/self/fd/12/serving.sock", 29 characters, well within
    // sun_path.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s",
                  lab_descriptor(dir.file()), SERVE_SOCKET);
    return address;
}

// The message shows the lab's own path, not the /proc one the socket calls use. `error` is passed
// in because a close before this call may overwrite errno.
LabError socket_failure(const LabDirectory& dir, const char* what, int error) {
    return lab_failure(error, lab_format("qusklab: cannot %s %s: %s", what,
                                         escaped_text(dir.path(SERVE_SOCKET)).c_str(),
                                         std::strerror(error)));
}

// One line of at most SERVE_MESSAGE_LIMIT bytes from `fd`, each part within `ms`: false when
// none comes, the peer ends early or sends more.
bool read_line(int fd, int ms, std::string* line) {
    line->clear();
    char buffer[SERVE_MESSAGE_LIMIT];
    size_t got = 0;
    // A buffer filled without a line end fails the read: 4095 characters and their line end just
    // fit.
    while (got < sizeof buffer) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = read(fd, buffer + got, sizeof buffer - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += size_t(n);
        if (const void* end = std::memchr(buffer, '\n', got)) {
            // "clear\n" gives got 6 and length 5, and 5 + 1 matches; "clear\nx" gives got 7 and is
            // refused.
            const size_t length = size_t(static_cast<const char*>(end) - buffer);
            if (length + 1 != got) return false; // one line, nothing after it
            line->assign(buffer, length);
            return true;
        }
    }
    return false;
}

bool write_all(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        // A peer that has already closed gives EPIPE here; without MSG_NOSIGNAL the process would
        // get SIGPIPE, which ends it by default.
        const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

} // namespace

LabError open_serve_socket(const LabDirectory& dir, int* fd) {
    *fd = -1;
    // bind fails with EADDRINUSE while the name exists, even when no process listens on it any
    // more.
    if (LabError failure = dir.remove_file(SERVE_SOCKET)) return failure;
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return socket_failure(dir, "make", errno);
    const sockaddr_un address = socket_address(dir);
    // Made 0600: only the lab's user (the serve's) reaches it.
    const mode_t mask = umask(0177);
    const int bound = bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Kept before close can change it. The umask belongs to the whole process, so it is put back
    // whether bind worked or not.
    const int error = errno;
    umask(mask);
    if (bound != 0) {
        close(s);
        return socket_failure(dir, "make", error);
    }
    // From here the socket's file exists, so a failure has to remove it as well as close the
    // descriptor.
    if (listen(s, 8) != 0) {
        const int failed = errno;
        close(s);
        (void)dir.remove_file(SERVE_SOCKET);
        return socket_failure(dir, "listen on", failed);
    }
    *fd = s;
    return {};
}

void close_serve_socket(const LabDirectory& dir, int fd) {
    // open_serve_socket leaves -1 on failure, so its result can be passed here either way.
    if (fd < 0) return;
    close(fd);
    (void)dir.remove_file(SERVE_SOCKET);
}

void answer_serve_request(int fd, const ServeRequestHandler& answer) {
    // The listening socket is non-blocking, so a connection that has gone since the caller's poll
    // returns at once. The accepted one is blocking, since Linux does not pass that flag on.
    const int peer = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) return;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    std::string request;
    // The tests run in this order so that nothing is read from a peer of another user, and
    // `answer` is not called for it.
    if (getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
        credentials.uid == geteuid() && read_line(peer, REQUEST_TIME_MS, &request)) {
        const LabError failure = answer(request);
        std::string reply = failure ? "error " + failure.message : "ok";
        // A line end inside the message would end the reply early, and read_line at the other side
        // refuses bytes after the first one.
        for (char& c : reply)
            if (c == '\n' || c == '\r') c = ' ';
        // Cut to 4095 bytes so that the line end added below makes 4096, the most read_line takes.
        if (reply.size() >= SERVE_MESSAGE_LIMIT) reply.resize(SERVE_MESSAGE_LIMIT - 1);
        (void)write_all(peer, reply + "\n");
    }
    close(peer);
}

LabError ask_serve(const LabDirectory& dir, const std::string& request) {
    // The same bound as for a reply: 4095 characters at most, as the line end is added on sending.
    if (request.size() >= SERVE_MESSAGE_LIMIT || request.find('\n') != std::string::npos)
        return lab_failure(EINVAL, "qusklab: the request is too long for the serve");
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return socket_failure(dir, "reach the serve through", errno);
    const sockaddr_un address = socket_address(dir);
    std::string reply;
    LabError failure;
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        failure = socket_failure(dir, "reach the serve through", errno);
    else if (!write_all(s, request + "\n") || !read_line(s, ANSWER_TIME_MS, &reply))
        failure = lab_failure(EIO, "qusklab: the serve of " + escaped_text(dir.name()) +
                                       " did not answer");
    close(s);
    if (failure) return failure;
    if (reply == "ok") return {};
    // "error " is six characters, so "error no such unit" fails with "no such unit". A reply that
    // is neither form is treated as no answer.
    if (reply.compare(0, 6, "error ") == 0) return lab_failure(EIO, reply.substr(6));
    return lab_failure(EIO,
                       "qusklab: the serve of " + escaped_text(dir.name()) + " did not answer");
}
