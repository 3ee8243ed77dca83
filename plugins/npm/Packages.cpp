#include "Packages.h"

#include "FileText.h"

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

constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Far more than any real package.json; a larger one is damage.
constexpr std::size_t MaxPackageJsonBytes = 4 * 1024 * 1024;

std::string stringMember(const rapidjson::Value& object, const char* name) {
    const auto found = object.FindMember(name);
    return found != object.MemberEnd() && found->value.IsString()
               ? std::string(found->value.GetString(), found->value.GetStringLength())
               : std::string();
}

std::string licenseOf(const rapidjson::Value& object) {
    const auto license = object.FindMember("license");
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
                                   m_Folder = path;
                                   modules(::dup(descriptor), path, 0);
                               });
        return !m_Budget.interrupted();
    }

private:
    // The packages of the open node_modules folder (closed here) at path.
    void modules(int descriptor, const std::string& path, unsigned depth) {
        struct stat own;
        if (::fstat(descriptor, &own) != 0 || !m_Visited.emplace(own.st_dev, own.st_ino).second) {
            ::close(descriptor);
            return;
        }
        std::vector<std::pair<std::string, unsigned char>> entries;
        if (!FileWalk::listFolder(descriptor, entries)) {
            m_Report({FileWalk::Problem::Unreadable, path, std::strerror(errno)});
            ::close(descriptor);
            return;
        }
        for (const auto& [name, type] : entries) {
            if (m_Budget.stop(path)) {
                break;
            }
            if (name[0] == '.' || (type != DT_DIR && type != DT_UNKNOWN)) {
                continue;
            }
            if (name[0] != '@') {
                package(descriptor, name, name, path + "/" + name, depth);
                continue;
            }
            const int scope = ::openat(descriptor, name.c_str(), FolderFlags);
            std::vector<std::pair<std::string, unsigned char>> scoped;
            if (scope < 0 || !FileWalk::listFolder(scope, scoped)) {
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
            if (scope >= 0) {
                ::close(scope);
            }
        }
        ::close(descriptor);
    }

    void package(int parent, const std::string& entry, const std::string& folderName,
                 const std::string& path, unsigned depth) {
        const int descriptor = ::openat(parent, entry.c_str(), FolderFlags);
        if (descriptor < 0) {
            if (errno != ENOTDIR && errno != ELOOP && errno != ENOENT) {
                m_Report({FileWalk::Problem::Unreadable, path, std::strerror(errno)});
            }
            return;
        }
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
        const int file =
            ::openat(descriptor, "package.json", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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
        if (found.name.empty()) {
            found.name = folderName;
        }
        m_Packages.push_back(std::move(found));
        const int nested = ::openat(descriptor, "node_modules", FolderFlags);
        ::close(descriptor);
        if (nested < 0) {
            return;
        }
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
    std::set<std::pair<dev_t, ino_t>> m_Visited;
    std::string m_Folder;
};

}  // namespace

bool parsePackageJson(const std::string& text, Package& package, std::string& o_Why) {
    rapidjson::Document document;
    document.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    if (document.HasParseError()) {
        o_Why = std::string("not JSON: ") + rapidjson::GetParseError_En(document.GetParseError());
        return false;
    }
    if (!document.IsObject()) {
        o_Why = "not a JSON object";
        return false;
    }
    package.name = stringMember(document, "name");
    package.version = stringMember(document, "version");
    package.license = licenseOf(document);
    package.description = stringMember(document, "description");
    package.homepage = stringMember(document, "homepage");
    const auto dependencies = document.FindMember("dependencies");
    if (dependencies != document.MemberEnd() && dependencies->value.IsObject()) {
        for (const auto& member : dependencies->value.GetObject()) {
            package.dependencies.emplace_back(member.name.GetString(),
                                              member.name.GetStringLength());
        }
    }
    return true;
}

bool readPackages(const FileWalk::Settings& settings, std::vector<Package>& o_Packages,
                  const std::function<void(const FileWalk::Problem&)>& report,
                  const std::function<bool()>& interrupted) {
    return Reader(settings, report, interrupted, o_Packages).run();
}

}  // namespace Npm
