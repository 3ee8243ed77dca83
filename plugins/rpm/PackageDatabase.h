// The installed packages of an rpm database, read through rpm's own library: the same code
// that `rpm -qa` runs opens the database, checks each header's digests and
// signatures as this machine's rpm configuration asks for a query, and formats the values.
//
// Loading opens the database read-only, reads every package header once and closes the
// database again, so a long scan holds nothing open that a running rpm or dnf would wait for.
// Of each header it keeps the values of the shipped RpmSoftware table's tags and nevra,
// formatted, in one buffer (purl is made of them), and lets the header go, as `rpm -qa` does (or,
// when asked to, keeps the whole header instead). The first field asked for that needs more
// (another tag, a format, a graph field) reads the database once more and keeps the whole headers
// from then on; when the headers read then are not those read first (other record numbers, or other
// values of the kept fields), the database changed meanwhile and such fields have no value, so that
// every value comes from one consistent reading. A database that rpm reports an error for while it
// is read (a damaged file, a damaged header) fails whole: no package of a half-read database is
// offered.
//
// The database is <root><dbpath>, as rpm's --root and --dbpath give it; an empty dbpath is
// rpm's own default (%{_dbpath} of the host's rpm configuration). When neither that directory,
// nor any other that the macro files name, nor a shipped location holds a database, found by
// reading the macro files as text (MacroFiles.h), the database is Missing without rpm's
// configuration being read at all; so is a given dbpath without one. The directory is found
// inside the root as a chroot would see it (links in the tree never lead out of it), and rpm
// reads that directory through its descriptor. A directory that others than its owner may
// write, whose owner is neither root nor the caller, or that holds a link, is refused: its
// files could be swapped while rpm reads them (a FIFO would block the scan) or name files
// outside the root. A run as root takes no rpm setting from the caller's environment: HOME is
// root's (no user's ~/.rpmmacros), PATH the system's, RPM_CONFIGDIR unset. No database is created:
// rpm would make the directory and an empty database when they are missing, so their absence is
// found out first and reported as Missing (beside an existing database, SQLite may add its
// shared-memory file, as it does for rpm -qa). Paths that contain '%' are refused, because rpm
// expands macros in the paths it is given (and %(...) runs a command). No file of the root is
// read as rpm configuration; the root's os-release is read for package URLs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// rpm's Header, without its headers.
struct headerToken_s;

namespace Rpm {

class PackageDatabase {
public:
    // True once the caller wants loading to stop.
    using InterruptQuery = std::function<bool()>;

    enum class LoadResult { Loaded, Missing, Failed, Interrupted };
    // What each package keeps once it is read: the kept values, or its whole header (for
    // the fields beyond them, without a second reading).
    enum class Keeping { Values, Headers };

    PackageDatabase();
    ~PackageDatabase();
    PackageDatabase(const PackageDatabase&) = delete;
    PackageDatabase& operator=(const PackageDatabase&) = delete;

    // Reads the database <root><dbpath>. Missing and Failed give the reason in o_Error;
    // o_Location gets the database directory (also when it could not be named: then the
    // configured values).
    LoadResult load(const std::string& root, const std::string& dbpath,
                    const InterruptQuery& interrupted, std::string& o_Location,
                    std::string& o_Error, Keeping keeping = Keeping::Values);
    // What rpm warned about while the database was read (an unexpected database format, ...).
    const std::vector<std::string>& warnings() const { return m_Warnings; }

    // Packages in the order rpm lists them.
    std::size_t packageCount() const { return m_Records.size(); }
    // The package's record number in the database: unique, and stable while it is installed.
    unsigned int recordNumber(std::size_t package) const { return m_Records[package]; }
    // The package of a record number, or npos. The hint is tried first.
    std::size_t find(unsigned int recordNumber, std::size_t hint) const;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // A field name resolved once, for asking many packages.
    class Field {
    public:
        // A tag name (as rpm takes it: without regard to case, RPMTAG_ in front allowed),
        // optionally with ':' and a format name (INSTALLTIME:date), or one of the virtual
        // fields "nevra", "purl", "graph:requires" and "graph:unsatisfied".
        explicit Field(std::string_view name);
        // False for a name rpm does not know; error() says why.
        bool isValid() const { return m_Kind != Kind::Invalid; }
        const std::string& error() const { return m_Error; }

