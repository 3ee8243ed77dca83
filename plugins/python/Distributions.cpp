/*
 * Collects the Python distributions installed in a list of folders and answers questions about
 * each by its index. read takes the folders in order; readFolder groups the entries of one, has
 * metadataOf parse their metadata, and keeps a distribution only if its normalized name is new, so
 * earlier folders win. m_Packages maps that name to the index in m_Distributions, which field and
 * requires use afterwards. Requirements are resolved against what has been read so far, so the
 * answers are complete only once read has returned. Each folder carries the environment of its
 * interpreter, in which requirements are evaluated.
 */
#include "Distributions.h"

#include "FileText.h"
#include "Purl.h"

#include <qor/Utf8.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <unordered_map>

namespace Python {

namespace {

constexpr std::string_view DistInfo = ".dist-info";
constexpr std::string_view EggInfo = ".egg-info";

// suffix must be in lower case, as both constants above are: only the text is lowered.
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
    // The stem ends at its first '-', or is taken whole without one: "foo-1.0.dist-info" and
    // "foo.egg-info" both give "foo". An entry such as "-1.0.dist-info" gives an empty name, and
    // readFolder then turns to the Name header.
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
    // The numbers are appended in directory order after those already there; standardFolders sorts
    // them itself, and read takes the largest. A folder that cannot be opened adds nothing.
    DIR* listing = root.openDirectory(dir);
    if (listing == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        // One to six digits may follow "python3.", so stoul can neither fail nor overflow:
        // "python3.11" gives 11, while "python3" and "python3.11-config" are passed over.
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

// "X.Y" of a folder name "pythonX.Y", else empty.
std::string pythonVersionOf(std::string_view name) {
    if (name.substr(0, 6) != "python") {
        return {};
    }
    const std::string_view version = name.substr(6);
    const std::size_t dot = version.find('.');
    // Exactly one dot with digits on both sides is accepted: "python3.11" gives "3.11", but
    // "python3", "python3." and "python3.11.2" give nothing.
    if (dot == 0 || dot == std::string_view::npos || dot + 1 == version.size() ||
        version.find_first_not_of("0123456789.") != std::string_view::npos ||
        version.find('.', dot + 1) != std::string_view::npos) {
        return {};
    }
    return std::string(version);
}

// The machine an executable was built for, as Python's platform.machine() names it there.
std::string elfMachine(const RootDir& root, const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe.
    const int descriptor = root.open(path, O_RDONLY | O_NONBLOCK);
    if (descriptor < 0) {
        return {};
    }
    unsigned char header[20] = {};
    const ssize_t got = ::read(descriptor, header, sizeof header);
    ::close(descriptor);
    if (got != static_cast<ssize_t>(sizeof header) || std::memcmp(header,
                                                                  "\x7f"
                                                                  "ELF",
                                                                  4) != 0) {
        return {};
    }
    // The fifth byte gives the word size and the sixth the byte order, which must be known before
    // the two machine bytes at 18 are joined: 0x3e 0x00 in a little-endian file is 62, hence
    // x86_64.
    const bool wide = header[4] == 2;
    const bool little = header[5] == 1;
    const unsigned machine =
        little ? header[18] | (header[19] << 8) : (header[18] << 8) | header[19];
    switch (machine) {
        case 3:
            return "i686";
        case 8:
            return wide ? "mips64" : "mips";
        case 20:
            return "ppc";
        case 21:
            return little ? "ppc64le" : "ppc64";
        case 22:
            return "s390x";
        case 40:
            return "armv7l";
        case 62:
            return "x86_64";
        case 183:
            return "aarch64";
        case 243:
            return wide ? "riscv64" : "riscv32";
        case 258:
            return "loongarch64";
        default:
            return {};
    }
}

// The version a virtual environment's pyvenv.cfg gives ("version = 3.11.2", or virtualenv's
// "version_info = 3.11.7.final.0"), as X.Y.Z; empty without one.
std::string configuredVersion(const RootDir& root, const std::string& prefix) {
    std::string text;
    int error = 0;
    if (FileText::readFile(root, prefix + "/pyvenv.cfg", text, error, 64 * 1024) !=
        FileText::Read::Done) {
        return {};
    }
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string key = trimmed(line.substr(0, equals));
        if (key != "version" && key != "version_info") {
            continue;
        }
        const std::string value = trimmed(line.substr(equals + 1));
        std::size_t dots = 0;
        std::size_t at = 0;
        // Takes digits and at most two dots; the third dot raises the count to 3 and ends the
        // loop, so "3.11.7.final.0" gives "3.11.7". The first matching key decides, even if its
        // value is empty; environmentFor then falls back to X.Y.
        while (at < value.size() && (std::isdigit(static_cast<unsigned char>(value[at])) != 0 ||
                                     (value[at] == '.' && ++dots < 3))) {
            ++at;
        }
        return value.substr(0, at);
    }
    return {};
}

// The interpreter that owns a folder of distributions (see the header).
MarkerEnvironment environmentFor(const RootDir& root, const std::string& folder,
                                 const std::string& newest) {
    MarkerEnvironment environment;
    std::string executable;
    std::string prefix;
    for (std::size_t start = 0; start < folder.size();) {
        std::size_t end = folder.find('/', start);
        end = end == std::string::npos ? folder.size() : end;
        const std::string version =
            pythonVersionOf(std::string_view(folder).substr(start, end - start));
        if (!version.empty()) {
            environment.pythonVersion = version;
            // The prefix is what stands before "/lib/": in
            // "/opt/venv/lib/python3.11/site-packages" the version folder starts at 14, so the
            // prefix is the first 9 characters, "/opt/venv", and the executable is
            // "/opt/venv/bin/python3.11". A version folder elsewhere gives a version but no
            // executable.
            if (start >= 5 && folder.compare(start - 5, 5, "/lib/") == 0) {
                prefix = folder.substr(0, start - 5);
                executable = prefix + "/bin/python" + version;
            }
            break;
        }
        start = end + 1;
    }
    // A folder without a version in its path, such as /usr/lib/python3/dist-packages, is taken to
    // belong to the newest Python found. prefix stays empty, so no pyvenv.cfg is sought for it.
    if (environment.pythonVersion.empty() && !newest.empty()) {
        environment.pythonVersion = newest;
        executable = "/usr/bin/python" + newest;
    }
    environment.pythonFullVersion =
        prefix.empty() ? std::string() : configuredVersion(root, prefix);
    if (environment.pythonFullVersion.empty()) {
        environment.pythonFullVersion = environment.pythonVersion;
    }
    environment.platformMachine = executable.empty() ? std::string() : elfMachine(root, executable);
    struct utsname system {};
    // uname describes the running system, so its answer is not used for a tree that is scanned
    // under a prefix.
    if (root.prefix().empty() && ::uname(&system) == 0) {
        environment.platformRelease = system.release;
        environment.platformVersion = system.version;
    }
    return environment;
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

// A run of separators becomes one '-', so "Foo__Bar.baz" and "foo-bar-baz" are the same name. The
// keys of m_Packages and the names looked up in it must both pass through here, or they would not
// meet.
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
    // Sorting the reversed range puts the largest first, by number and not by text: 11 comes
    // before 9.
    std::sort(versions.rbegin(), versions.rend());
    std::vector<std::string> candidates;
    // The order is one of precedence, as readFolder keeps the first distribution of a name: newer
    // versions first, and within a version /usr/local before /usr. The shared python3 folder is
    // offered with each version, but repeats are dropped below, so its first place counts.
    for (const unsigned long minor : versions) {
        const std::string python = "python3." + std::to_string(minor);
        candidates.push_back("/usr/local/lib/" + python + "/dist-packages");
        candidates.push_back("/usr/local/lib/" + python + "/site-packages");
        candidates.push_back("/usr/lib/python3/dist-packages");
        candidates.push_back("/usr/lib/" + python + "/dist-packages");
        candidates.push_back("/usr/lib/" + python + "/site-packages");
    }
    // Covers a system where no python3.N folder was found.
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
    std::vector<unsigned long> versions;
    addVersions(root, "/usr/local/lib", versions);
    addVersions(root, "/usr/lib", versions);
    const std::string newest =
        versions.empty()
            ? std::string()
            : "3." + std::to_string(*std::max_element(versions.begin(), versions.end()));
    for (const std::string& folder : folders) {
        if (!readFolder(root, folder, newest, interrupted, report)) {
            return false;
        }
    }
    return true;
}

bool Distributions::readFolder(const RootDir& root, const std::string& folder,
                               const std::string& newest, const std::function<bool()>& interrupted,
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
        // "Foo_Bar-1.0.dist-info" has become "foo_bar-1.0"; cut at the '-' and normalized, it
        // gives "foo-bar". This key only groups the entries; the name a distribution is kept under
        // is worked out again below.
        std::string group = normalizedName(lowered.substr(0, lowered.find('-')));
        // groups.size() is the index the new group will get, which holds because the append
        // follows at once. group may have been moved from, so its text is read back through found.
        const auto [found, added] = groupOf.emplace(std::move(group), groups.size());
        if (added) {
            groups.emplace_back(found->first, std::vector<std::string>());
        }
        // The name is copied, since the next readdir may reuse the entry's memory.
        groups[found->second].second.emplace_back(name);
    }
    ::closedir(listing);
    // Distributions point at their Folder; it is held by unique_ptr so that its address stays the
    // same when m_Folders grows.
    m_Folders.push_back(
        std::make_unique<Folder>(Folder{folder, environmentFor(root, folder, newest)}));
    const Folder* location = m_Folders.back().get();
    std::string text;
    int error = 0;
    for (const auto& group : groups) {
        for (const std::string& entry : group.second) {
            if (interrupted && interrupted()) {
                return false;
            }
            const std::string path = folder + "/" + entry;
            const std::shared_ptr<const CoreMetadata> metadata = metadataOf(root, path, report);
            // Null means that the byte limit stopped metadataOf. The rest of this folder is left
            // out, and the result is true because false stands for an interruption.
            if (!metadata) {
                return true;
            }
            std::string key = normalizedName(nameFromEntry(entry));
            // The Name header is asked only when the entry gives no name, as for "Foo.DIST-INFO",
            // whose extension passes the filter above but not nameFromEntry.
            if (key.empty()) {
                const std::string* name = metadata->first("Name");
                key = name != nullptr ? normalizedName(*name) : std::string();
            }
            // The first distribution of a name is kept and later ones are dropped. The index
            // stored here is that of the push_back below, so nothing between the two may skip or
            // return, or the map would point at the wrong distribution.
            if (key.empty() || !m_Packages.emplace(key, m_Distributions.size()).second) {
                continue;
            }
            // Stays unset without a readable INSTALLER file, which field tells apart from an empty
            // one.
            std::optional<std::string> installer;
            if (FileText::readFile(root, path + "/INSTALLER", text, error) ==
                FileText::Read::Done) {
                installer = trimmed(text);
            }
            std::vector<std::string> eggRequires;
            std::string listed;
            // requires.txt is read only if the metadata lists no requirements, so requires can
            // take either list without mixing them.
            if ((!metadata->get("Requires-Dist", listed) || listed.empty()) &&
                FileText::readFile(root, path + "/requires.txt", text, error) ==
                    FileText::Read::Done) {
                eggRequires = fromRequiresText(text);
            }
            std::wstring code;
            decodeUtf8(key, code, NulByte::Keep);
            m_Distributions.push_back({std::move(code), location, metadata, std::move(installer),
                                       std::move(eggRequires)});
        }
    }
    return true;
}

std::shared_ptr<const CoreMetadata> Distributions::metadataOf(
    const RootDir& root, const std::string& path,
    const std::function<void(const Problem&)>& report) {
    // Returned for an entry without usable metadata, so that it can still be kept under its entry
    // name, only without headers.
    static const auto Empty = std::make_shared<const CoreMetadata>(std::string_view());
    std::string text;
    int error = 0;
    // The empty suffix tries the entry itself, for an .egg-info that is a single file. A candidate
    // that is absent, unreadable or empty leads to the next one.
    for (const char* file : {"/METADATA", "/PKG-INFO", ""}) {
        const int descriptor = root.open(path + file, O_RDONLY | O_NONBLOCK);
        struct stat status {};
        const bool regular =
            descriptor >= 0 && ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
        const std::pair<dev_t, ino_t> identity(status.st_dev, status.st_ino);
        const auto found = regular ? m_Parsed.find(identity) : m_Parsed.end();
        if (found != m_Parsed.end()) {
            // Another entry's file, through a link: parsed once.
            ::close(descriptor);
            // A null pointer in the map marks a file already found empty, so the next candidate is
            // tried.
            if (found->second) {
                return found->second;
            }
            continue;
        }
        const FileText::Read result = FileText::readOpen(descriptor, text, error);
        // A folder read as a file is no metadata file, as for importlib.
        if (result == FileText::Read::Unreadable && error != EISDIR) {
            report({Problem::Unreadable, root.show(path + file), std::strerror(error)});
        }
        if (result != FileText::Read::Done || text.empty()) {
            if (regular && result == FileText::Read::Done) {
                m_Parsed.emplace(identity, nullptr);
            }
            continue;
        }
        // Checked before parsing, so that the total stays within the limit. A file reached again
        // through a link was answered above and is not counted twice.
        if (m_KeptBytes + text.size() > m_MaxKeptBytes) {
            report({Problem::Limit, root.show(path + file),
                    "the metadata read would pass " + std::to_string(m_MaxKeptBytes >> 10) +
                        " KiB: this distribution and those after it are not read"});
            return nullptr;
        }
        m_KeptBytes += text.size();
        auto parsed = std::make_shared<const CoreMetadata>(text);
        if (regular) {
            m_Parsed.emplace(identity, parsed);
        }
        return parsed;
    }
    return Empty;
}

// package must be an index that read assigned; it is not checked. The names compared below are
// worked out here, and any other is looked up as a metadata header. False means that there is no
// such value.
bool Distributions::field(std::size_t package, std::string_view name, std::wstring& o_Value) const {
    const Distribution& distribution = m_Distributions[package];
    std::string value;
    if (name == "location") {
        value = distribution.folder->path;
    } else if (name == "graph:Requires" || name == "graph:Unsatisfied") {
        std::vector<std::size_t> packages;
        std::vector<std::string> unsatisfied;
        requires(package, packages, unsatisfied);
        // Codes are wide already, so they skip the decoding at the end. Having no requirements is
        // still a value: true, with nothing appended.
        if (name == "graph:Requires") {
            std::wstring codes;
            for (const std::size_t required : packages) {
                codes.append(codes.empty() ? L"" : L", ").append(code(required));
            }
            o_Value.append(codes);
            return true;
        }
        for (const std::string& text : unsatisfied) {
            value.append(value.empty() ? "" : ", ").append(text);
        }
    } else if (name == "installer") {
        if (!distribution.installer) {
            return false;
        }
        value = *distribution.installer;
    } else if (name == "purl") {
        const std::string* projectName = distribution.metadata->first("Name");
        Purl::Parts parts;
        parts.type = "pypi";
        // The Name header keeps the project's own spelling; the normalized code serves only
        // without it.
        if (projectName != nullptr && !projectName->empty()) {
            parts.name = *projectName;
        } else {
            encodeUtf8(distribution.code, parts.name);
        }
        const std::string* version = distribution.metadata->first("Version");
        if (version != nullptr) {
            parts.version = *version;
        }
        std::string why;
        if (!Purl::build(parts, value, why)) {
            return false;
        }
    } else if (!distribution.metadata->get(name, value)) {
        return false;
    }
    decodeUtf8(value, o_Value, NulByte::Keep);
    return true;
}

void Distributions::requires(std::size_t package, std::vector<std::size_t>& o_Packages,
                             std::vector<std::string>& o_Unsatisfied) const {
    const Distribution& distribution = m_Distributions[package];
    std::vector<std::string> listed = distribution.eggRequires;
    std::string values;
    if (listed.empty() && distribution.metadata->get("Requires-Dist", values)) {
        // With <= the piece after the last line feed is read as well: for "a\nb" start is 0, then
        // 2, then 4, which ends the loop. An empty text gives one empty piece, skipped below.
        for (std::size_t start = 0; start <= values.size();) {
            std::size_t end = values.find('\n', start);
            end = end == std::string::npos ? values.size() : end;
            listed.push_back(values.substr(start, end - start));
            start = end + 1;
        }
    }
    std::string name;
    for (const std::string& requirement : listed) {
        if (trimmed(requirement).empty()) {
            continue;
        }
        // The environment is that of the folder this package lies in, not of the one it requires.
        // An excluded requirement appears in neither list.
        const Requirement applies = evaluate(requirement, distribution.folder->environment, name);
        if (applies == Requirement::Excluded) {
            continue;
        }
        if (applies == Requirement::Invalid) {
            o_Unsatisfied.push_back(trimmed(requirement));
            continue;
        }
        const auto found = m_Packages.find(normalizedName(name));
        if (found == m_Packages.end()) {
            if (std::find(o_Unsatisfied.begin(), o_Unsatisfied.end(), name) ==
                o_Unsatisfied.end()) {
                o_Unsatisfied.push_back(name);
            }
        } else if (found->second != package && std::find(o_Packages.begin(), o_Packages.end(),
                                                         found->second) == o_Packages.end()) {
            // A package that requires itself, as some do to name their own extras, adds nothing
            // here, nor does a second requirement on a package already listed.
            o_Packages.push_back(found->second);
        }
    }
}

}  // namespace Python
