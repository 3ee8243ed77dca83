// The "dpkg" plug-in: the packages of a dpkg database as product codes, and their fields.
//
//   plug-in properties: "admindir"     the database directory (default <root>/var/lib/dpkg)
//                       "architecture" the native architecture, which codes do not qualify
//                                      (default: the build machine's)
//                       "root"         the root of the system the database describes, whose
//                                      os-release and copyright files are read (default:
//                                      the admin directory less /var/lib/dpkg when
//                                      "admindir" is set, else the run's root, ScanRoot.h)
//                       "licensecache" the directory where licences of copyright files are
//                                      remembered between runs, or "none" (default: the
//                                      user's cache directory)
//   "dpkg.packages"     list expression; property "type": "installed" (default), the packages
//                       whose status is installed, or "all", every package dpkg-query -W lists
//   "dpkg.field"        info expression; properties "code" and "field": the value of a field
//                       or dpkg-query virtual field of that package, or its "purl" or
//                       "License"
//
// The database is read and indexed once, at the first evaluation, and serves every
// expression after; once its status file has changed since, values fail with one error
// record. A field name is resolved once per run: a name that is no virtual field and that no
// stanza has gets one warning record, and each evaluation of it fails.
#include "Catalogue.h"
#include "PluginFailure.h"
#include "RootDir.h"
#include "ScanRoot.h"
#include "StatusDatabase.h"

#include <qor/PluginSDK.h>
#include <qor/Trace.h>
#include <qor/Utf8.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

const char DefaultAdminDir[] = "/var/lib/dpkg";

// The root of the system whose database the admin directory is.
std::string rootOf(std::string adminDir) {
    while (adminDir.size() > 1 && adminDir.back() == '/') {
        adminDir.pop_back();
    }
    const std::string suffix = DefaultAdminDir;
    if (adminDir.size() >= suffix.size() &&
        adminDir.compare(adminDir.size() - suffix.size(), suffix.size(), suffix) == 0) {
        adminDir.resize(adminDir.size() - suffix.size());
        return adminDir.empty() ? "/" : adminDir;
    }
    return "/";
}

// The indexed database as the catalogue of the plug-in's expressions.
class Packages : public Catalogue::Catalogue {
public:
    explicit Packages(std::unique_ptr<Dpkg::StatusDatabase> database)
        : m_Database(std::move(database)) {}

    Dpkg::StatusDatabase& database() const { return *m_Database; }

    std::size_t size() const override { return m_Database->packageCount(); }
    // Made when asked: valid until the next call.
    const std::wstring& code(std::size_t package) const override {
        m_Code.clear();
        m_Database->appendCode(package, m_Code);
        return m_Code;
    }
    std::size_t find(const std::wstring& code, std::size_t hint) const override {
        return m_Database->find(code, hint);
    }
    // A name that is no virtual field and that no stanza has gets one warning.
    std::unique_ptr<::Catalogue::Field> resolve(const std::wstring& name) const override {
        Dpkg::StatusDatabase::Field field = m_Database->resolve(toUtf8(name));
        if (!field.known) {
            Trace trace(Tracer::getInstance(Tracer::System), "DpkgPlugin::field(String)");
            TRACE_WARNING(trace) << "unknown field \"" << name.c_str()
                                 << "\": no package of the database has it and it is no "
                                    "virtual field";
            return nullptr;
        }
        return std::make_unique<Value>(*this, std::move(field));
    }
    // The failure of a value that the database no longer gives: why is traced once.
    long noValue() const override {
        if (m_Database->changeError().empty()) {
            return PluginFailure::MissingField;
        }
        if (!m_ChangeTraced) {
            m_ChangeTraced = true;
            Trace trace(Tracer::getInstance(Tracer::System), "DpkgPlugin::field(String)");
            TRACE_ERROR(trace) << toWide(m_Database->changeError()).c_str();
        }
        return PluginFailure::SourceChanged;
    }

private:
    class Value : public ::Catalogue::Field {
    public:
        Value(const Packages& packages, Dpkg::StatusDatabase::Field field)
            : m_Packages(packages), m_Field(std::move(field)) {}

