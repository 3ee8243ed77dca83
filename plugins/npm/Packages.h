// The npm packages installed in node_modules folders, read from each package's package.json as
// npm itself lays them out and lists them (`npm ls --all`):
//
//   - every folder of a node_modules folder is a package, but those whose names begin with '.'
//     (.bin, .package-lock.json); a folder whose name begins with '@' is a scope, whose
//     folders are the packages "@scope/name";
//   - a package's own node_modules folder holds the packages installed for it, to any depth;
//   - the name is package.json's "name", else the folder's name ("@scope/name"); the version
//     its "version", else none; a package.json that is missing or no JSON object leaves both
//     so (and the latter gives a warning);
//   - a symbolic link (what `npm link` leaves) is not followed, and is no row.
//
// Debian's node packages (/usr/share/nodejs) are laid out the same way.
#pragma once

#include "FileWalk.h"

#include <functional>
#include <string>
#include <vector>

namespace Npm {

struct Package {
    // The package's folder, as the scanned system names it.
    std::string path;
    // The node_modules folder of the configured paths it was found below.
    std::string folder;
    std::string name;
    std::string version;
    // "license", or its "type" where it is an object; else the types of a list "licenses",
    // joined by " OR ".
    std::string license;
    std::string description;
    std::string homepage;
    // Who supplies it: "author", else the first of "maintainers", else of "contributors",
    // each a person as npm reads one (a text "Name <email> (url)" or an object with name and
    // email), written "Name <email>" (the URL left out), either part absent where the person
    // gives none; else the owner of its "repository" ("<host>/<owner>" of a URL, "<owner>"
    // of npm's shorthand "[<provider>:]<owner>/<name>").
    std::string supplier;
    // The names of "dependencies", in package.json's order.
    std::vector<std::string> dependencies;
};

// Every package below the folders of settings.paths (node_modules folders or the like), in
// path order, each folder with its packages before their own node_modules. The walk keeps to
// the root as FileWalk does, and its limits: files counts packages, depth nested node_modules
// folders; each limit reached, each folder that cannot be read and each package.json that is
// no JSON object is reported. False when interrupted.
bool readPackages(const FileWalk::Settings& settings, std::vector<Package>& o_Packages,
                  const std::function<void(const FileWalk::Problem&)>& report,
                  const std::function<bool()>& interrupted);

// Fills the package.json fields of package from the text; false when it is no JSON object,
// with why.
bool parsePackageJson(const std::string& text, Package& package, std::string& o_Why);

}  // namespace Npm
