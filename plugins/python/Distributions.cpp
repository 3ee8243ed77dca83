#include "Distributions.h"

#include "FileText.h"
#include "Purl.h"

#include <qor/Utf8.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

namespace Python {

namespace {

constexpr std::string_view DistInfo = ".dist-info";
constexpr std::string_view EggInfo = ".egg-info";

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) {
        return false;
    }
    const std::string_view end = text.substr(text.size() - suffix.size());
    return std::equal(end.begin(), end.end(), suffix.begin(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
    });
}

// The name part of an entry name ("name-version.dist-info"), as importlib takes it: only for
// the two extensions in exactly this case; empty otherwise.
std::string_view nameFromEntry(std::string_view entry) {
    const std::size_t dot = entry.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {};
    }
    const std::string_view extension = entry.substr(dot);
    if (extension != DistInfo && extension != EggInfo) {
        return {};
    }
    const std::string_view stem = entry.substr(0, dot);
    return stem.substr(0, stem.find('-'));
}

std::string trimmed(const std::string& text) {
    const std::size_t begin = text.find_first_not_of(" \t\r\n\v\f");
    if (begin == std::string::npos) {
        return {};
    }
    return text.substr(begin, text.find_last_not_of(" \t\r\n\v\f") - begin + 1);
}

// Python versions of the python3.N folders in dir, newest first.
void addVersions(const RootDir& root, std::string_view dir,
                 std::vector<unsigned long>& o_Versions) {
    DIR* listing = root.openDirectory(dir);
    if (listing == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name.substr(0, 8) != "python3." || name.size() == 8 || name.size() > 14 ||
            name.find_first_not_of("0123456789", 8) != std::string_view::npos) {
            continue;
        }
        const unsigned long minor = std::stoul(std::string(name.substr(8)));
        if (std::find(o_Versions.begin(), o_Versions.end(), minor) == o_Versions.end()) {
            o_Versions.push_back(minor);
        }
    }
    ::closedir(listing);
}

bool isDirectory(const RootDir& root, const std::string& path) {
    DIR* listing = root.openDirectory(path);
    if (listing == nullptr) {
        return false;
    }
    ::closedir(listing);
    return true;
}

}  // namespace

std::string Distributions::normalizedName(std::string_view name) {
    std::string dashed;
    dashed.reserve(name.size());
    for (const char c : name) {
        if (c == '-' || c == '_' || c == '.') {
            if (dashed.empty() || dashed.back() != '-') {
                dashed += '-';
            }
        } else {
            dashed += c;
        }
    }
    // Python lowers names with Unicode's rules: "Ärger" and "ärger" are one distribution.
    std::string out;
    out.reserve(dashed.size());
    Purl::appendLowercase(dashed, out);
    return out;
}

std::vector<std::string> Distributions::standardFolders(const RootDir& root) {
    std::vector<unsigned long> versions;
    addVersions(root, "/usr/local/lib", versions);
    addVersions(root, "/usr/lib", versions);
    std::sort(versions.rbegin(), versions.rend());
    std::vector<std::string> candidates;
    for (const unsigned long minor : versions) {
        const std::string python = "python3." + std::to_string(minor);
        candidates.push_back("/usr/local/lib/" + python + "/dist-packages");
        candidates.push_back("/usr/local/lib/" + python + "/site-packages");
        candidates.push_back("/usr/lib/python3/dist-packages");
        candidates.push_back("/usr/lib/" + python + "/dist-packages");
        candidates.push_back("/usr/lib/" + python + "/site-packages");
    }
    candidates.push_back("/usr/lib/python3/dist-packages");
    std::vector<std::string> folders;
    for (const std::string& folder : candidates) {
        if (std::find(folders.begin(), folders.end(), folder) == folders.end() &&
            isDirectory(root, folder)) {
            folders.push_back(folder);
        }
    }
    return folders;
}

