// Target URLs, the CHAP secret and the initiator name.
#include "iscsi_url.h"

#include "hex_digit.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns the user's text and environment into what a login needs: checked targets, a CHAP secret
// and an initiator name. A list is split into URLs, and each URL is cut into user, portal and
// target name, with a check on every part. Failures return false with a reason that does not quote
// the URL, so a secret typed into one is not printed. The secret comes from the environment or a
// file instead, and temporary copies made while reading the file are wiped.
constexpr std::string_view SCHEME = "iscsi://";
constexpr unsigned MAX_PORT = 65535;
constexpr const char* DEFAULT_INITIATOR_PREFIX = "iqn.2026-12.kit.qusk:";
constexpr size_t MAX_ISCSI_NAME = 223; // an iSCSI name's longest form

// Decodes the %XX escapes of a target name, as libiscsi's URLs write ':' (%3A).
bool decode_name(std::string_view text, std::string* name) {
    name->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            name->push_back(text[i]);
            continue;
        }
        // Both digits must be there: "%3A" at the end of the text passes, "%3" does not.
        if (i + 2 >= text.size()) return false;
        const int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        name->push_back(char(hi * 16 + lo));
        // Steps over the two digits; the loop's own increment steps over the '%'.
        i += 2;
    }
    return true;
}

bool parse_port(std::string_view text) {
    // Five digits at most keep the sum at 99999 or less, so it cannot overflow; 65536 still fails
    // the range check below.
    if (text.empty() || text.size() > 5) return false;
    unsigned v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + unsigned(c - '0');
    }
    return v >= 1 && v <= MAX_PORT;
}

// host, [v6 address] or name, with an optional :port.
bool parse_portal(std::string_view text) {
    std::string_view host = text, port;
    if (!text.empty() && text.front() == '[') {
        // An IPv6 address: hex digits, colons (and the dots of an IPv4 tail) in brackets.
        const size_t close = text.find(']');
        // A missing bracket, or "[]" with nothing inside.
        if (close == std::string_view::npos || close == 1) return false;
        for (const char c : text.substr(1, close - 1))
            if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'))
                return false;
        const std::string_view after = text.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return false;
            port = after.substr(1);
            if (!parse_port(port)) return false;
        }
        return true;
    }
    // Split at the last colon, so an IPv6 address without brackets fails: "fe80::1" leaves the
    // host "fe80:", and a colon is not allowed in a host.
    if (const size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (!parse_port(port)) return false;
    }
    if (host.empty()) return false;
    for (const char c : host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'))
            return false;
    return true;
}

// Tells an unset variable from one set to nothing, which both read as an empty string.
std::string getenv_text(const char* name, bool* set) {
    const char* v = std::getenv(name);
    *set = v != nullptr;
    return v != nullptr ? v : "";
}

} // namespace

bool parse_target_url(std::string_view url, IscsiTarget* target, std::string* why) {
    *target = IscsiTarget{};
    if (!url.starts_with(SCHEME)) {
        *why = "not of the form iscsi://[user@]host[:port]/target";
        return false;
    }
    std::string_view rest = url.substr(SCHEME.size());
    const size_t slash = rest.find('/');
    // Without a slash this is all of the rest; the missing target is reported further down, after
    // the host has been checked.
    std::string_view authority = rest.substr(0, slash);
    // The last '@' ends the user part, so a secret that holds an '@' itself is still seen whole by
    // the check below.
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view user = authority.substr(0, at);
        // user%secret@ (libiscsi's form) and user:secret@ (the common one) carry a secret.
        if (user.find_first_of("%:") != std::string_view::npos) {
            *why = "the URL carries a CHAP secret: give it in LIBISCSI_CHAP_PASSWORD or in "
                   "the file QUSK_ISCSI_CHAP_FILE names";
            return false;
        }
        if (user.empty() || user.size() > MAX_ISCSI_STRING) {
            *why = "the URL's user name is empty or too long";
            return false;
        }
        target->user = std::string(user);
        authority = authority.substr(at + 1);
    }
    if (!parse_portal(authority) || authority.size() > MAX_ISCSI_STRING) {
        *why = "the URL's host or port is not valid";
        return false;
    }
    target->portal = std::string(authority);
    if (slash == std::string_view::npos || slash + 1 == rest.size()) {
        *why = "the URL names no target";
        return false;
    }
    const std::string_view name = rest.substr(slash + 1);
    // Looked for before the escapes are decoded, so a "%2F" stays part of the name while a plain
    // '/' is refused, even at the very end.
    if (name.find('/') != std::string_view::npos) {
        *why = "the URL names a LUN: give the target's URL (its LUNs are the adapter's)";
        return false;
    }
    if (!decode_name(name, &target->name) || target->name.empty() ||
        target->name.size() > MAX_ISCSI_NAME) {
        *why = "the URL's target name is not valid";
        return false;
    }
    return true;
}

