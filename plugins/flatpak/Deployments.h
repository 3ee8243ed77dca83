// The applications and runtimes deployed in Flatpak installations, read from the installation
// folders themselves: no command runs and no service is asked, so an image can be scanned.
//
// An installation folder (<root>/var/lib/flatpak, or <home>/.local/share/flatpak of a user)
// holds one folder per ref, <kind>/<id>/<arch>/<branch>/, whose link "active" names the
// deployed commit's folder; a ref without it is not installed. Of each active deployment:
//   deploy     origin, commit, installed size and what the deployment took from the
//              AppStream metadata (name, summary, version, licence) and its runtime
//   metadata   the keyfile of the ref, whose group "Application" names the application's
//              runtime when the deploy data does not
// Fields (UTF-8):
//   id kind arch branch ref      from the folder names; ref is kind/id/arch/branch
//   origin commit installed_size the deploy data; the size in bytes
//   name summary version license the AppStream values of the deploy data; absent without them
//   runtime                      an application's runtime (ref without its kind), from the
//                                deploy data, else from the metadata; absent for a runtime
//   installation                 "system" or "user"
//   user                         the owner of a user installation; absent for the system
//   path                         the deployment's folder
//
// Every path is read inside the scanned root. A user's installation is read as that user sees
// it: no link is followed inside <home>/.local/share/flatpak (its own path included), so that
// a link the user planted cannot show whether a path they cannot reach exists. The home
// folder itself is found as passwd names it, inside the root.
#pragma once

#include "Installations.h"
#include "RootDir.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Flatpak {

struct Deployment {
    std::string code;  // ref, or "~<user>/" + ref for a user installation
    std::string kind, id, arch, branch;
    std::string installation, user, path;
    std::string origin, commit, installedSize;
    std::string name, summary, version, license, runtime;
    bool hasDeployData = false;
};

// What the deployments of one user's installation may hold, in the bytes of their values: a
// user may write any deploy data (up to 1 MiB a file, one file linked into thousands of refs),
// and root's scan keeps what it reads. Real installations hold a few kilobytes a ref.
constexpr std::size_t MaxUserInstallationBytes = std::size_t{4} << 20;

// Appends the active deployments of one installation folder, in ref order (applications
// first). installation and user label the rows. A user's installation (user not empty) whose
// deployments would hold more than MaxUserInstallationBytes keeps those before the one that
// passes it, with a warning that says so. False when there is no such folder (the folder's
// error()).
bool readInstallation(const RootDir& folder, const std::string& installation,
                      const std::string& user, std::vector<Deployment>& o_Deployments,
                      const Warn& warn, const std::function<bool()>& interrupted);

// Parses a deploy file's content into the deployment; false (and nothing set) when it is no
// well-formed deploy data.
bool parseDeployData(std::string_view bytes, Deployment& o_Deployment);

// The runtime an application's metadata keyfile names; empty when it names none or cannot be
// parsed.
std::string metadataRuntime(std::string_view bytes);

// The field's value; false for an unknown field or one the deployment lacks.
bool getField(const Deployment& deployment, std::string_view field, std::string& o_Value);

}  // namespace Flatpak
