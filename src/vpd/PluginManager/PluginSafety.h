// PluginManager plug-in safety: when the process runs as root, a plug-in runs as root once it
// is loaded, so a plug-ins directory or a plug-in file that anyone but root may change is
// refused. Other runs load what they find, as they always did.
//
// The rules are pure functions of a file's status; the openers apply them to the very file
// that is then loaded (opened relative to the checked directory, without following a link,
// and checked with fstat on the open descriptor).
#pragma once

#include <sys/stat.h>

#include <string>

namespace PluginManager {

// True when the effective user is root: only then are plug-ins checked before loading.
bool isRunningAsRoot();

// Why a plug-ins directory of this status is not used, or empty when it may be. Nothing is
// refused when not running as root.
std::string checkPluginDirectorySafety(const struct stat& status, bool asRoot);
// Why a plug-in file of this status (the file itself, never a link's target) is not loaded,
// or empty when it may be. Nothing is refused when not running as root.
std::string checkPluginFileSafety(const struct stat& status, bool asRoot);

// An open file descriptor, closed with the object; negative when nothing is open.
class Descriptor {
public:
    explicit Descriptor(int descriptor = -1) : m_Descriptor(descriptor) {}
    ~Descriptor();
    Descriptor(Descriptor&& other) noexcept : m_Descriptor(other.m_Descriptor) {
        other.m_Descriptor = -1;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&&) = delete;

    int get() const { return m_Descriptor; }
    bool isOpen() const { return m_Descriptor >= 0; }

private:
    int m_Descriptor;
};

// Opens the plug-ins directory (a link to it is followed) and checks it as root. When it
// cannot be opened the descriptor is closed and o_Failure tells why; when it may not be used
// the descriptor is closed and o_Refusal is the text of the error record:
// "plug-ins directory <directory> is not used: <reason>".
Descriptor openPluginDirectory(const std::string& directory, std::string& o_Refusal,
                               std::string& o_Failure);
// Opens the file name of the open directory without following a link, without blocking on a
// special file, and checks it as root. path is how records name it. When it cannot be opened
// o_Failure tells why; when it may not be loaded o_Refusal is the text of the error record:
// "plug-in <path> is not loaded: <reason>". Either way the descriptor is closed.
Descriptor openPluginFile(int directory, const std::string& name, const std::string& path,
                          std::string& o_Refusal, std::string& o_Failure);

}  // namespace PluginManager
