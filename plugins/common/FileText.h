// Reading the small text files that describe installed software inside a root, through the
// base library's bounded reader (qor/FileRead.h), whose results, limit and reasons it shares.
#pragma once

#include "RootDir.h"

#include <qor/FileRead.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace FileText {

using FileRead::MaxFileBytes;
using FileRead::Read;
using FileRead::readOpen;
using FileRead::reason;

// Reads the whole file at path inside root into o_Text, as FileRead::readAt does. Absent:
// nothing at the path, or a path through a file; Unreadable: the open or a read failed
// otherwise, or it is no regular file, or larger than limit (o_Error then says which).
Read readFile(const RootDir& root, std::string_view path, std::string& o_Text, int& o_Error,
              std::size_t limit = MaxFileBytes);

}  // namespace FileText
