// Trust: what a run as root may rely on. Whatever a root run reads or loads must be root's
// alone to change: a file or directory is trusted when it is owned by root and not writable
// by group or others, and so is every directory on the way to it. A directory on the way that
// others may write (such as /tmp) is accepted only where it is sticky and the entry below it is
// owned by root, since nobody else may then rename or remove that entry. Symbolic links on the
// way are followed, each judged as an entry of the directory that holds it.
#pragma once

#include <qor/Export.h>

#include <string>

class QOR_EXPORT Trust {
public:
    // The result of a run refused because something it relies on may be changed by others.
    enum Result { Refused = -1807 };

    // True when the effective user is root: only then is anything checked.
    static bool isRoot();

    // Why root may not rely on the file or directory at path (or on a directory on the way),
    // or empty text when it may; then o_Resolved is its path with every link resolved, which
    // names the same object for as long as only root changes it. A relative path starts at
    // the working directory. The reasons read "it is writable by group or others", "it is
    // owned by uid N, not by root", "<directory on the way> is writable by group or others"
    // and so on. What the lookup cannot find is not refused (o_Resolved is then path, and the
    // caller's open fails as it would for anyone), unless it is missing from a directory that
    // others may write, where they could make it. The object's type is the caller's business.
    static std::string check(const std::string& path, std::string& o_Resolved);

    // Why a root run may not rely on the code the dynamic loader mapped before main (the
    // libraries of the application directory's lib/, a preloaded library), or empty text:
    // "library <path>: <check's reason>" for the first such library. Its code has run by
    // then; the run refuses to go on all the same, so that no such run reads or writes
    // anything.
    static std::string checkLoadedLibraries();
};
