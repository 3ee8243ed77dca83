/*
 * Walks the node_modules folders under the configured folders and turns each package folder into a
 * Package filled from its package.json. Reader does this with two methods that call each other:
 * modules() lists one folder, looking through the "@scope" folders in it, and package() records
 * one package and hands its nested node_modules back to modules(), one level deeper. They share a
 * budget, the set of folders already visited and the output list. A package.json that cannot be
 * parsed is reported and its package kept under its folder's name. The JSON helpers give an empty
 * string for a member that is absent or of an unexpected type.
 */
#include "Packages.h"

#include "FileText.h"
#include "RootDir.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

namespace Npm {

namespace {

// O_DIRECTORY makes the open of anything but a folder fail with ENOTDIR, which the callers pass
// over in silence.
constexpr int FolderFlags = O_RDONLY | O_DIRECTORY;
// Far more than any real package.json; a larger one is damage.
constexpr std::size_t MaxPackageJsonBytes = 4 * 1024 * 1024;

// The value must be a JSON object, since FindMember asserts it; callers check this first. The
// length is passed along so that a NUL inside the text does not cut it short.
std::string stringMember(const rapidjson::Value& object, const char* name) {
    const auto found = object.FindMember(name);
    return found != object.MemberEnd() && found->value.IsString()
               ? std::string(found->value.GetString(), found->value.GetStringLength())
               : std::string();
}

std::string licenseOf(const rapidjson::Value& object) {
    const auto license = object.FindMember("license");
    // A `license` that is a string or an object settles the matter, even when it yields an empty
    // text; one of another type falls through to `licenses`.
    if (license != object.MemberEnd()) {
        if (license->value.IsString()) {
            return license->value.GetString();
        }
        if (license->value.IsObject()) {
            return stringMember(license->value, "type");
        }
    }
    std::string joined;
    const auto licenses = object.FindMember("licenses");
    if (licenses != object.MemberEnd() && licenses->value.IsArray()) {
        // Entries may be objects or plain strings: [{"type": "MIT"}, "Apache-2.0"] gives "MIT OR
        // Apache-2.0". Entries without a type add no separator.
        for (const rapidjson::Value& entry : licenses->value.GetArray()) {
            const std::string type = entry.IsObject()   ? stringMember(entry, "type")
                                     : entry.IsString() ? std::string(entry.GetString())
                                                        : std::string();
            if (!type.empty()) {
                joined += joined.empty() ? "" : " OR ";
                joined += type;
            }
        }
    }
    return joined;
}

// Strips spaces and tabs at both ends: " Ann " has begin 1 and last 3, so 3 characters are kept. A
// blank text becomes empty, which personOf counts as absent.
std::string trimmedText(std::string_view text) {
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(begin, text.find_last_not_of(" \t") - begin + 1));
}

// A person of package.json as "Name <email>".
std::string personOf(const rapidjson::Value& person) {
    std::string name;
    std::string email;
    if (person.IsObject()) {
        name = trimmedText(stringMember(person, "name"));
        email = trimmedText(stringMember(person, "email"));
    } else if (person.IsString()) {
        const std::string_view text(person.GetString(), person.GetStringLength());
        // In "Name <email> (url)" the name ends at the first '<' or '(', here 5, and is trimmed to
        // "Name"; without either, the whole text is the name.
        name = trimmedText(text.substr(0, text.find_first_of("<(")));
        const std::size_t open = text.find('<');
        // The '>' is sought only after the '<', so the length below cannot go negative; an
        // unclosed '<' leaves the email empty.
        const std::size_t close = open == std::string_view::npos ? open : text.find('>', open);
        if (close != std::string_view::npos) {
            email = trimmedText(text.substr(open + 1, close - open - 1));
        }
    }
    if (email.empty()) {
        return name;
    }
    return name.empty() ? "<" + email + ">" : name + " <" + email + ">";
}

// The owner of a repository URL ("git+https://host/owner/name.git", "git@host:owner/name")
// or shorthand ("owner/name", "provider:owner/name").
std::string repositoryOwner(std::string_view url) {
    constexpr std::size_t npos = std::string_view::npos;
    const std::size_t scheme = url.find("://");
    const std::size_t at = url.find('@');
    const std::size_t colon = url.find(':');
    std::string_view host;
    std::string_view path;
    // The scheme is tested first because a full URL may hold '@' and ':' too, for a user and a
    // port, and would otherwise be taken for the "git@host:owner/name" form.
    if (scheme != npos) {
        const std::string_view rest = url.substr(scheme + 3);
        const std::size_t slash = rest.find('/');
        if (slash == npos) {
            return {};
        }
        host = rest.substr(0, slash);
        // Drops a user before '@', then a port after ':', so "git@host:22" becomes "host".
        host.remove_prefix(host.find('@') == npos ? 0 : host.find('@') + 1);
        host = host.substr(0, host.find(':'));
        path = rest.substr(slash + 1);
    } else if (at != npos && colon != npos && at < colon) {
        host = url.substr(at + 1, colon - at - 1);
        path = url.substr(colon + 1);
    } else {
        path = url.substr(colon == npos ? 0 : colon + 1);
    }
    // An owner counts only when a slash follows it; a lone word, an empty text or a leading slash
    // gives no supplier.
    const std::size_t end = path.find('/');
    if (end == npos || end == 0) {
        return {};
    }
    return (host.empty() ? std::string() : std::string(host) + "/") +
           std::string(path.substr(0, end));
}

// Sources are tried in order and the first that yields a text wins, so a blank `author` does not
// hide a maintainer, and the repository's owner serves only when no person is named.
std::string supplierOf(const rapidjson::Value& object) {
    const auto author = object.FindMember("author");
    if (author != object.MemberEnd()) {
        std::string person = personOf(author->value);
        if (!person.empty()) {
            return person;
        }
    }
    for (const char* list : {"maintainers", "contributors"}) {
        const auto people = object.FindMember(list);
        if (people == object.MemberEnd() || !people->value.IsArray()) {
            continue;
        }
        for (const rapidjson::Value& person : people->value.GetArray()) {
            std::string named = personOf(person);
            if (!named.empty()) {
                return named;
            }
        }
    }
    const auto repository = object.FindMember("repository");
    if (repository == object.MemberEnd()) {
        return {};
    }
    // A `repository` that is neither an object nor a string comes out of stringMember empty, and
    // so has no owner.
    return repositoryOwner(repository->value.IsObject() ? stringMember(repository->value, "url")
                                                        : stringMember(object, "repository"));
}

// One walk over all configured folders. It keeps references to the settings, the report function
// and the output list, so these must outlive it; readPackages uses it within a single expression.
class Reader {
public:
    Reader(const FileWalk::Settings& settings,
           const std::function<void(const FileWalk::Problem&)>& report,
           const std::function<bool()>& interrupted, std::vector<Package>& o_Packages)
        : m_Settings(settings),
          m_Report(report),
          m_Packages(o_Packages),
          m_Budget(settings.limits, interrupted, report) {}