bool Distributions::read(const RootDir& root, const std::vector<std::string>& folders,
                         const std::function<bool()>& interrupted,
                         const std::function<void(const Problem&)>& report) {
    std::unordered_set<std::string> keys;
    for (const std::string& folder : folders) {
        if (!readFolder(root, folder, keys, interrupted, report)) {
            return false;
        }
    }
    return true;
}

bool Distributions::readFolder(const RootDir& root, const std::string& folder,
                               std::unordered_set<std::string>& keys,
                               const std::function<bool()>& interrupted,
                               const std::function<void(const Problem&)>& report) {
    DIR* listing = root.openDirectory(folder);
    if (listing == nullptr) {
        const int error = errno;
        report({error == ENOENT || error == ENOTDIR ? Problem::Missing : Problem::Unreadable,
                root.show(folder), std::strerror(error)});
        return true;
    }
    // In directory order, those of one name (as the lower-case entry name gives it) together.
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    std::unordered_map<std::string, std::size_t> groupOf;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (!endsWithIgnoringCase(name, DistInfo) && !endsWithIgnoringCase(name, EggInfo)) {
            continue;
        }
        std::string lowered(name.substr(0, name.rfind('.')));
        std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
        std::string group = normalizedName(lowered.substr(0, lowered.find('-')));
        const auto [found, added] = groupOf.emplace(std::move(group), groups.size());
        if (added) {
            groups.emplace_back(found->first, std::vector<std::string>());
        }
        groups[found->second].second.emplace_back(name);
    }
    ::closedir(listing);
    m_Folders.push_back(std::make_unique<std::string>(folder));
    const std::string* location = m_Folders.back().get();
    std::string text;
    int error = 0;
    for (const auto& group : groups) {
        for (const std::string& entry : group.second) {
            if (interrupted && interrupted()) {
                return false;
            }
            const std::string path = folder + "/" + entry;
            for (const char* file : {"/METADATA", "/PKG-INFO", ""}) {
                const FileText::Read result = FileText::readFile(root, path + file, text, error);
                // A folder read as a file is no metadata file, as for importlib.
                if (result == FileText::Read::Unreadable && error != EISDIR) {
                    report({Problem::Unreadable, root.show(path + file), std::strerror(error)});
                }
                if (result == FileText::Read::Done && !text.empty()) {
                    break;
                }
                text.clear();
            }
            CoreMetadata metadata(text);
            std::string key = normalizedName(nameFromEntry(entry));
            if (key.empty()) {
                const std::string* name = metadata.first("Name");
                key = name != nullptr ? normalizedName(*name) : std::string();
            }
            if (key.empty() || !keys.insert(key).second) {
                continue;
            }
            std::optional<std::string> installer;
            if (FileText::readFile(root, path + "/INSTALLER", text, error) ==
                FileText::Read::Done) {
                installer = trimmed(text);
            }
            std::wstring code;
            decodeUtf8(key, code, NulByte::Keep);
            m_Distributions.push_back(
                {std::move(code), location, std::move(metadata), std::move(installer)});
        }
    }
    return true;
}

bool Distributions::field(std::size_t package, std::string_view name, std::wstring& o_Value) const {
    const Distribution& distribution = m_Distributions[package];
    std::string value;
    if (name == "location") {
        value = *distribution.location;
    } else if (name == "installer") {
        if (!distribution.installer) {
            return false;
        }
        value = *distribution.installer;
    } else if (name == "purl") {
        const std::string* projectName = distribution.metadata.first("Name");
        Purl::Parts parts;
        parts.type = "pypi";
        if (projectName != nullptr && !projectName->empty()) {
            parts.name = *projectName;
        } else {
            encodeUtf8(distribution.code, parts.name);
        }
        const std::string* version = distribution.metadata.first("Version");
        if (version != nullptr) {
            parts.version = *version;
        }
        std::string why;
        if (!Purl::build(parts, value, why)) {
            return false;
        }
    } else if (!distribution.metadata.get(name, value)) {
        return false;
    }
    decodeUtf8(value, o_Value, NulByte::Keep);
    return true;
}

}  // namespace Python