        bool value(std::size_t package, std::wstring& o_Value) const override {
            const bool given = m_Packages.database().getField(package, m_Field, o_Value);
            if (!m_Packages.m_HashProblemsTraced) {
                m_Packages.traceHashProblems();
            }
            return given;
        }

    private:
        const Packages& m_Packages;
        const Dpkg::StatusDatabase::Field m_Field;
    };

    // An apt list left out leaves its packages without a Sha256: each is told once, when the
    // lists were read for the first value that asked.
    void traceHashProblems() const {
        const std::vector<std::string>* problems = m_Database->hashProblems();
        if (problems == nullptr) {
            return;
        }
        m_HashProblemsTraced = true;
        for (const std::string& problem : *problems) {
            Trace trace(Tracer::getInstance(Tracer::System), "DpkgPlugin::field(String)");
            TRACE_WARNING(trace) << "apt list left out, its packages get no Sha256: "
                                 << toWide(problem).c_str();
        }
    }

    std::unique_ptr<Dpkg::StatusDatabase> m_Database;
    mutable std::wstring m_Code;
    mutable bool m_ChangeTraced = false;
    mutable bool m_HashProblemsTraced = false;
};

class DpkgPlugin : public Catalogue::CataloguePlugin {
public:
    DpkgPlugin() : CataloguePlugin(L"dpkg", L"packages", L"field", FailureOrder::FieldFirst) {}

    long list(const PluginSDK::VectorExpression& expression,
              PluginSDK::StringVector& result) override {
        Trace trace(Tracer::getInstance(Tracer::System), "PackageList::evaluate(StringVector &)");
        static const std::wstring kInstalled = L"installed";
        const std::wstring& type = expression.getPropertyOr(L"type", kInstalled);
        const bool installedOnly = type == kInstalled;
        if (!installedOnly && type != L"all") {
            TRACE_ERROR(trace) << "unknown package selection type \"" << type.c_str()
                               << "\": it must be \"installed\" or \"all\"";
            return PluginFailure::UnknownType;
        }
        long failure = 0;
        const auto* packages = static_cast<const Packages*>(catalogue(failure));
        if (packages == nullptr) {
            return failure;
        }
        const Dpkg::StatusDatabase& database = packages->database();
        result.clear();
        result.reserve(database.packageCount());
        std::wstring code;
        for (std::size_t package = 0; package < database.packageCount(); ++package) {
            const Dpkg::PackageState state = database.state(package);
            if (installedOnly ? state == Dpkg::PackageState::Installed
                              : state != Dpkg::PackageState::NotInstalled) {
                code.clear();
                database.appendCode(package, code);
                result.add(code.c_str(), code.size());
            }
        }
        return 0;
    }

