// The snaps installed on a machine, read from what snapd leaves on disk: no call to snapd,
// which need not run (an image, a container).
//
//   <root>/var/lib/snapd/state.json   snapd's state: per snap its revisions ("sequence"), the
//                                     current one, the channel it tracks, whether it is active
//   <root>/snap/<name>/<revision>/    each revision's mounted squashfs (<root>/var/lib/snapd/snap
//                                     where /snap does not exist), with meta/snap.yaml
//   <root>/snap/<name>/current        a link to the current revision
//
// Installed, as `snap list` shows it: each snap of the state with its current revision, a snap
// whose "active" is false flagged "disabled". Without a readable state the snaps are those of
// the mount folder with a "current" link, at that revision; a snap folder without one is not
// listed. Fields (UTF-8):
//   name version summary license base confinement type grade
//                      meta/snap.yaml of the current revision (type "app" and confinement
//                      "strict" where the file leaves them out, as snapd takes them)
//   revision           the current revision (state, else the link)
//   channel            the channel the snap tracks (state)
//   snap_id            the store's id of the snap (state)
//   status             "active" or "disabled" (state)
//   notes              as `snap list` writes them: disabled, devmode, jailmode, classic, try
//                      separated by commas, "-" for none
//   path               the current revision's folder
//   file               <root>/var/lib/snapd/snaps/<name>_<revision>.snap
#pragma once

#include "RootDir.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Snap {

struct Installed {
    std::string name;
    std::map<std::string, std::string, std::less<>> fields;
};

using Warn = std::function<void(const std::string& text)>;

struct Inventory {
    std::vector<Installed> snaps;  // by name
    bool stateRead = false;        // state.json was there and readable
    bool mountFolderFound = false;
};

// Reads the snaps inside root. Damaged or unreadable files are warnings; what they would have
// given stays absent.
Inventory readSnaps(const RootDir& root, const Warn& warn);

// The top-level scalar keys of a snap.yaml into o_Fields (name, version, summary, license,
// base, confinement, type, grade); false with the parser's reason when it is no YAML mapping.
bool parseSnapYaml(std::string_view text, std::map<std::string, std::string, std::less<>>& o_Fields,
                   std::string& o_Error);

}  // namespace Snap
