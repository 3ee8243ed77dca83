// The Flatpak installations a scan reads, found without GLib: the users whose own
// installations are read, and the installation folders there are, so that the plug-in loads
// its reader only where a folder may hold a deployment (FlatpakReader.h).
//
// The system installation is <root>/var/lib/flatpak; a user's is <home>/.local/share/flatpak,
// read as that user sees it: no link is followed inside it (its own path included), so that a
// link the user planted cannot show whether a path they cannot reach exists. The home folder
// itself is found as passwd names it, inside the root.
#pragma once

#include "RootDir.h"

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Flatpak {

// Warnings (a damaged deploy file, a folder that cannot be read) as readable text.
using Warn = std::function<void(const std::string& text)>;

// The users whose installations are read: "" none, "*" every user of <root>/etc/passwd,
// else names separated by commas or blanks. Pairs of name and home folder, in passwd order; a
// home folder that an earlier user has already is left out, so no installation is read twice.
using Users = std::vector<std::pair<std::string, std::string>>;
Users selectUsers(const RootDir& root, std::string_view spec, const Warn& warn);

struct Installation {
    RootDir folder;
    std::string installation;  // "system" or "user"
    std::string user;          // empty for the system installation
    std::string shown;         // the folder as records name it
};

// The system installation's folder as records name it, below the root's prefix ("" for /).
std::string systemFolder(const std::string& prefix);

// The installation folders there are under root, whose prefix is given as the scan names it:
// the system's first, then the users' in the order given.
std::vector<Installation> findInstallations(const RootDir& root, const std::string& prefix,
                                            const Users& users);

// False when the installation has neither an "app" nor a "runtime" folder, so that reading it
// would find no deployment and nothing to warn about.
bool mayHoldDeployments(const Installation& installation);

}  // namespace Flatpak
