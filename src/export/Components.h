// How a package row of a report becomes a component of a BOM, whatever the BOM's format: the
// rows of every table with a Purl column are packages.
#pragma once

#include "Exporters.h"
#include "Report.h"

#include <string>
#include <string_view>
#include <vector>

namespace Export {

// The column's value, empty when the row has no such column.
std::string_view valueOf(const Row& row, std::string_view column);

// The row's Sha256 column (the package file's, from apt's lists; a Java archive's own) when it
// is a SHA-256 in lower-case hex; empty otherwise.
std::string_view sha256Of(const Row& row);
// The same of its Sha1 column (a Java archive's, as Maven Central indexes it).
std::string_view sha1Of(const Row& row);

// The row's identity among its table's rows, by which other rows' Depends name it: its Nevra
// column (rpm's, whose names repeat across versions and architectures), else its first key
// column, else its Name.
std::string_view keyOf(const Row& row);

// The package name without the ":<architecture>" that multi-arch names carry; a Go binary's
// row that names no package (its build information records none) the binary's file name.
std::string_view componentName(const Row& row);

// The version as the package manager prints it: a row with a Release column (rpm's) is
// [epoch:]version-release, built in scratch; a Go main module without a version "(devel)", as
// Go names the version of a main module built from a source tree; any other row its Version.
std::string_view componentVersion(const Row& row, std::string& scratch);

// Who supplies a package: the Maintainer (dpkg's "Name <address>", or a Python distribution's
// Maintainer with the first address of its MaintainerEmail), else rpm's Vendor, else the first
// of a gem's Authors, else a Supplier column ("Name <address>": npm's), else for a Go module
// (a row with GoVersion) who publishes its path: the host and, below a host, the owner
// ("host.example/owner" of host.example/owner/repo/cmd/tool, "host.example" of
// host.example/mod; the Go build information names no supplier, and the path is where its
// originator publishes it), "The Go Authors" for Go's own cmd/... and std, none for a path
// without a host; else a Python distribution's Author with the first address of AuthorEmail.
// A missing name is the address's own name or the address. Both empty when the row names
// none.
struct Contact {
    std::string_view name;
    std::string_view email;
};
Contact supplierOf(const Row& row);

// A copy of a row, for the rows that are written after the packages.
struct SavedRow {
    std::vector<Column> columns;
    std::string_view value(std::string_view name) const;
};

// What the BOM formats share: package rows are written as they come; the rows the rest of the
// document comes from are kept for its end: the machine's (the first System row) and the
// scan's (the first Scan row, which the system plug-in's scan fields fill).
class BomExport : public Exporter {
public:
    // A Scan row whose Started is not a UTC time as RFC 3339 writes it is refused.
    bool row(const Row& row, std::string& why) final;

protected:
    BomExport(Output& output, const BomInfo& info) : m_Stream(output), m_Info(info) {}
    virtual void writePackage(const Row& row) = 0;
    // The ravlon that made the report and when its scan started, from the Scan row; without
    // one, this exporter's version and the export's time.
    std::string_view toolVersion() const;
    std::string_view timestamp() const;
    // How a format names the row's digests: the array's key, the keys of each digest's
    // algorithm and hex value, and the names of SHA-1 and SHA-256.
    struct DigestNames {
        const char* array;
        const char* algorithm;
        const char* value;
        const char* sha1;
        const char* sha256;
    };
    // The row's SHA-1 and SHA-256 that it has, as an array of objects; nothing without either.
    void writeDigests(const Row& row, const DigestNames& names);

    JsonStream m_Stream;
    const BomInfo m_Info;
    bool m_HaveMachine = false;
    SavedRow m_Machine;

private:
    bool m_HaveScan = false;
    SavedRow m_Scan;
};

// The source package a binary package row was built from.
struct SourcePackage {
    std::string name;
    std::string version;
    std::string purl;
};

// A dpkg row (a pkg:deb purl) names its source in Source and SourceVersion, an rpm row (a
// pkg:rpm purl) in SourceRpm (<name>-<version>-<release>.src.rpm). The source's purl is the
// binary's with the source's name and version and the architecture "source" (deb) or "src"
// (rpm, whose source file names no epoch: none is written). False for any other row, and for
// one whose source is not named or makes no purl.
bool sourceOf(const Row& row, SourcePackage& o_Source);

}  // namespace Export
