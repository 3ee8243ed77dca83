/*
 * Decides which Flatpak folders are to be read, without using GLib. selectUsers turns the "users"
 * property into pairs of name and home folder from the scanned root's passwd file, and
 * findInstallations opens the system folder and each of those homes' folders, keeping the ones
 * that open. mayHoldDeployments then tells the plug-in whether an installation is worth loading
 * the reader for.
 */
#include "Installations.h"
#include "FileText.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

namespace Flatpak {

namespace {

// A passwd file is far smaller; anything larger is no such file.
constexpr std::size_t MaxFileSize = 1 << 20;

}  // namespace

std::string systemFolder(const std::string& prefix) {
    return prefix + "/var/lib/flatpak";
}

Users selectUsers(const RootDir& root, std::string_view spec, const Warn& warn) {
    std::vector<std::string> wanted;
    std::string word;
    // The comma added at the end closes the last word, so no extra step is needed after the loop.
    // "ada, bob" gives two words, and the empty one between comma and blank is dropped.
    for (const char c : std::string(spec) + ",") {
        if (c == ',' || c == ' ' || c == '\t') {
            if (!word.empty()) {
                wanted.push_back(word);
            }
            word.clear();
        } else {
            word += c;
        }
    }
    Users users;
    if (wanted.empty()) {
        return users;
    }
    // The star stands for everyone only when it is the sole word; in "*,ada" it is looked up as a
    // user name like the other.
    const bool everyone = wanted.size() == 1 && wanted.front() == "*";
    const std::string passwdFile = root.show("/etc/passwd");
    std::string passwd;
    int error = 0;
    if (FileText::readFile(root, "/etc/passwd", passwd, error, MaxFileSize) !=
        FileText::Read::Done) {
        warn("unable to read " + passwdFile +
             " for the users' installations: " + FileText::reason(error, MaxFileSize));
        return users;
    }
    std::vector<std::string> found, homes;
    std::size_t start = 0;
    while (start < passwd.size()) {
        std::size_t end = passwd.find('\n', start);
        if (end == std::string::npos) {
            end = passwd.size();
        }
        // name:password:uid:gid:gecos:home:shell
        std::vector<std::string> parts;
        std::size_t from = start;
        // i runs up to and including end so that the last field is closed as well.
        // "ada:x:1000:1000::/home/ada:/bin/sh" gives seven parts, the empty fifth among them, and
        // parts[5] is "/home/ada".
        for (std::size_t i = start; i <= end; ++i) {
            if (i == end || passwd[i] == ':') {
                parts.emplace_back(passwd, from, i - from);
                from = i + 1;
            }
        }
        // Moved on before the line is judged, since the continue below would otherwise meet the
        // same line forever.
        start = end + 1;
        if (parts.size() < 6 || parts[0].empty() || parts[5].empty() || parts[0][0] == '#') {
            continue;
        }
        const bool asked =
            everyone || std::find(wanted.begin(), wanted.end(), parts[0]) != wanted.end();
        // The first line of a name wins. A home shared by several names is read once, under the
        // first of them; the others still go into found, so they are not reported as unknown.
        if (asked && std::find(found.begin(), found.end(), parts[0]) == found.end()) {
            found.push_back(parts[0]);
            if (std::find(homes.begin(), homes.end(), parts[5]) == homes.end()) {
                homes.push_back(parts[5]);
                users.emplace_back(parts[0], parts[5]);
            }
        }
    }
    if (!everyone) {
        for (const std::string& name : wanted) {
            if (std::find(found.begin(), found.end(), name) == found.end()) {
                warn("the user " + name + " is not in " + passwdFile);
            }
        }
    }
    return users;
}

std::vector<Installation> findInstallations(const RootDir& root, const std::string& prefix,
                                            const Users& users) {
    std::vector<Installation> found;
    RootDir system(root, "/var/lib/flatpak");
    if (system.error() == 0) {
        found.push_back({std::move(system), "system", "", systemFolder(prefix)});
    }
    for (const auto& [user, home] : users) {
        // Links are refused only below the home folder; the home itself is opened by the inner
        // RootDir without that restriction, as it may well be reached through a link.
        RootDir folder(RootDir(root, home), "/.local/share/flatpak", RootDir::Links::Refused);
        if (folder.error() == 0) {
            // Taken before folder is moved into the list.
            std::string shown = folder.prefix();
            found.push_back({std::move(folder), "user", user, std::move(shown)});
        }
    }
    return found;
}

bool mayHoldDeployments(const Installation& installation) {
    for (const char* kind : {"/app", "/runtime"}) {
        struct stat status {};
        // Only ENOENT proves that a kind folder is absent. After another error, such as a denied
        // access, the answer is true, which leaves it to the reader to try the folder and warn.
        if (installation.folder.stat(kind, status) || errno != ENOENT) {
            return true;
        }
    }
    return false;
}

}  // namespace Flatpak
