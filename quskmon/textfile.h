// The exposition written whole to a file, for the node exporter's textfile collector: a
// reader of the file sees the last run's text or this one's, never part of one.
#pragma once

#include <string>
#include <string_view>

// Writes `text` to `path`: into a new temporary file in the same directory (".NAME.XXXXXX",
// made afresh, so no link is followed, mode 0644), put on stable storage, renamed over
// `path`, and the directory put on stable storage. Refused when `path` names something
// other than a regular file (a link, a FIFO, a directory), which is left as it is. False with
// the message in `why` ("cannot write PATH: TEXT", whichever step failed, or "PATH is not a
// regular file"); the
// temporary file is removed then, and `path` keeps what it held.
bool write_whole_file(const std::string& path, std::string_view text, std::string* why);
