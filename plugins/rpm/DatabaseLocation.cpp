#include "DatabaseLocation.h"

#include "MacroFiles.h"
#include "SqliteFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

namespace Rpm {

namespace {

// The file each of rpm's database formats keeps its packages in; one of them makes a database.
const char* const DatabaseFiles[] = {"rpmdb.sqlite", "Packages.db", "Packages"};

// Why the database directory may not be read, or "": when others than its owner may write it,
// or its owner is neither root nor the caller, they could swap its files while rpm reads them
// (a FIFO that never ends, another database); links in it could name files outside the root.
std::string untrusted(const RootDir& database, const struct stat& status) {
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "it is writable by group or others";
    }
    if (status.st_uid != 0 && status.st_uid != ::geteuid()) {
        return "it is owned by uid " + std::to_string(status.st_uid) +
               ", neither root nor the caller";
    }
    DIR* listing = database.openDirectory("/");
    if (listing == nullptr) {
        return std::string("it cannot be listed: ") + std::strerror(errno);
    }
    std::string reason;
    while (const dirent* entry = ::readdir(listing)) {
        struct stat file;
        if (::fstatat(database.descriptor(), entry->d_name, &file, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(file.st_mode)) {
            reason = std::string("it holds the link ") + entry->d_name;
            break;
        }
    }
    ::closedir(listing);
    return reason;
}

}  // namespace

std::string joinedLocation(const std::string& root, const std::string& dbpath) {
    std::string location = root;
    while (!location.empty() && location.back() == '/') {
        location.pop_back();
    }
    location += dbpath;
    while (location.size() > 1 && location.back() == '/') {
        location.pop_back();
    }
    return location;
}

PackageDatabase::LoadResult probe(const RootDir& image, const std::string& dbpath,
                                  const RootDir& database, std::string& o_Error) {
    struct stat status;
    if (database.error() != 0) {
        const int error = database.error();
        // ENOTDIR: a file on the way means no directory; a file at the end is no directory.
        if (error == ENOENT || (error == ENOTDIR && !image.stat(dbpath, status))) {
            o_Error = "there is no rpm database: the directory does not exist";
            return PackageDatabase::LoadResult::Missing;
        }
        o_Error = error == ENOTDIR
                      ? std::string("it is not a directory")
                      : std::string("the directory cannot be read: ") + std::strerror(error);
        return PackageDatabase::LoadResult::Failed;
    }
    struct stat directoryStatus;
    if (::fstat(database.descriptor(), &directoryStatus) != 0) {
        o_Error = std::string("the directory cannot be read: ") + std::strerror(errno);
        return PackageDatabase::LoadResult::Failed;
    }
    for (const char* name : DatabaseFiles) {
        const std::string file = database.show(name);
        if (!database.stat(name, status, false)) {
            if (errno == ENOENT) {
                continue;
            }
            o_Error = file + " cannot be read: " + std::strerror(errno);
            return PackageDatabase::LoadResult::Failed;
        }
        // A FIFO or a device would block or mislead the reader.
        if (!S_ISREG(status.st_mode)) {
            o_Error = file + " is not a regular file";
            return PackageDatabase::LoadResult::Failed;
        }
        const std::string reason = untrusted(database, directoryStatus);
        if (!reason.empty()) {
            o_Error = "the database directory is refused: " + reason;
            return PackageDatabase::LoadResult::Failed;
        }
        const int opened = database.open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
        if (opened < 0) {
            o_Error = file + " cannot be read: " + std::strerror(errno);
            return PackageDatabase::LoadResult::Failed;
        }
        ::close(opened);
        return PackageDatabase::LoadResult::Loaded;
    }
    o_Error = "there is no rpm database in the directory";
    return PackageDatabase::LoadResult::Missing;
}

namespace {

// Where rpm's packages keep their database, whatever the configuration says.
const char* const ShippedLocations[] = {"/var/lib/rpm", "/usr/lib/sysimage/rpm"};

// True when the configuration, read as text (MacroFiles.h), names directories none of which
// holds a database inside the image, and neither does a shipped location; then o_Location
// and o_Error tell of the directory the configuration names, as probe() would.
bool noDatabaseConfigured(const RootDir& image, const std::string& root,
                          ConfiguredDatabase configured, std::string& o_Location,
                          std::string& o_Error) {
    configured.named.insert(configured.named.end(), std::begin(ShippedLocations),
                            std::end(ShippedLocations));
    std::string error;
    for (const std::string& named : configured.named) {
        if (probe(image, named, RootDir(image, named), error) !=
            PackageDatabase::LoadResult::Missing) {
            return false;
        }
    }
    o_Location = joinedLocation(root, configured.location);
    probe(image, configured.location, RootDir(image, configured.location), o_Error);
    return true;
}

}  // namespace

std::string imageDbpath(const std::string& root, const std::string& dbpath,
                        const MacroSources& sources) {
    if (!dbpath.empty() || root.empty() || root[0] != '/' ||
        root.find_first_not_of('/') == std::string::npos) {
        return dbpath;
    }
    const ConfiguredDatabase configured = readConfiguredDatabase(sources);
    if (!configured.known) {
        return dbpath;
    }
    const RootDir image(root);
    std::string error;
    for (const std::string& named : configured.named) {
        if (probe(image, named, RootDir(image, named), error) !=
            PackageDatabase::LoadResult::Missing) {
            return dbpath;
        }
    }
    for (const char* shipped : ShippedLocations) {
        if (probe(image, shipped, RootDir(image, shipped), error) !=
            PackageDatabase::LoadResult::Missing) {
            return shipped;
        }
    }
    return dbpath;
}

namespace {

// knownWithoutRpm(), which tells Empty only when empty is asked.
Known tell(const std::string& root, const std::string& dbpath, bool empty, std::string& o_Location,
           std::string& o_Error) {
    if (root.empty() || root[0] != '/' || (!dbpath.empty() && dbpath[0] != '/') ||
        joinedLocation(root, dbpath).find('%') != std::string::npos) {
        return Known::Unknown;
    }
    const RootDir image(root);
    std::string location = joinedLocation(root, dbpath);
    std::string error;
    // The directory rpm opens: dbpath, else what %{_dbpath} expands to.
    std::string home = dbpath;
    bool missing = false;
    if (dbpath.empty()) {
        const ConfiguredDatabase configured =
            readConfiguredDatabase(MacroSources::fromEnvironment());
        if (!configured.known) {
            return Known::Unknown;
        }
        home = configured.location;
        missing = noDatabaseConfigured(image, root, configured, location, error);
    } else {
        missing = probe(image, dbpath, RootDir(image, dbpath), error) ==
                  PackageDatabase::LoadResult::Missing;
    }
    if (missing) {
        o_Location = std::move(location);
        o_Error = std::move(error);
        return Known::Missing;
    }
    const RootDir database(image, home);
    if (empty && probe(image, home, database, error) == PackageDatabase::LoadResult::Loaded &&
        sqliteHoldsNoPackage(database)) {
        o_Location = joinedLocation(root, home);
        return Known::Empty;
    }
    return Known::Unknown;
}

}  // namespace

bool knownMissing(const std::string& root, const std::string& dbpath, std::string& o_Location,
                  std::string& o_Error) {
    return tell(root, dbpath, false, o_Location, o_Error) == Known::Missing;
}

Known knownWithoutRpm(const std::string& root, const std::string& dbpath, std::string& o_Location,
                      std::string& o_Error) {
    return tell(root, dbpath, true, o_Location, o_Error);
}

}  // namespace Rpm
