// OsRelease: the KEY=value assignments of an os-release file (/etc/os-release,
// /usr/lib/os-release), read by the file's own rules, which are the shell's for a sourced file:
// '#' at the start of a line begins a comment, blank lines are ignored; a value is unquoted, or
// in single quotes (taken literally), or in double quotes (where a backslash escapes only $, ",
// \ and `), and quoted and unquoted pieces join; outside quotes a backslash escapes any
// character and a blank ends the value. Blanks around the key and the value are dropped, as are
// CRs of DOS line ends.
#pragma once

#include <qor/Export.h>

#include <string>
#include <string_view>

namespace OsRelease {

// The value of the last assignment to key in text, as the shell would leave it; false when
// text assigns nothing to key.
QOR_EXPORT bool find(std::string_view text, std::string_view key, std::string& o_Value);

// The value that the right side of an assignment stands for.
QOR_EXPORT std::string unquote(std::string_view text);

}  // namespace OsRelease
