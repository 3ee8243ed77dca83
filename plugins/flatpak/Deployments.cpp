/*
 * Walks an installation's app and runtime folders down to each branch and turns the branch's
 * "active" link into one Deployment row. readInstallation drives the walk and passes each
 * architecture folder to readBranches, which has readRef append a row and then keptWithinBound
 * check the running total. A row starts from the folder names alone; parseDeployData and
 * metadataRuntime add what the deployed commit's files say, so a ref with damaged files is still
 * listed. The pair named kept is carried through the whole walk of one installation, and getField
 * later serves the finished rows by field name.
 */
#include "Deployments.h"
#include "FileText.h"

#include <glib.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace Flatpak {

namespace {

// Deploy data and metadata are a few kilobytes; anything far larger is no such file.
constexpr std::size_t MaxFileSize = 1 << 20;

// The serialized type of a deploy file: origin, commit, subpaths, installed size (big-endian),
// then a dictionary of further values.
const char DeployDataType[] = "(ssasta{sv})";

// The folders in a folder (no links: "current" of an application is one), sorted; false
// when it cannot be read.
bool listFolders(const RootDir& installation, const std::string& path,
                 std::vector<std::string>& o_Names) {
    // Cleared before the folder is opened, so the vectors the caller reuses hold nothing of an
    // earlier folder when this one fails to open.
    o_Names.clear();
    DIR* dir = installation.openDirectory(path);
    if (dir == nullptr) {
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        // The entry is examined relative to the open folder and without following links, so a link
        // to a folder does not count as a folder. An entry that cannot be examined, such as one
        // removed meanwhile, is left out silently.
        struct stat status {};
        if (::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(status.st_mode)) {
            o_Names.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    // readdir promises no order; sorting each level by bytes is what puts the rows in ref order
    // and makes two scans of the same tree agree.
    std::sort(o_Names.begin(), o_Names.end());
    return true;
}

// False also when the path cannot be examined, so an active link to nothing and one to a plain
// file both end in the "is missing" warning of readRef.
bool isFolder(const RootDir& installation, const std::string& path) {
    struct stat status {};
    return installation.stat(path, status) && S_ISDIR(status.st_mode);
}

// Gives up one reference to a GVariant. unique_ptr skips the call for a null pointer, so the empty
// result of a failed lookup can be held as a Variant too.
struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// The child at index must be a string, as 0 and 1 are in DeployDataType. The text belongs to the
// child, so it is copied out before child gives up its reference on return.
std::string stringChild(GVariant* tuple, gsize index) {
    const Variant child(g_variant_get_child_value(tuple, index));
    gsize length = 0;
    const gchar* text = g_variant_get_string(child.get(), &length);
    return std::string(text, length);
}

// The lookup yields null both for a missing key and for a value that is no string; either way the
// result is empty, which getField reports as a field the deployment lacks.
std::string lookupString(GVariant* dictionary, const char* key) {
    const Variant value(g_variant_lookup_value(dictionary, key, G_VARIANT_TYPE_STRING));
    if (!value) {
        return {};
    }
    gsize length = 0;
    const gchar* text = g_variant_get_string(value.get(), &length);
    return std::string(text, length);
}

// The bytes of the values that a deployment keeps.
std::size_t keptBytes(const Deployment& d) {
    // Counts the lengths of the strings, not their allocated memory. A string member added to
    // Deployment has to be added here as well, or its bytes escape the bound.
    std::size_t bytes = 0;
    for (const std::string* value :
         {&d.code, &d.kind, &d.id, &d.arch, &d.branch, &d.installation, &d.user, &d.path, &d.origin,
          &d.commit, &d.installedSize, &d.name, &d.summary, &d.version, &d.license, &d.runtime}) {
        bytes += value->size();
    }
    return bytes;
}

// One ref folder <kind>/<id>/<arch>/<branch>: its active deployment, if any.
void readRef(const RootDir& installation, const std::string& refFolder, Deployment deployment,
             std::vector<Deployment>& o_Deployments, const Warn& warn) {
    const std::string activeLink = refFolder + "/active";
    std::string commitName;
    if (!installation.readLink(activeLink, commitName)) {
        return;  // not deployed (an interrupted install, a leftover of a removal)
    }
    // The commit name must be one plain path component, because it is appended to the ref folder
    // below. A link to "../other/abc" would otherwise lead to another ref's files, and "." would
    // take the ref folder itself for a deployment.
    if (commitName.empty() || commitName == "." || commitName == ".." ||
        commitName.find('/') != std::string::npos) {
        warn("the link " + installation.show(activeLink) +
             " does not name a deployment of its ref: \"" + commitName + "\"");
        return;
    }
    const std::string commitFolder = refFolder + "/" + commitName;
    deployment.path = installation.show(commitFolder);
    if (!isFolder(installation, commitFolder)) {
        warn("the active deployment " + deployment.path + " is missing");
        return;
    }
    std::string content;
    int error = 0;
    const std::string deployFile = deployment.path + "/deploy";
    // Neither an unreadable nor a damaged deploy file ends the reading: the row keeps its ref,
    // path and labels, and the two fallbacks below fill in what they can.
    if (FileText::readFile(installation, commitFolder + "/deploy", content, error, MaxFileSize) !=
        FileText::Read::Done) {
        warn("unable to read " + deployFile + ": " + FileText::reason(error, MaxFileSize));
    } else if (!parseDeployData(content, deployment)) {
        warn("the deploy data " + deployFile +
             " is damaged: its origin, size and AppStream "
             "values are left out");
    }
    // Without usable deploy data the name of the deployed folder stands in for the commit.
    if (deployment.commit.empty()) {
        deployment.commit = commitName;
    }
    // The second file is opened only when the deploy data gave no runtime. A failure here raises
    // no warning; the runtime just stays absent.
    if (deployment.runtime.empty()) {
        if (FileText::readFile(installation, commitFolder + "/metadata", content, error,
                               MaxFileSize) == FileText::Read::Done) {
            deployment.runtime = metadataRuntime(content);
        }
    }
    o_Deployments.push_back(std::move(deployment));
}

// Whether the deployments of a user's installation read since the last call, counted into
// kept, stay within the bound; the first that passes it and those after are dropped, with a
// warning.
bool keptWithinBound(const RootDir& folder, std::vector<Deployment>& o_Deployments,
                     std::pair<std::size_t, std::size_t>& kept, const Warn& warn) {
    // bytes is the running sum and counted the index of the first row not yet summed, so each row
    // is added once however often this is called. When readRef appended nothing, the loop does not
    // run and the answer is true.
    auto& [bytes, counted] = kept;
    for (; counted < o_Deployments.size(); ++counted) {
        const Deployment& deployment = o_Deployments[counted];
        // Rows of the system installation are passed over without being summed, so the bound never
        // stops them.
        if (deployment.user.empty()) {
            continue;
        }
        bytes += keptBytes(deployment);
        // A total of exactly 4194304 bytes (4 << 20) is still kept; one byte more drops the row
        // that brought it. The shift back by 20 prints that bound as 4.
        if (bytes > MaxUserInstallationBytes) {
            warn("the Flatpak installation " + folder.prefix() + " of the user " + deployment.user +
                 " holds more than " + std::to_string(MaxUserInstallationBytes >> 20) +
                 " MiB of deployment values: its refs from " + deployment.kind + "/" +
                 deployment.id + "/" + deployment.arch + "/" + deployment.branch +
                 " on are left out");
            // Erased only after the warning is built, since deployment refers to the first row
            // that goes.
            o_Deployments.erase(o_Deployments.begin() + static_cast<std::ptrdiff_t>(counted),
                                o_Deployments.end());
            return false;
        }
    }
    return true;
}

// The active deployments of the branches of one <kind>/<id>/<arch> folder, each like base but
// for its branch; false once a user's installation passes its bound.
bool readBranches(const RootDir& folder, const std::string& archFolder, const Deployment& base,
                  const std::vector<std::string>& branches,
                  std::pair<std::size_t, std::size_t>& kept, std::vector<Deployment>& o_Deployments,
                  const Warn& warn) {
    // The prefix keeps the same ref apart in different installations: for a user "ada" the code is
    // "~ada/app/org.example.App/x86_64/stable", for the system the same without "~ada/".
    const std::string codePrefix = base.user.empty() ? std::string() : "~" + base.user + "/";
    for (const std::string& branch : branches) {
        Deployment deployment = base;
        deployment.branch = branch;
        deployment.code = codePrefix + base.kind + "/" + base.id + "/" + base.arch + "/" + branch;
        readRef(folder, archFolder + "/" + branch, std::move(deployment), o_Deployments, warn);
        // Checked after every branch, not at the end, so the rows held can exceed the bound by no
        // more than one deployment.
        if (!keptWithinBound(folder, o_Deployments, kept, warn)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool parseDeployData(std::string_view bytes, Deployment& o_Deployment) {
    if (bytes.empty()) {
        return false;
    }
    // GLib copies the bytes and checks every offset against them while reading; data that is
    // not in normal form (the form flatpak writes) is refused as damaged.
    GBytes* data = g_bytes_new(bytes.data(), bytes.size());
    // A new GVariant starts with a floating reference; sinking it makes the reference one that
    // Variant can own. The variant holds its own reference to data, which is why data can be
    // released right after.
    const Variant deploy(
        g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(DeployDataType), data, FALSE)));
    g_bytes_unref(data);
    // Tested before the first assignment, so a refused file leaves the deployment as it was and
    // readRef can fall back to the folder's name for the commit.
    if (!g_variant_is_normal_form(deploy.get())) {
        return false;
    }
    o_Deployment.origin = stringChild(deploy.get(), 0);
    o_Deployment.commit = stringChild(deploy.get(), 1);
    guint64 size = 0;
    g_variant_get_child(deploy.get(), 3, "t", &size);
    // The size is stored big-endian, so on a little-endian machine the eight bytes are swapped
    // before printing: stored 00 00 00 00 00 00 10 00 becomes "4096".
    o_Deployment.installedSize = std::to_string(GUINT64_FROM_BE(size));
    const Variant metadata(g_variant_get_child_value(deploy.get(), 4));
    o_Deployment.name = lookupString(metadata.get(), "appdata-name");
    o_Deployment.summary = lookupString(metadata.get(), "appdata-summary");
    o_Deployment.version = lookupString(metadata.get(), "appdata-version");
    o_Deployment.license = lookupString(metadata.get(), "appdata-license");
    o_Deployment.runtime = lookupString(metadata.get(), "runtime");
    o_Deployment.hasDeployData = true;
    return true;
}

std::string metadataRuntime(std::string_view bytes) {
    GKeyFile* keyFile = g_key_file_new();
    std::string runtime;
    // The null error arguments mean that a parse failure, a missing group and a missing key all
    // end in the same empty result. The string GLib returns is the caller's, hence the g_free
    // after the copy.
    if (g_key_file_load_from_data(keyFile, bytes.data(), bytes.size(), G_KEY_FILE_NONE, nullptr)) {
        gchar* value = g_key_file_get_string(keyFile, "Application", "runtime", nullptr);
        if (value != nullptr) {
            runtime = value;
            g_free(value);
        }
    }
    g_key_file_free(keyFile);
    return runtime;
}

bool readInstallation(const RootDir& folder, const std::string& installation,
                      const std::string& user, std::vector<Deployment>& o_Deployments,
                      const Warn& warn, const std::function<bool()>& interrupted) {
    if (folder.error() != 0) {
        return false;
    }
    // Bytes of the values kept, and how many deployments are counted into them, from the
    // first deployment of this installation.
    std::pair<std::size_t, std::size_t> kept{0, o_Deployments.size()};
    std::vector<std::string> ids, arches, branches;
    for (const char* kind : {"app", "runtime"}) {
        const std::string kindFolder = std::string("/") + kind;
        if (!listFolders(folder, kindFolder, ids)) {
            // Relies on errno as openDirectory left it; listFolders returns at once on that
            // failure. A missing kind folder is normal, for instance where only runtimes are
            // installed, and gets no warning.
            if (errno != ENOENT) {
                warn("unable to read " + folder.show(kindFolder) + ": " + std::strerror(errno));
            }
            continue;
        }
        for (const std::string& id : ids) {
            // Asked once per id. The rows read so far stay in o_Deployments and the result is
            // still true, so the caller has to ask interrupted() itself to tell a partial list
            // from a full one.
            if (interrupted()) {
                return true;
            }
            if (!listFolders(folder, kindFolder + "/" + id, arches)) {
                continue;
            }
            for (const std::string& arch : arches) {
                const std::string archFolder = kindFolder + "/" + id + "/" + arch;
                if (!listFolders(folder, archFolder, branches)) {
                    continue;
                }
                Deployment base;
                base.kind = kind;
                base.id = id;
                base.arch = arch;
                base.installation = installation;
                base.user = user;
                // Passing the bound ends the whole installation, the runtimes included, not just
                // this folder. The result is true because false is kept for an installation folder
                // that could not be opened.
                if (!readBranches(folder, archFolder, base, branches, kept, o_Deployments, warn)) {
                    return true;
                }
            }
        }
    }
    return true;
}

bool getField(const Deployment& deployment, std::string_view field, std::string& o_Value) {
    const std::string* value = nullptr;
    // Declared outside the branches because value may point to it until the copy at the end.
    std::string ref;
    if (field == "id") {
        value = &deployment.id;
    } else if (field == "kind") {
        value = &deployment.kind;
    } else if (field == "arch") {
        value = &deployment.arch;
    } else if (field == "branch") {
        value = &deployment.branch;
    } else if (field == "ref") {
        ref =
            deployment.kind + "/" + deployment.id + "/" + deployment.arch + "/" + deployment.branch;
        value = &ref;
    } else if (field == "origin") {
        value = &deployment.origin;
    } else if (field == "commit") {
        value = &deployment.commit;
    } else if (field == "installed_size") {
        value = &deployment.installedSize;
    } else if (field == "name") {
        value = &deployment.name;
    } else if (field == "summary") {
        value = &deployment.summary;
    } else if (field == "version") {
        value = &deployment.version;
    } else if (field == "license") {
        value = &deployment.license;
    } else if (field == "runtime") {
        value = &deployment.runtime;
    } else if (field == "installation") {
        value = &deployment.installation;
    } else if (field == "user") {
        value = &deployment.user;
    } else if (field == "path") {
        value = &deployment.path;
    }
    // An empty value counts as absent, and o_Value is left untouched in that case as for an
    // unknown field.
    if (value == nullptr || value->empty()) {
        return false;
    }
    o_Value = *value;
    return true;
}

}  // namespace Flatpak