bool parse_target_list(std::string_view text, std::vector<IscsiTarget>* targets, std::string* why) {
    targets->clear();
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == ',' || text[i] == '\t') {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && text[end] != ' ' && text[end] != ',' && text[end] != '\t')
            ++end;
        // Checked before parsing, so one URL too many gives this reason even when that URL is
        // malformed.
        if (targets->size() == MAX_ISCSI_TARGETS) {
            *why = "more than " + std::to_string(MAX_ISCSI_TARGETS) + " targets";
            return false;
        }
        IscsiTarget t;
        std::string reason;
        // Targets are numbered from 0 in the message, by how many were accepted before. On failure
        // those stay in the list, so a caller must go by the result.
        if (!parse_target_url(text.substr(i, end - i), &t, &reason)) {
            *why = "target " + std::to_string(targets->size()) + ": " + reason;
            return false;
        }
        targets->push_back(std::move(t));
        i = end;
    }
    if (targets->empty()) {
        *why = "no target URL";
        return false;
    }
    return true;
}

// With neither variable set this succeeds with an empty secret. A variable set to nothing still
// counts as set, so it clashes with the other one.
bool read_chap_secret(std::string* secret, std::string* why) {
    bool in_environment = false, in_file = false;
    *secret = getenv_text("LIBISCSI_CHAP_PASSWORD", &in_environment);
    const std::string file = getenv_text("QUSK_ISCSI_CHAP_FILE", &in_file);
    if (in_environment && in_file) {
        forget_secret(secret);
        *why = "both LIBISCSI_CHAP_PASSWORD and QUSK_ISCSI_CHAP_FILE are set: unset one";
        return false;
    }
    if (in_file) {
        // The file is opened as what it must be: no blocking on a FIFO, a regular file only.
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        struct stat st {};
        const bool examined = fd >= 0 && fstat(fd, &st) == 0;
        if (!examined || !S_ISREG(st.st_mode)) {
            // The error number is taken before close, which may change it. EINVAL stands for a
            // file that opened but is not a regular one.
            const int error = !examined ? errno : EINVAL;
            if (fd >= 0) ::close(fd);
            *why = "QUSK_ISCSI_CHAP_FILE " + file + ": " +
                   (error == EINVAL ? "not a regular file" : std::strerror(error));
            return false;
        }
        // Room for the longest secret and a "\r\n" after it. A longer first line still fills more
        // than the limit, so the size check at the end refuses it instead of using a cut secret.
        char buffer[MAX_ISCSI_STRING + 2] = {};
        size_t got = 0;
        ssize_t n = 0;
        // Reads may come back short, so this goes on until the end of the file or a full buffer.
        // Afterwards n is negative only if a read failed.
        while (got < sizeof buffer && (n = ::read(fd, buffer + got, sizeof buffer - got)) != 0) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            got += size_t(n);
        }
        const int error = errno;
        ::close(fd);
        if (n < 0) {
            // An earlier read may already have put part of the secret here.
            explicit_bzero(buffer, sizeof buffer);
            *why = "QUSK_ISCSI_CHAP_FILE " + file + ": " + std::strerror(error);
            return false;
        }
        size_t length = 0;
        while (length < got && buffer[length] != '\n') ++length;
        // Only the first line counts, without its line ending: "abc\r\n" gives the 3 bytes "abc".
        if (length > 0 && buffer[length - 1] == '\r') --length;
        secret->assign(buffer, length);
        explicit_bzero(buffer, sizeof buffer);
    }
    // Covers both sources; a value from the environment has had no length check until here.
    if (secret->size() > MAX_ISCSI_STRING) {
        forget_secret(secret);
        *why = "the CHAP secret is longer than " + std::to_string(MAX_ISCSI_STRING) + " bytes";
        return false;
    }
    return true;
}

std::string initiator_name() {
    bool set = false;
    std::string name = getenv_text("QUSK_ISCSI_INITIATOR", &set);
    // A name set by the user is taken as it is, apart from the cut to the longest length; one set
    // to nothing falls back to the host's name.
    if (set && !name.empty()) return name.substr(0, MAX_ISCSI_NAME);
    char host[256] = {};
    // One byte less than the array is offered, so the last zero stays and ends a host name that
    // was cut short.
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') std::strcpy(host, "localhost");
    name = DEFAULT_INITIATOR_PREFIX;
    for (const char* c = host; *c != '\0'; ++c) {
        const char l = char(std::tolower(static_cast<unsigned char>(*c)));
        // Other characters become '-', so host "Lab_PC.local" gives "lab-pc.local" after the
        // prefix.
        name.push_back(
            (l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '.' || l == '-' ? l : '-');
    }
    return name.substr(0, MAX_ISCSI_NAME);
}

void forget_secret(std::string* secret) {
    // The whole buffer: a string moved from, or shortened, keeps old bytes past its end.
    secret->resize(secret->capacity());
    // Must follow the resize, as it wipes size() bytes. Unlike a memset of data that is not read
    // again, explicit_bzero is not optimised away.
    explicit_bzero(secret->data(), secret->size());
    secret->clear();
}
