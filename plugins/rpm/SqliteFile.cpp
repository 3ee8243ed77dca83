#include "SqliteFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace Rpm {

namespace {

constexpr std::size_t HeaderBytes = 100;
constexpr unsigned char TableInterior = 0x05;
constexpr unsigned char TableLeaf = 0x0d;

struct Database {
    std::string_view bytes;
    std::uint32_t pageSize = 0;
    std::uint32_t usable = 0;
    std::uint32_t pages = 0;
    // Pages the schema walk may still visit: a tree whose pages lead back to each other ends.
    mutable std::uint32_t visits = 0;
};

std::uint64_t bigEndian(std::string_view bytes, std::size_t at, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t each = 0; each < count; ++each) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + each]);
    }
    return value;
}

bool varint(std::string_view bytes, std::size_t& at, std::uint64_t& o_Value) {
    o_Value = 0;
    for (int each = 0; each < 9; ++each) {
        if (at >= bytes.size()) {
            return false;
        }
        const auto byte = static_cast<unsigned char>(bytes[at++]);
        if (each == 8) {
            o_Value = (o_Value << 8) | byte;
            return true;
        }
        o_Value = (o_Value << 7) | (byte & 0x7fU);
        if ((byte & 0x80U) == 0) {
            return true;
        }
    }
    return false;
}

// The bytes of a value of a serial type; false for the types no schema row has.
bool valueBytes(std::uint64_t type, std::uint64_t& o_Bytes) {
    static const std::uint64_t Integers[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
    if (type < 10) {
        o_Bytes = Integers[type];
        return true;
    }
    if (type >= 12) {
        o_Bytes = (type - 12) / 2;
        return true;
    }
    return false;
}

bool isText(std::uint64_t type) {
    return type >= 13 && type % 2 == 1;
}

// The root page of the table Packages from a schema row (type, name, tbl_name, rootpage, sql)
// that lies on its page, or 0 for another row; false when the row cannot be read.
bool schemaRow(const Database& database, std::string_view page, std::size_t at,
               std::uint32_t& o_Root) {
    std::uint64_t payload = 0;
    std::uint64_t row = 0;
    if (!varint(page, at, payload) || !varint(page, at, row)) {
        return false;
    }
    // The part of the row on its page; the rest, if any, is on overflow pages, not followed.
    const std::uint64_t usable = database.usable;
    std::uint64_t local = payload;
    if (payload > usable - 35) {
        const std::uint64_t least = (usable - 12) * 32 / 255 - 23;
        const std::uint64_t most = least + (payload - least) % (usable - 4);
        local = most <= usable - 35 ? most : least;
    }
    if (at + local > page.size()) {
        return false;
    }
    const std::string_view record = page.substr(at, local);
    std::size_t next = 0;
    std::uint64_t headerSize = 0;
    if (!varint(record, next, headerSize) || headerSize > record.size()) {
        return false;
    }
    std::uint64_t types[4] = {};
    std::uint64_t starts[4] = {};
    std::uint64_t start = headerSize;
    for (int column = 0; column < 4; ++column) {
        std::uint64_t bytes = 0;
        if (next >= headerSize || !varint(record, next, types[column]) ||
            !valueBytes(types[column], bytes)) {
            return false;
        }
        starts[column] = start;
        start += bytes;
    }
    std::uint64_t rootBytes = 0;
    valueBytes(types[3], rootBytes);
    if (start > record.size()) {
        return false;
    }
    const auto text = [&](int column) {
        std::uint64_t bytes = 0;
        valueBytes(types[column], bytes);
        return record.substr(starts[column], bytes);
    };
    if (!isText(types[0]) || text(0) != "table" || !isText(types[1]) || text(1) != "Packages") {
        return true;
    }
    if (types[3] < 1 || types[3] > 6) {
        return false;
    }
    const std::uint64_t root = bigEndian(record, starts[3], rootBytes);
    // A negative or too large number: no page of the file.
    if (root == 0 || root > database.pages) {
        return false;
    }
    o_Root = static_cast<std::uint32_t>(root);
    return true;
}

std::string_view page(const Database& database, std::uint32_t number) {
    if (number == 0 || number > database.pages) {
        return {};
    }
    return database.bytes.substr(static_cast<std::size_t>(number - 1) * database.pageSize,
                                 database.usable);
}

// The b-tree page's type and cell count, with where its cell pointers start; false when the
// page is no table page.
bool tablePage(const Database& database, std::uint32_t number, unsigned char& o_Type,
               std::size_t& o_Cells, std::size_t& o_Pointers) {
    const std::string_view bytes = page(database, number);
    const std::size_t at = number == 1 ? HeaderBytes : 0;
    if (bytes.size() < at + 12) {
        return false;
    }
    o_Type = static_cast<unsigned char>(bytes[at]);
    if (o_Type != TableInterior && o_Type != TableLeaf) {
        return false;
    }
    o_Cells = bigEndian(bytes, at + 3, 2);
    o_Pointers = at + (o_Type == TableInterior ? 12 : 8);
    return o_Pointers + 2 * o_Cells <= bytes.size();
}

// Looks through the schema's tree from page number for the table Packages.
bool findPackages(const Database& database, std::uint32_t number, std::uint32_t& o_Root) {
    if (database.visits == 0) {
        return false;
    }
    --database.visits;
    unsigned char type = 0;
    std::size_t cells = 0;
    std::size_t pointers = 0;
    if (!tablePage(database, number, type, cells, pointers)) {
        return false;
    }
    const std::string_view bytes = page(database, number);
    for (std::size_t cell = 0; cell < cells && o_Root == 0; ++cell) {
        const std::size_t at = bigEndian(bytes, pointers + 2 * cell, 2);
        if (type == TableInterior) {
            if (at + 4 > bytes.size() ||
                !findPackages(database, static_cast<std::uint32_t>(bigEndian(bytes, at, 4)),
                              o_Root)) {
                return false;
            }
        } else if (at >= bytes.size() || !schemaRow(database, bytes, at, o_Root)) {
            return false;
        }
    }
    if (type == TableInterior && o_Root == 0) {
        const std::size_t at = number == 1 ? HeaderBytes : 0;
        return findPackages(database, static_cast<std::uint32_t>(bigEndian(bytes, at + 8, 4)),
                            o_Root);
    }
    return true;
}

// Present (or not a plain absence): then only rpm can tell.
bool present(const RootDir& directory, const char* name, struct stat& o_Status) {
    return directory.stat(name, o_Status, false) || errno != ENOENT;
}

// The write-ahead log is absent or holds nothing.
bool noLog(const RootDir& database) {
    struct stat status;
    return !present(database, "rpmdb.sqlite-wal", status) ||
           (database.stat("rpmdb.sqlite-wal", status, false) && S_ISREG(status.st_mode) &&
            status.st_size == 0);
}

}  // namespace

