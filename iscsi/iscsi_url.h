// What QUSK_ISCSI and the CHAP variables name: the targets, the credentials, the initiator.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One target, as a URL iscsi://[user@]host[:port]/target-name named it.
struct IscsiTarget {
    std::string portal; // host[:port], as libiscsi connects to it
    std::string name;   // the target's iSCSI name, %XX escapes decoded
    std::string user;   // the CHAP user name of the URL; empty: none
};

// The most targets one run may name: the adapter records hold 8-bit port numbers.
constexpr size_t MAX_ISCSI_TARGETS = 256;
// libiscsi's bound on each name and secret.
constexpr size_t MAX_ISCSI_STRING = 255;

// Parses one target URL. False with the reason in `why`; a URL that carries a secret
// (user%secret@ or user:secret@) is refused, and `why` never repeats it.
bool parse_target_url(std::string_view url, IscsiTarget* target, std::string* why);

// Parses QUSK_ISCSI's value: URLs separated by spaces or commas, at least one, at most
// MAX_ISCSI_TARGETS. False with the reason in `why` ("target N: ...", N from 0).
bool parse_target_list(std::string_view text, std::vector<IscsiTarget>* targets, std::string* why);

// The CHAP secret: LIBISCSI_CHAP_PASSWORD, or the first line of the file that
// QUSK_ISCSI_CHAP_FILE names; empty when neither is set. False with the reason in `why`
// (never the secret) when the file cannot be read as a regular file, both are set, or the
// secret is longer than MAX_ISCSI_STRING.
bool read_chap_secret(std::string* secret, std::string* why);

// The initiator's iSCSI name: QUSK_ISCSI_INITIATOR, else "iqn.2026-12.kit.qusk:" and the
// host name (lower case; characters an iSCSI name may not hold become '-').
std::string initiator_name();

// Overwrites a secret's bytes, all of the string's buffer, before the string lets them go.
void forget_secret(std::string* secret);
