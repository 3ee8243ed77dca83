// The "rpm" plug-in: the packages of an rpm database as product codes, and their fields.
//
//   plug-in properties: "root"    the tree whose database is read, as rpm's --root
//                                 (default: the run's root, ScanRoot.h)
//                       "dbpath"  the database directory inside root, as rpm's --dbpath
//                                 (default: rpm's own, %{_dbpath}; see imageDbpath)
//                       "keep"    what each package keeps once read: "values" (default), the
//                                 values of the shipped table's tags, or "headers", its whole
//                                 header, for configurations that ask for more
//                                 (PackageDatabase.h)
//   "rpm.packages"      list expression: one code per installed package header, its record
//                       number in the database
//   "rpm.field"         info expression; properties "code" and "field": a tag of that package
//                       as rpm -q --queryformat '%{<field>}' prints it, or the virtual field
//                       "nevra" or "purl"
//
// The database is read once, at the first evaluation, and serves every expression after; rpm's
// library is mapped only then, and only when there is a database to read that is not known to
// be without packages (RpmReader.h, DatabaseLocation.h). A missing database is no error of the
// machine: it is an information record, and the list expression fails, so that the table stays
// empty and only a provider flagged to fail on error fails the run.
#include "Backend.h"
#include "Catalogue.h"
#include "DatabaseLocation.h"
#include "RpmReader.h"

#include <qor/Trace.h>
#include <qor/Utf8.h>

#include <memory>
#include <string>

namespace {

// The virtual fields; every other name is a tag (PackageDatabase.h).
const PluginSDK::FieldDeclaration Fields[] = {
    {"nevra", "the name `rpm -qa` gives the package", "its tags", true},
    {"purl",
     "the package URL `pkg:rpm/OS/NAME@EPOCH:VERSION-RELEASE?arch=ARCH&distro=OS-VERSION_ID` "
     "from the root's os-release, the epoch only where the package has one",
     "its tags and the os-release file", true},
    {"graph:requires",
     "the nevras of the packages that meet its `Requires`, separated by `, `, each once (a "
     "requirement the package meets itself links to nothing; otherwise the first package in "
     "rpm's order that holds the required path or whose `Provides` match it as rpm matches "
     "them; `rpmlib(...)` requirements are rpm's own and skipped)",
     "the database", true},
    {"graph:unsatisfied", "the requirements nothing meets, as `rpm -q --requires` prints them",
     "the database", true},
};

class RpmPlugin : public Catalogue::CataloguePlugin {
public:
    RpmPlugin() : CataloguePlugin(L"rpm") {}

protected:
    // The database is read once per run: a failed reading is not tried again (each expression
    // reports it), an interrupted one is.
    std::unique_ptr<Catalogue::Catalogue> load(long& o_Failure) override {
        if (m_Failure != 0) {
            o_Failure = m_Failure;
            return nullptr;
        }
        Trace trace(Tracer::getInstance(Tracer::System), "RpmPlugin::load()");
        Rpm::Reading reading;
        const std::string root = this->root();
        const std::string dbpath = Rpm::imageDbpath(root, utf8Property(L"dbpath", ""),
                                                    Rpm::MacroSources::fromEnvironment());
        const std::string keep = utf8Property(L"keep", "values");
        if (keep != "values" && keep != "headers") {
            reading.location = Rpm::joinedLocation(root, dbpath);
            reading.error = "keep must be \"values\" or \"headers\", not \"" + keep + "\"";
        } else {
            switch (Rpm::knownWithoutRpm(root, dbpath, reading.location, reading.error)) {
                case Rpm::Known::Missing:
                    reading.result = Rpm::PackageDatabase::LoadResult::Missing;
                    break;
                case Rpm::Known::Empty:
                    reading.result = Rpm::PackageDatabase::LoadResult::Loaded;
                    reading.catalogue = std::make_unique<Catalogue::Empty>();
                    break;
                case Rpm::Known::Unknown:
                    read(root, dbpath,
                         keep == "headers" ? Rpm::PackageDatabase::Keeping::Headers
                                           : Rpm::PackageDatabase::Keeping::Values,
                         reading);
                    break;
            }
        }
        const std::wstring where = toWide(reading.location);
        for (const std::string& warning : reading.warnings) {
            TRACE_WARNING(trace) << "rpm database " << where.c_str() << ": "
                                 << toWide(warning).c_str();
        }
        const std::wstring error = toWide(reading.error);
        switch (reading.result) {
            case Rpm::PackageDatabase::LoadResult::Loaded:
                TRACE_INFO(trace) << "read "
                                  << static_cast<unsigned long>(reading.catalogue->size())
                                  << " packages of the rpm database " << where.c_str();
                return std::move(reading.catalogue);
            case Rpm::PackageDatabase::LoadResult::Missing:
                TRACE_INFO(trace) << "no rpm packages: " << where.c_str() << ": " << error.c_str();
                m_Failure = PluginFailure::SourceMissing;
                break;
            case Rpm::PackageDatabase::LoadResult::Failed:
                TRACE_ERROR(trace)
                    << "unable to read the rpm database " << where.c_str() << ": " << error.c_str();
                m_Failure = PluginFailure::SourceUnavailable;
                break;
            case Rpm::PackageDatabase::LoadResult::Interrupted:
                TRACE_WARNING(trace)
                    << "reading the rpm database " << where.c_str() << " was interrupted";
                return nullptr;
        }
        o_Failure = m_Failure;
        return nullptr;
    }

private:
    // The reader is loaded at the first database there is to read, and kept.
    void read(const std::string& root, const std::string& dbpath,
              Rpm::PackageDatabase::Keeping keeping, Rpm::Reading& o_Reading) {
        std::string failure;
        const auto Entry =
            Backend::entry<Rpm::ReadEntry>(Rpm::ReaderFile, Rpm::ReadSymbol, failure);
        if (Entry == nullptr) {
            o_Reading.location = Rpm::joinedLocation(root, dbpath);
            o_Reading.error = "its reader is not loaded: " + failure;
            return;
        }
        Entry(
            root, dbpath, keeping, [this]() { return isInterrupted(); }, o_Reading);
    }

    // The failure of a reading that is not tried again.
    long m_Failure = 0;
};

}  // namespace

PLUGIN_DEFINE_ENTRY_POINTS(RpmPlugin)
PLUGIN_DEFINE_FIELDS(Catalogue::Declarations(
    "rpm.field", Fields,
    "every rpm tag is a field by name (without regard to case), as `rpm -q --queryformat "
    "'%{TAG}'` prints it (`NAME`, `EPOCH`, `VERSION`, `RELEASE`, `ARCH`, `SUMMARY`, `LICENSE`, "
    "`URL`, `VENDOR`, `PACKAGER`, `SIZE`, `INSTALLTIME`, `BUILDTIME`, `SOURCERPM`, `GROUP`, "
    "...; `(none)` for an absent tag), optionally with an rpm format (`INSTALLTIME:date`)"))
