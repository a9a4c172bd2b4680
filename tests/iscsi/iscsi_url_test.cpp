// What QUSK_ISCSI and the CHAP variables name: target URLs and their lists, the CHAP secret
// from the environment or a file, and the initiator's name.
#include "child_process.h"
#include "iscsi_url.h"
#include "text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The reasons parse_target_url gives.
constexpr const char* NOT_A_URL = "not of the form iscsi://[user@]host[:port]/target";
// The tests compare whole strings, so a change to the parser's wording has to be made here too.
constexpr const char* CARRIES_SECRET =
    "the URL carries a CHAP secret: give it in LIBISCSI_CHAP_PASSWORD or in the file "
    "QUSK_ISCSI_CHAP_FILE names";
constexpr const char* BAD_USER = "the URL's user name is empty or too long";
constexpr const char* BAD_PORTAL = "the URL's host or port is not valid";
constexpr const char* NO_TARGET = "the URL names no target";
// A trailing slash after the target name is enough to get this reason, even with no number behind
// it.
constexpr const char* NAMES_LUN =
    "the URL names a LUN: give the target's URL (its LUNs are the adapter's)";
constexpr const char* BAD_NAME = "the URL's target name is not valid";

// The environment variables the functions under test read. Tests set them through EnvGuard, so a
// value from the developer's shell neither leaks in nor is lost.
constexpr const char* PASSWORD = "LIBISCSI_CHAP_PASSWORD";
constexpr const char* CHAP_FILE = "QUSK_ISCSI_CHAP_FILE";
constexpr const char* INITIATOR = "QUSK_ISCSI_INITIATOR";
// What initiator_name puts before the host when QUSK_ISCSI_INITIATOR is not set.
constexpr const char* DEFAULT_PREFIX = "iqn.2026-12.kit.qusk:";