    long cleanup() override {
        for (const auto& [cache, what] : {std::make_pair(m_LicenceCache.get(), L"licence"),
                                          std::make_pair(m_HashCache.get(), L"apt list hash")}) {
            if (cache != nullptr && !cache->save()) {
                Trace trace(Tracer::getInstance(Tracer::System), "DpkgPlugin::cleanup()");
                TRACE_INFO(trace) << "the " << what
                                  << " cache was not written: its directory is missing, "
                                     "unwritable, or others may write it";
            }
        }
        return PluginBase::cleanup();
    }

protected:
    // The indexed database; null when it cannot be read (the reason is traced) or loading was
    // interrupted.
    std::unique_ptr<Catalogue::Catalogue> load(long& /*o_Failure*/) override {
        Trace trace(Tracer::getInstance(Tracer::System), "DpkgPlugin::load()");
        static const std::wstring kUnset;
        const std::wstring& adminDirProperty = getProperty(L"admindir", kUnset);
        const std::wstring& rootProperty = getProperty(L"root", kUnset);
        auto database = std::make_unique<Dpkg::StatusDatabase>(
            utf8Property(L"architecture", toUtf8(RAVLON_DPKG_ARCHITECTURE)));
        const std::string root = !rootProperty.empty()       ? toUtf8(rootProperty)
                                 : !adminDirProperty.empty() ? rootOf(toUtf8(adminDirProperty))
                                                             : ScanRoot::resolve("");
        const std::string adminDirBytes = adminDirProperty.empty()
                                              ? RootDir(root).show(DefaultAdminDir)
                                              : toUtf8(adminDirProperty);
        const std::wstring adminDir = toWide(adminDirBytes);
        database->setRoot(root);
        // One folder for both caches, so that "none" leaves every file of the plug-in unwritten.
        // The default one keeps this machine's files: another root's (an image unpacked for one
        // scan) would take their place.
        if (!m_LicenceCache) {
            const std::wstring& cache = getProperty(L"licensecache", kUnset);
            if (cache != L"none" && (!cache.empty() || ScanRoot::isRunningSystem(root))) {
                const std::string directory =
                    cache.empty() ? FileCache::defaultDirectory() : toUtf8(cache);
                m_LicenceCache = std::make_unique<FileCache>(directory, "dpkg-licences",
                                                             FileCache::buildStamp());
                m_HashCache = std::make_unique<FileCache>(directory, "dpkg-apt-hashes",
                                                          FileCache::buildStamp());
            }
        }
        database->setLicenceCache(m_LicenceCache.get());
        database->setHashCache(m_HashCache.get());
        std::string error;
        const auto result = database->load(
            adminDirBytes, [this]() { return isInterrupted(); }, error);
        for (const Dpkg::Diagnostic& diagnostic : database->diagnostics()) {
            if (diagnostic.level == Dpkg::Diagnostic::Level::Error) {
                TRACE_ERROR(trace) << toWide(diagnostic.text).c_str();
            } else {
                TRACE_WARNING(trace) << toWide(diagnostic.text).c_str();
            }
        }
        switch (result) {
            case Dpkg::StatusDatabase::LoadResult::Loaded:
                // A status file is never empty on a working system: a truncated or replaced
                // one must not pass for a machine without packages.
                if (database->packageCount() == 0) {
                    TRACE_WARNING(trace) << "the package database " << adminDir.c_str()
                                         << " lists no package: its status file holds none";
                }
                TRACE_INFO(trace) << "indexed "
                                  << static_cast<unsigned long>(database->packageCount())
                                  << " packages of the database " << adminDir.c_str();
                return std::make_unique<Packages>(std::move(database));
            case Dpkg::StatusDatabase::LoadResult::Failed:
                TRACE_ERROR(trace) << "unable to read the package database " << adminDir.c_str()
                                   << ": " << toWide(error).c_str();
                break;
            case Dpkg::StatusDatabase::LoadResult::Interrupted:
                TRACE_WARNING(trace)
                    << "reading the package database " << adminDir.c_str() << " was interrupted";
                break;
        }
        return nullptr;
    }

private:
    std::unique_ptr<FileCache> m_LicenceCache;
    std::unique_ptr<FileCache> m_HashCache;
};

}  // namespace

namespace {

// The fields dpkg-query makes and those of the plug-in's own; every other name is a field of
// the stanza (StatusDatabase::resolve).
std::vector<PluginSDK::FieldDeclaration> declaredFields() {
    std::vector<PluginSDK::FieldDeclaration> fields;
    for (const Dpkg::StatusDatabase::Rule& rule : Dpkg::StatusDatabase::rules()) {
        if (rule.meaning != nullptr) {
            fields.push_back({rule.name, rule.meaning, rule.source, true});
        }
    }
    return fields;
}

}  // namespace

PLUGIN_DEFINE_ENTRY_POINTS(DpkgPlugin)
PLUGIN_DEFINE_FIELDS(Catalogue::Declarations(
    "dpkg.field", declaredFields(),
    "every field of the package's stanza is a field (`Package`, `Version`, `Architecture`, "
    "`Maintainer`, `Installed-Size`, `Depends`, `Homepage`, `Description`, ...): the text that "
    "`dpkg-query -W -f='${FIELD}'` prints; `Essential`, `Protected` and `Multi-Arch` default to "
    "`no`; relation fields (`Depends`, `Pre-Depends`, `Recommends`, `Suggests`, `Enhances`, "
    "`Breaks`, `Conflicts`, `Replaces`, `Provides`) come in dpkg's printed form (`a "
    "(>=1.0),b|c (> 2)` gives `a (>= 1.0), b | c (>= 2)`), kept as written where dpkg would "
    "refuse them"))