bool sqlitePackagesEmpty(std::string_view file) {
    if (file.size() < HeaderBytes ||
        file.compare(0, 16, std::string_view("SQLite format 3\0", 16)) != 0) {
        return false;
    }
    Database database;
    database.bytes = file;
    const std::uint64_t pageSize = bigEndian(file, 16, 2);
    database.pageSize = pageSize == 1 ? 65536 : static_cast<std::uint32_t>(pageSize);
    const auto reserved = static_cast<unsigned char>(file[20]);
    const std::uint64_t readVersion = bigEndian(file, 19, 1);
    const std::uint64_t encoding = bigEndian(file, 56, 4);
    if (database.pageSize < 512 || (database.pageSize & (database.pageSize - 1)) != 0 ||
        database.pageSize - reserved < 480 || readVersion < 1 || readVersion > 2 || encoding != 1 ||
        file.size() % database.pageSize != 0) {
        return false;
    }
    database.usable = database.pageSize - reserved;
    database.pages = static_cast<std::uint32_t>(file.size() / database.pageSize);
    // The count in the header, when valid (written by the version of the last change), is the
    // file's.
    if (bigEndian(file, 92, 4) == bigEndian(file, 24, 4) &&
        bigEndian(file, 28, 4) != database.pages) {
        return false;
    }
    database.visits = database.pages;
    std::uint32_t root = 0;
    unsigned char type = 0;
    std::size_t cells = 0;
    std::size_t pointers = 0;
    return findPackages(database, 1, root) && root != 0 &&
           tablePage(database, root, type, cells, pointers) && type == TableLeaf && cells == 0;
}

bool sqliteHoldsNoPackage(const RootDir& database) {
    struct stat status;
    for (const char* other : {"Packages.db", "Packages", "rpmdb.sqlite-journal"}) {
        if (present(database, other, status)) {
            return false;
        }
    }
    if (!noLog(database)) {
        return false;
    }
    const int descriptor = database.open("rpmdb.sqlite", O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (descriptor < 0) {
        return false;
    }
    struct stat before;
    struct stat after;
    std::string bytes;
    bool read = ::fstat(descriptor, &before) == 0 && S_ISREG(before.st_mode) &&
                static_cast<std::uint64_t>(before.st_size) <= MaxSqliteBytes;
    if (read) {
        bytes.resize(static_cast<std::size_t>(before.st_size));
        std::size_t done = 0;
        while (read && done < bytes.size()) {
            const ssize_t got =
                ::pread(descriptor, &bytes[done], bytes.size() - done, static_cast<off_t>(done));
            read = got > 0 || (got < 0 && errno == EINTR);
            done += got > 0 ? static_cast<std::size_t>(got) : 0;
        }
        // Written meanwhile: only rpm, with sqlite's locks, reads it soundly then.
        read = read && ::fstat(descriptor, &after) == 0 && after.st_size == before.st_size &&
               after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
               after.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
    }
    ::close(descriptor);
    return read && sqlitePackagesEmpty(bytes) && noLog(database);
}

}  // namespace Rpm