    bool run() {
        FileWalk::forEachStart(m_Settings, m_Report, m_Budget,
                               [this](int descriptor, const std::string& path) {
                                   // Set before the descent, because package() copies it into
                                   // every package found below this start.
                                   m_Folder = path;
                                   // modules() closes the descriptor it is given, so it gets a
                                   // duplicate and the caller's stays open. Should dup fail, the
                                   // fstat in modules() fails on -1 and the folder is passed over.
                                   modules(::dup(descriptor), path, 0);
                               });
        return !m_Budget.interrupted();
    }

private:
    // The packages of the open node_modules folder (closed here) at path.
    void modules(int descriptor, const std::string& path, unsigned depth) {
        struct stat own;
        // Device and inode tell a folder apart whatever path led to it, so one reached twice, say
        // through overlapping configured folders, is listed once, under the first path, and a
        // cycle cannot keep the walk going.
        if (::fstat(descriptor, &own) != 0 || !m_Visited.emplace(own.st_dev, own.st_ino).second) {
            ::close(descriptor);
            return;
        }
        std::vector<std::pair<std::string, unsigned char>> entries;
        if (!FileWalk::listFolder(descriptor, entries)) {
            // The reason is taken from errno before close, which may change it.
            m_Report({FileWalk::Problem::Unreadable, path, std::strerror(errno)});
            ::close(descriptor);
            return;
        }
        for (const auto& [name, type] : entries) {
            if (m_Budget.stop(path)) {
                break;
            }
            // Hidden entries such as ".bin" are not packages. Some file systems do not tell an
            // entry's type; those entries are let through, and opening them as folders decides.
            // Symbolic links that are listed as such are skipped.
            if (name[0] == '.' || (type != DT_DIR && type != DT_UNKNOWN)) {
                continue;
            }
            if (name[0] != '@') {
                package(descriptor, name, name, path + "/" + name, depth);
                continue;
            }
            // A folder such as "@scope" is no package itself; its subfolders are, named
            // "@scope/name". They keep the same depth, as no further node_modules was entered.
            const int scope = RootDir::openEntry(descriptor, name, FolderFlags);
            std::vector<std::pair<std::string, unsigned char>> scoped;
            if (scope < 0 || !FileWalk::listFolder(scope, scoped)) {
                // ENOTDIR comes from an entry of unknown type that is no folder, and ELOOP from a
                // symbolic link that is not followed; neither is a problem worth a report.
                if (errno != ENOTDIR && errno != ELOOP) {
                    m_Report(
                        {FileWalk::Problem::Unreadable, path + "/" + name, std::strerror(errno)});
                }
            } else {
                for (const auto& [inner, innerType] : scoped) {
                    if (inner[0] != '.' && (innerType == DT_DIR || innerType == DT_UNKNOWN) &&
                        !m_Budget.stop(path)) {
                        package(scope, inner, name + "/" + inner, path + "/" + name + "/" + inner,
                                depth);
                    }
                }
            }
            // The scope may be open even though listing it failed, so it is closed on both paths.
            if (scope >= 0) {
                ::close(scope);
            }
        }
        ::close(descriptor);
    }

