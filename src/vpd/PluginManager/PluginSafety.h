// PluginManager plug-in safety: when the process runs as root, a plug-in runs as root once it
// is loaded, so a plug-ins directory or a plug-in file that anyone but root may change is
// refused, and so is a directory on the way to it that others may change (Trust.h). Other runs
// load what they find, links included; only a file that is not a regular file (a FIFO, a
// device) is refused for every user, since the loader would block on it or fail.
//
// The file that is loaded is the one checked: opened in the checked directory without
// blocking (and, as root, without following a link), checked with fstat on the open
// descriptor, then loaded under its directory's resolved path, which only root can change.
#pragma once

#include <qor/Descriptor.h>

#include <sys/stat.h>

#include <string>

namespace PluginManager {

// Why a plug-in file of this status is not loaded, or empty when it may be: as root the file
// itself (never a link's target) must be a regular file owned by root and not writable by group
// or others; otherwise (the status of what a link leads to) a regular file.
std::string checkPluginFileSafety(const struct stat& status, bool asRoot);

// Opens the plug-ins directory (a link to it is followed); o_Directory is the directory to
// load from: as root its path with every link resolved, otherwise directory as given. As root
// the directory and every directory on the way must be trusted (Trust::check); when
// they are not, the descriptor is closed and o_Refusal is the text of the error record:
// "plug-ins directory <directory> is not used: <reason>". When it cannot be opened the
// descriptor is closed and o_Failure tells why.
Descriptor openPluginDirectory(const std::string& directory, std::string& o_Directory,
                               std::string& o_Refusal, std::string& o_Failure);
// Opens the file name of the open directory without blocking on a special file (as root,
// without following a link) and checks it (checkPluginFileSafety). path is how records name
// it. When it cannot be opened o_Failure tells why; when it may not be loaded o_Refusal is the
// text of the error record: "plug-in <path> is not loaded: <reason>". Either way the
// descriptor is closed.
Descriptor openPluginFile(int directory, const std::string& name, const std::string& path,
                          bool asRoot, std::string& o_Refusal, std::string& o_Failure);

}  // namespace PluginManager
