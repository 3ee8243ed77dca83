// The one setting that gives every shipped plug-in the root it scans: the environment variable
// RAVLON_ROOT names a mounted image or an unpacked container tree for the whole run, as
// DPKG_ROOT does for dpkg. A plug-in's own "root" property still wins.
#pragma once

#include <string>

namespace ScanRoot {

constexpr char EnvironmentVariable[] = "RAVLON_ROOT";

// What the command that unpacked a container image at the root says of it, for the system
// plug-in's image fields: its name (a repository such as "docker.io/library/debian"), the
// digest of its manifest, the digest of its configuration (the image id), its tags separated
// by ", ", its architecture and operating system.
constexpr char ImageName[] = "RAVLON_IMAGE_NAME";
constexpr char ImageDigest[] = "RAVLON_IMAGE_DIGEST";
constexpr char ImageId[] = "RAVLON_IMAGE_ID";
constexpr char ImageTags[] = "RAVLON_IMAGE_TAGS";
constexpr char ImageArchitecture[] = "RAVLON_IMAGE_ARCHITECTURE";
constexpr char ImageOs[] = "RAVLON_IMAGE_OS";

// The root to scan: own (a plug-in's property, UTF-8) when it is not empty, else RAVLON_ROOT
// when it is set and not empty, else "/".
std::string resolve(const std::string& own);

// The root set for the whole run, or "" when RAVLON_ROOT is unset or empty.
std::string fromEnvironment();

// True when root is the running system ("", "/", "//"...).
bool isRunningSystem(const std::string& root);

}  // namespace ScanRoot