    // Records the package in the folder entry of parent, then descends into its node_modules. The
    // parent descriptor stays the caller's; those opened here for folders are closed here or
    // handed to modules().
    void package(int parent, const std::string& entry, const std::string& folderName,
                 const std::string& path, unsigned depth) {
        const int descriptor = RootDir::openEntry(parent, entry, FolderFlags);
        if (descriptor < 0) {
            // ENOENT is a folder removed since it was listed.
            if (errno != ENOTDIR && errno != ELOOP && errno != ENOENT) {
                m_Report({FileWalk::Problem::Unreadable, path, std::strerror(errno)});
            }
            return;
        }
        // Checked once the folder is open, so that only a real further package triggers the
        // report: with a limit of 2, the third. Marking the budget exhausted is meant for the
        // loops in modules(), which ask it before each entry.
        if (m_Packages.size() >= m_Settings.limits.files) {
            m_Report({FileWalk::Problem::Limit, path,
                      "more than " + std::to_string(m_Settings.limits.files) +
                          " packages: the rest is not read"});
            m_Budget.exhaust();
            ::close(descriptor);
            return;
        }
        Package found;
        found.path = path;
        found.folder = m_Folder;
        // O_NONBLOCK keeps the open from waiting for a writer if the name belongs to a FIFO. When
        // the open fails, the package is still recorded, with its folder's name and no version.
        const int file = RootDir::openEntry(descriptor, "package.json", O_RDONLY | O_NONBLOCK);
        if (file >= 0) {
            std::string text;
            int error = 0;
            std::string why;
            if (FileText::readOpen(file, text, error, MaxPackageJsonBytes) !=
                FileText::Read::Done) {
                m_Report({FileWalk::Problem::Unreadable, path + "/package.json",
                          FileText::reason(error, MaxPackageJsonBytes)});
            } else if (!parsePackageJson(text, found, why)) {
                m_Report({FileWalk::Problem::Unreadable, path + "/package.json", why});
            }
        }
        // Covers a missing, unparsable or nameless package.json, so every recorded package has a
        // name.
        if (found.name.empty()) {
            found.name = folderName;
        }
        // Added before the descent, so a package comes before those nested in it. After the move,
        // found must not be read again.
        m_Packages.push_back(std::move(found));
        // Opened relative to the package's folder, hence before that is closed. Most failures here
        // just mean that the package has no nested packages.
        const int nested = RootDir::openEntry(descriptor, "node_modules", FolderFlags);
        ::close(descriptor);
        if (nested < 0) {
            return;
        }
        // The configured folder has depth 0. With a limit of 1, the node_modules of its packages
        // are read, as 0 + 1 is not above 1, but those one level further down are reported; with
        // 0, none are.
        if (depth + 1 > m_Settings.limits.depth) {
            m_Report({FileWalk::Problem::Limit, path + "/node_modules",
                      "node_modules folders nested deeper than " +
                          std::to_string(m_Settings.limits.depth) + " are not read"});
            ::close(nested);
            return;
        }
        modules(nested, path + "/node_modules", depth + 1);
    }

    const FileWalk::Settings& m_Settings;
    const std::function<void(const FileWalk::Problem&)>& m_Report;
    std::vector<Package>& m_Packages;
    FileWalk::Budget m_Budget;
    // Kept for the whole run, not per configured folder, so that overlap between those is caught
    // too.
    std::set<std::pair<dev_t, ino_t>> m_Visited;
    std::string m_Folder;
};

}  // namespace

bool parsePackageJson(const std::string& text, Package& package, std::string& o_Why) {
    rapidjson::Document document;
    // The iterative parser keeps its state on the heap; the recursive one could exhaust the call
    // stack on deeply nested brackets.
    document.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    if (document.HasParseError()) {
        o_Why = std::string("not JSON: ") + rapidjson::GetParseError_En(document.GetParseError());
        return false;
    }
    // FindMember, used by all the helpers, requires an object. Both failures return before package
    // is touched, so it keeps what the caller put there.
    if (!document.IsObject()) {
        o_Why = "not a JSON object";
        return false;
    }
    package.name = stringMember(document, "name");
    package.version = stringMember(document, "version");
    package.license = licenseOf(document);
    package.description = stringMember(document, "description");
    package.homepage = stringMember(document, "homepage");
    package.supplier = supplierOf(document);
    const auto dependencies = document.FindMember("dependencies");
    if (dependencies != document.MemberEnd() && dependencies->value.IsObject()) {
        // Only the keys are kept, in file order; the version ranges are ignored, as are other
        // lists such as `devDependencies`. The names are appended, so the package should come with
        // an empty list.
        for (const auto& member : dependencies->value.GetObject()) {
            package.dependencies.emplace_back(member.name.GetString(),
                                              member.name.GetStringLength());
        }
    }
    return true;
}

// Appends to o_Packages, and whatever that already holds counts towards the limit on packages.
// False means that the walk was interrupted and the list may be incomplete.
bool readPackages(const FileWalk::Settings& settings, std::vector<Package>& o_Packages,
                  const std::function<void(const FileWalk::Problem&)>& report,
                  const std::function<bool()>& interrupted) {
    return Reader(settings, report, interrupted, o_Packages).run();
}

}  // namespace Npm