// Sets (or, with nullptr, removes) an environment variable for one test and puts back what
// was there before.
class EnvGuard {
  public:
    // Keeps the pointer to `name`, not a copy, so the name must outlive the guard; the constants
    // above do. An empty string as `value` sets the variable to empty, which is not the same as
    // removing it.
    EnvGuard(const char* name, const char* value) : name_(name) {
        // Copied into a string at once, because the pointer getenv returns may not survive the
        // setenv or unsetenv that follows.
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Runs on every way out of the scope, including the early return of a failed ASSERT. The
    // environment belongs to the whole process, so guards do not isolate tests run on parallel
    // threads.
    ~EnvGuard() {
        if (saved_)
            setenv(name_, saved_->c_str(), 1);
        else
            unsetenv(name_);
    }
    // A copy would restore the variable a second time, possibly over a value set since.
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

  private:
    const char* name_;
    // Empty when the variable was not set, which keeps that apart from a variable set to an empty
    // string.
    std::optional<std::string> saved_;
};

// --- one URL ------------------------------------------------------------------------------

TEST(IscsiUrl, GoodFormsGiveTheirPortalNameAndUser) {
    struct Case {
        const char* url;
        IscsiTarget want;
    };
    // The portal comes back as written, with brackets and port kept and no default port added.
    // Ports 1 and 65535 are the two ends of the accepted range. Escapes in the name are decoded
    // with hex digits of either case: a%3ab%2D%3A becomes a:b-: since %3a is a colon and the b
    // after it is plain text.
    const Case cases[] = {
        {"iscsi://storage/iqn.2026-12.org.example:disks",
         {"storage", "iqn.2026-12.org.example:disks", ""}},
        {"iscsi://10.0.0.5:3260/iqn.x:t", {"10.0.0.5:3260", "iqn.x:t", ""}},
        {"iscsi://[::1]:3261/iqn.x:t", {"[::1]:3261", "iqn.x:t", ""}},
        {"iscsi://[fe80::2]/iqn.x:t", {"[fe80::2]", "iqn.x:t", ""}},
        {"iscsi://san-1.example.org:65535/iqn.x:t", {"san-1.example.org:65535", "iqn.x:t", ""}},
        {"iscsi://host:1/iqn.x:t", {"host:1", "iqn.x:t", ""}},
        {"iscsi://alice@host:3260/iqn.x:t", {"host:3260", "iqn.x:t", "alice"}},
        {"iscsi://host/iqn.2026-12.org.example%3Adisks",
         {"host", "iqn.2026-12.org.example:disks", ""}},
        {"iscsi://host/a%3ab%2D%3A", {"host", "a:b-:", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        IscsiTarget t;
        std::string why;
        // ASSERT ends the test here, since the fields of a target that was not parsed say nothing;
        // the trace names the URL and `why` the reason.
        ASSERT_TRUE(parse_target_url(c.url, &t, &why)) << why;
        EXPECT_EQ(t.portal, c.want.portal);
        EXPECT_EQ(t.name, c.want.name);
        EXPECT_EQ(t.user, c.want.user);
    }
}

TEST(IscsiUrl, BadFormsAreRefusedWithTheirReason) {
    struct Case {
        const char* url;
        const char* why;
    };
    // Grouped by the reason expected. Ports 0 and 65536 lie just outside the range accepted above.
    // The last four have broken escapes: one digit, no digits, two characters that are not hex,
    // and a second digit that is not hex.
    const Case cases[] = {
        {"storage/iqn.x:t", NOT_A_URL},
        {"iscsi:/storage/iqn.x:t", NOT_A_URL},
        {"", NOT_A_URL},
        {"iscsi://@host/iqn.x:t", BAD_USER},
        {"iscsi://host:0/iqn.x:t", BAD_PORTAL},
        {"iscsi://host:65536/iqn.x:t", BAD_PORTAL},
        {"iscsi://host:32a0/iqn.x:t", BAD_PORTAL},
        {"iscsi://host:/iqn.x:t", BAD_PORTAL},
        {"iscsi://[::1]:0/iqn.x:t", BAD_PORTAL},
        {"iscsi://[::1]x/iqn.x:t", BAD_PORTAL},
        {"iscsi:///iqn.x:t", BAD_PORTAL},
        {"iscsi://:3260/iqn.x:t", BAD_PORTAL},
        {"iscsi://alice@/iqn.x:t", BAD_PORTAL},
        {"iscsi://[]:3260/iqn.x:t", BAD_PORTAL},
        {"iscsi://[a b]:3260/iqn.x:t", BAD_PORTAL},
        {"iscsi://[::1/x]/iqn.x:t", BAD_PORTAL},
        {"iscsi://host", NO_TARGET},
        {"iscsi://host:3260/", NO_TARGET},
        {"iscsi://host/iqn.x:t/1", NAMES_LUN},
        {"iscsi://host/iqn.x:t/", NAMES_LUN},
        {"iscsi://host/iqn.x%3", BAD_NAME},
        {"iscsi://host/iqn.x%", BAD_NAME},
        {"iscsi://host/iqn.x%zzt", BAD_NAME},
        {"iscsi://host/iqn.x%3gt", BAD_NAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        IscsiTarget t;
        std::string why;
        // EXPECT lets the loop go on, so one run shows every URL that gets the wrong answer.
        EXPECT_FALSE(parse_target_url(c.url, &t, &why));
        EXPECT_EQ(why, c.why);
    }
}

// user%secret@ is libiscsi's way of giving the secret in the URL, user:secret@ the common
// one; the kit refuses both, and neither the reason nor the target keeps the secret.
TEST(IscsiUrl, ASecretInTheUrlIsRefusedWithoutRepeatingIt) {
    // Distinctive enough that finding it in a message can only mean the secret was repeated.
    const std::string secret = "hunter2-Xq";
    for (const char* separator : {"%", ":"}) {
        SCOPED_TRACE(separator);
        const std::string url =
            "iscsi://alice" + std::string(separator) + secret + "@host:3260/iqn.x:t";
        IscsiTarget t;
        std::string why;
        EXPECT_FALSE(parse_target_url(url, &t, &why));
        EXPECT_EQ(why, CARRIES_SECRET);
        EXPECT_EQ(why.find(secret), std::string::npos);
        // The user is checked as well, because a parser that split the URL wrongly could leave
        // alice%secret there even while refusing it.
        EXPECT_EQ(t.user.find(secret), std::string::npos);

        std::vector<IscsiTarget> targets;
        // The good URL in front puts the refused one at place 1, and shows that the list's own
        // prefix does not bring the secret back.
        EXPECT_FALSE(parse_target_list("iscsi://host/iqn.x:a " + url, &targets, &why));
        EXPECT_EQ(why, std::string("target 1: ") + CARRIES_SECRET);
        EXPECT_EQ(why.find(secret), std::string::npos);
    }
}

// --- the list -----------------------------------------------------------------------------

TEST(IscsiUrl, ListsAreSeparatedBySpacesCommasAndTabs) {
    struct Case {
        const char* what;
        std::string text;
    };
    // All four texts hold the same three targets, so one set of checks serves them all. The last
    // case shows that runs of mixed separators, also at the start and end, make no empty entries.
    const Case cases[] = {
        {"a space", "iscsi://a/iqn.x:1 iscsi://b:3261/iqn.x:2 iscsi://u@c/iqn.x:3"},
        {"a comma", "iscsi://a/iqn.x:1,iscsi://b:3261/iqn.x:2,iscsi://u@c/iqn.x:3"},
        {"a tab", "iscsi://a/iqn.x:1\tiscsi://b:3261/iqn.x:2\tiscsi://u@c/iqn.x:3"},
        {"runs, and at both ends",
         " ,\tiscsi://a/iqn.x:1 , iscsi://b:3261/iqn.x:2\t\t,,iscsi://u@c/iqn.x:3 \t, "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<IscsiTarget> targets;
        std::string why;
        ASSERT_TRUE(parse_target_list(c.text, &targets, &why)) << why;
        // Must stop the test on a wrong count, as the lines below index up to targets[2].
        ASSERT_EQ(targets.size(), 3u);
        EXPECT_EQ(targets[0].portal, "a");
        EXPECT_EQ(targets[0].name, "iqn.x:1");
        EXPECT_EQ(targets[1].portal, "b:3261");
        EXPECT_EQ(targets[1].name, "iqn.x:2");
        EXPECT_EQ(targets[2].portal, "c");
        EXPECT_EQ(targets[2].name, "iqn.x:3");
        EXPECT_EQ(targets[2].user, "u");
    }
}

// A bad URL names its place in the list, counted from 0, before the URL's own reason.
TEST(IscsiUrl, ABadListNamesTheFailingTargetOrWhatIsMissing) {
    struct Case {
        std::string text;
        std::string why;
    };
    // The second case fails because its second entry lacks the scheme. Text made only of
    // separators gets the same answer as empty text.
    const Case cases[] = {
        {"iscsi://host:0/iqn.x:1", std::string("target 0: ") + BAD_PORTAL},
        {"iscsi://a/iqn.x:1,host/iqn.x:2", std::string("target 1: ") + NOT_A_URL},
        {"iscsi://a/iqn.x:1 iscsi://b/iqn.x:2\tiscsi://c/iqn.x:3/0",
         std::string("target 2: ") + NAMES_LUN},
        {"", "no target URL"},
        {" ,\t, ", "no target URL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<IscsiTarget> targets;
        std::string why;
        EXPECT_FALSE(parse_target_list(c.text, &targets, &why));
        EXPECT_EQ(why, c.why);
    }
}

TEST(IscsiUrl, AListHoldsAtMostMaxTargets) {
    std::string text;
    // Each URL ends in a space, which is harmless at the end of the list and separates the extra
    // URL appended later.
    for (size_t i = 0; i < MAX_ISCSI_TARGETS; ++i) text += format("iscsi://h%zu/iqn.x:t ", i);
    std::vector<IscsiTarget> targets;
    std::string why;
    ASSERT_TRUE(parse_target_list(text, &targets, &why)) << why;
    ASSERT_EQ(targets.size(), MAX_ISCSI_TARGETS);
    // Each host carries its index, so the last portal shows that the final URL was kept and stayed
    // in its place.
    EXPECT_EQ(targets.back().portal, format("h%zu", MAX_ISCSI_TARGETS - 1));

    // One target over the limit. The URL itself is well formed, so the count is the only reason to
    // refuse the list.
    text += "iscsi://one-more/iqn.x:t";
    EXPECT_FALSE(parse_target_list(text, &targets, &why));
    EXPECT_EQ(why, format("more than %zu targets", MAX_ISCSI_TARGETS));
}

// --- the CHAP secret ----------------------------------------------------------------------

enum class ChapFile { unset, regular, fifo, directory, missing };

TEST(IscsiChap, TheSecretComesFromTheVariableOrTheFilesFirstLine) {
    // The longest secret accepted. The cases hold a pointer into this string, so it must stay
    // alive and unchanged while they are used.
    const std::string at_most(MAX_ISCSI_STRING, 's');
    struct Case {
        const char* what;
        const char* password; // LIBISCSI_CHAP_PASSWORD; nullptr: unset
        ChapFile file;
        std::string content; // the regular file's
        std::string secret;
    };
    // The last two cases show that the line end does not count towards the limit: a secret of full
    // length is accepted with LF or CRLF after it. Text after the first line is ignored.
    const Case cases[] = {
        {"neither set", nullptr, ChapFile::unset, "", ""},
        {"the variable", "Pw-7uX", ChapFile::unset, "", "Pw-7uX"},
        {"the variable, at most long", at_most.c_str(), ChapFile::unset, "", at_most},
        {"a file, LF", nullptr, ChapFile::regular, "Pw-7uX\nnot this\n", "Pw-7uX"},
        {"a file, CRLF", nullptr, ChapFile::regular, "Pw-7uX\r\nnot this\r\n", "Pw-7uX"},
        {"a file without a line end", nullptr, ChapFile::regular, "Pw-7uX", "Pw-7uX"},
        {"a file, at most long, LF", nullptr, ChapFile::regular, at_most + "\n", at_most},
        {"a file, at most long, CRLF", nullptr, ChapFile::regular, at_most + "\r\n", at_most},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the guards and so destroyed after them: the variable no longer names the
        // file by the time the directory object goes.
        TempDir dir;
        if (c.file == ChapFile::regular) dir.write("secret", c.content);
        const EnvGuard password(PASSWORD, c.password);
        // The temporary path string lives until the end of this declaration, which is long enough
        // because setenv copies the value.
        const EnvGuard file(CHAP_FILE,
                            c.file == ChapFile::unset ? nullptr : dir.file("secret").c_str());
        // Starts with a value so that the case with neither variable set proves the secret is
        // emptied, not just left alone.
        std::string secret = "left over", why;
        ASSERT_TRUE(read_chap_secret(&secret, &why)) << why;
        EXPECT_EQ(secret, c.secret);
    }
}

// Every refusal gives its reason (a file's with its path), never the secret, and leaves no
// secret behind. The FIFO has no writer: opened as anything but non-blocking, the call would
// never return.
TEST(IscsiChap, SecretsThatCannotBeReadAreRefused) {
    const std::string secret = "Pw-7uX";
    // One byte over the limit, the shortest secret that must be refused.
    const std::string too_long(MAX_ISCSI_STRING + 1, 'L');
    const std::string not_regular = "QUSK_ISCSI_CHAP_FILE %s: not a regular file";
    const std::string too_long_why =
        format("the CHAP secret is longer than %zu bytes", MAX_ISCSI_STRING);
    struct Case {
        const char* what;
        const char* password; // LIBISCSI_CHAP_PASSWORD; nullptr: unset
        ChapFile file;
        std::string content; // the regular file's
        std::string why;     // %s: the file's path
    };
    // With both variables set the conflict is the reason given, even when the file is missing. The
    // last case has no line end at all and twice the refused length, so the limit must hold
    // without a newline to stop at.
    const Case cases[] = {
        {"a FIFO", nullptr, ChapFile::fifo, "", not_regular},
        {"a directory", nullptr, ChapFile::directory, "", not_regular},
        {"a missing file", nullptr, ChapFile::missing, "",
         std::string("QUSK_ISCSI_CHAP_FILE %s: ") + std::strerror(ENOENT)},
        {"both set", secret.c_str(), ChapFile::regular, secret + "\n",
         "both LIBISCSI_CHAP_PASSWORD and QUSK_ISCSI_CHAP_FILE are set: unset one"},
        {"both set, the file missing", secret.c_str(), ChapFile::missing, "",
         "both LIBISCSI_CHAP_PASSWORD and QUSK_ISCSI_CHAP_FILE are set: unset one"},
        {"the variable too long", too_long.c_str(), ChapFile::unset, "", too_long_why},
        {"the file's line too long, LF", nullptr, ChapFile::regular, too_long + "\n", too_long_why},
        {"the file's line too long, CRLF", nullptr, ChapFile::regular, too_long + "\r\n",
         too_long_why},
        {"the file's line far too long", nullptr, ChapFile::regular, too_long + too_long,
         too_long_why},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("secret");
        if (c.file == ChapFile::regular) dir.write("secret", c.content);
        if (c.file == ChapFile::fifo) {
            // Without this check a failed mkfifo would leave nothing at the path, and the case
            // would test a missing file under the wrong label.
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
        }
        if (c.file == ChapFile::directory) {
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << std::strerror(errno);
        }
        // The secret and the path are put in place first, so the call below sees the finished
        // setup for its case.
        const EnvGuard password(PASSWORD, c.password);
        const EnvGuard file(CHAP_FILE, c.file == ChapFile::unset ? nullptr : path.c_str());
        std::string got = "left over", why;
        EXPECT_FALSE(read_chap_secret(&got, &why));
        // Only the file reasons have a %s to fill; the others leave the path unused. Each reason
        // is used as a format here, so a new one must not contain a stray percent sign.
        EXPECT_EQ(why, format(c.why.c_str(), path.c_str()));
        // A caller that ignores the result must not be left with an old or half-read secret.
        EXPECT_EQ(got, "");
        EXPECT_EQ(why.find(secret), std::string::npos);
        // Searches for the first 16 characters only, so a message that quotes just the start of
        // the long secret fails too.
        EXPECT_EQ(why.find(too_long.substr(0, 16)), std::string::npos);
    }
}

// --- the initiator ------------------------------------------------------------------------

TEST(IscsiInitiator, TheVariableWins) {
    // The capital H and the underscore fall outside the characters allowed in the default name, so
    // this also shows that a given name is returned unchanged.
    const EnvGuard initiator(INITIATOR, "iqn.2000-01.com.example:Host_1");
    EXPECT_EQ(initiator_name(), "iqn.2000-01.com.example:Host_1");
}

TEST(IscsiInitiator, TheDefaultIsTheKitsPrefixAndTheHostInNameCharacters) {
    // Removes the variable for this test, or a value set in the developer's shell would be
    // returned in place of the default.
    const EnvGuard initiator(INITIATOR, nullptr);
    const std::string name = initiator_name();
    // Has to hold before the prefix is cut off by length below; otherwise the rest would not be
    // the host part.
    ASSERT_TRUE(name.starts_with(DEFAULT_PREFIX)) << name;
    const std::string host = name.substr(std::strlen(DEFAULT_PREFIX));
    EXPECT_FALSE(host.empty());
    // The real host name differs from machine to machine, so the test checks the kind of
    // characters and not a fixed value. Capitals and underscores in it must not reach the name as
    // they are.
    for (const char c : host)
        EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')
            << "'" << c << "' in " << name;
}

} // namespace