    private:
        friend class PackageDatabase;
        enum class Kind { Tag, Formatted, Nevra, Purl, Requires, Unsatisfied, Invalid };
        Kind m_Kind = Kind::Invalid;
        // rpm's rpmTagVal of a Tag.
        int m_Tag = 0;
        // The field's place among the kept values, or -1.
        int m_Slot = -1;
        // "%{<name>}" of a Formatted field.
        std::string m_Format;
        std::string m_Error;
    };

    // Sets o_Value to a valid field of a package as UTF-8: a tag as `rpm -q --queryformat
    // '%{<field>}'` prints it ("(none)" for an absent tag), "nevra" as `rpm -qa` names the
    // package, "purl" its package URL. "graph:requires" gives the nevras of the packages that
    // meet its Requires, separated by ", ", each once; a requirement is met by the package
    // itself (then left out) or by the first package in rpm's order that holds the path or
    // whose Provides match it as rpm matches them; rpmlib(...) requirements are rpm's own and
    // skipped. "graph:unsatisfied" gives the requirements nothing meets, as rpm prints them
    // ("name >= version"). False when rpm cannot format the value.
    bool getField(std::size_t package, const Field& field, std::string& o_Value) const;
    // The same without a copy where the value is kept: o_Value is the kept text, or o_Buffer
    // that holds it otherwise; valid until the next call.
    bool fieldText(std::size_t package, const Field& field, std::string& o_Buffer,
                   std::string_view& o_Value) const;
    // Makes the field's values available: for a field the packages do not keep, the database
    // is read again (once). False, with the reason, when that reading failed or found another
    // database; the field then has no values.
    bool prepare(const Field& field, std::string& o_Error) const;

private:
    struct Provides;
    using EachHeader = std::function<void(headerToken_s* header, unsigned int record)>;
    void release();
    void releaseHeaders() const;
    // Reads every header of the database, handing each to each.
    LoadResult read(const EachHeader& each, std::string& o_Location, std::string& o_Error,
                    std::vector<std::string>& o_Warnings) const;
    // Appends the kept values of the header to o_Values, their ends to o_Ends.
    void keep(headerToken_s* header, std::string& o_Values,
              std::vector<std::uint32_t>& o_Ends) const;
    static void endValue(bool formatted, std::uint32_t shape, std::string& o_Values,
                         std::vector<std::uint32_t>& o_Ends);
    // True when the field is answered from the kept values.
    bool keeps(const Field& field) const;
    // The kept value in the slot, its end (with FailedValue and its shape) in o_End.
    std::string_view keptValue(std::size_t package, int slot, std::uint32_t& o_End) const;
    // The purl made of the kept values, as appendPurl makes it of the header.
    bool appendKeptPurl(std::size_t package, std::string& o_Purl) const;
    void readWhole() const;
    bool headerValue(std::size_t package, const Field& field, std::string& o_Value) const;
    const Provides& provides() const;
    void resolveRequires(std::size_t package) const;
    // False for a header without a name.
    bool appendPurl(headerToken_s* header, std::string& o_Purl) const;
    // The epoch is null for a package without one.
    bool appendPurl(std::string_view name, std::string_view version, std::string_view release,
                    std::string_view arch, const std::string* epoch, std::string& o_Purl) const;

    std::string m_Root;
    std::string m_Dbpath;
    InterruptQuery m_Interrupted;
    // Read again for the fields that need them; empty until then.
    mutable std::vector<headerToken_s*> m_Headers;
    // Why they could not be read again.
    mutable std::string m_WholeError;
    std::vector<unsigned int> m_Records;
    // The kept values of every package, one after the other; the end of each (with the
    // tag's shape, and FailedValue set for a value rpm could not format), package by package.
    std::string m_Values;
    std::vector<std::uint32_t> m_Ends;
    std::unordered_map<unsigned int, std::size_t> m_Packages;
    std::vector<std::string> m_Warnings;
    // ID and VERSION_ID of the root's os-release.
    std::string m_OsId;
    std::string m_OsVersionId;
    // Built at the first graph field asked; the last package's answer kept for the other.
    mutable std::unique_ptr<Provides> m_Provides;
    mutable std::size_t m_Resolved = npos;
    mutable std::string m_Requires;
    mutable std::string m_Unsatisfied;
};

}  // namespace Rpm
