// The package database of a dpkg admin directory, read the way dpkg-query reads it: the
// "status" file, then the journal files of "updates/" in the order they were written.
//
// The status file is read once from start to end and its stanzas indexed, down to where each
// field line starts; it is kept open and every value is later read again at its offset, a
// piece at a time, each piece checked to come from the state that was indexed. A file that
// changes while it is indexed is read again, a few times at most; one that changes afterwards
// gives no more values (changeError says why) rather than values of another state. The
// journals, small by nature, are read whole into memory and closed. Packages are the
// instances dpkg keeps: one per architecture for "Multi-Arch: same" packages, else one
// whatever its architecture, a journal stanza replacing it. They are listed as dpkg-query
// lists them, by name, then architecture.
//
// Codes are what dpkg-query prints as ${binary:Package}: the package name, qualified with
// ":<architecture>" for "Multi-Arch: same" packages and for architectures that are neither the
// native one nor "all". Text is UTF-8 by convention; every byte that is not part of a
// well-formed sequence becomes U+FFFD. Like dpkg, a NUL byte ends the name or value it is in.
//
// Messes that dpkg-query refuses are read soundly instead, each with a diagnostic: CRLF line
// ends count as LF, a stanza without a valid Package is skipped, a last line without a line
// feed is kept, journal files with names of different lengths are applied in numeric order,
// conflicting instances are kept per architecture.
#pragma once

#include "AptHashes.h"
#include "CodeIndex.h"
#include "Dependencies.h"
#include "FileCache.h"
#include "LineReader.h"
#include "Relations.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Dpkg {

// The status word of a package (the third word of its Status field).
enum class PackageState : std::uint8_t {
    NotInstalled,
    ConfigFiles,
    HalfInstalled,
    Unpacked,
    HalfConfigured,
    TriggersAwaited,
    TriggersPending,
    Installed,
    Unrecognised
};

// A finding about the database worth a trace record.
struct Diagnostic {
    enum class Level { Error, Warning } level;
    std::string text;
};

class StatusDatabase final : private CodeIndex::Codes {
public:
    // True once the caller wants loading to stop.
    using InterruptQuery = std::function<bool()>;

    enum class LoadResult { Loaded, Failed, Interrupted };

    // Diagnostics about one file kept at most, then only counted.
    static constexpr std::size_t DiagnosticsPerFile = 10;

    explicit StatusDatabase(std::string nativeArchitecture);
    StatusDatabase(const StatusDatabase&) = delete;
    StatusDatabase& operator=(const StatusDatabase&) = delete;

    // The root of the installed system whose files the database describes (copyright files,
    // os-release), read inside it as if it were "/"; empty: none, and the fields that need it
    // are missing. Set before load, so that an admin directory inside the root is found there.
    void setRoot(const std::string& root);
    // Where licences of copyright files are remembered between runs; none by default. It
    // must outlive the database's use.
    void setLicenceCache(FileCache* cache) { m_LicenceCache = cache; }
    // Where the entries kept of apt's lists are remembered between runs; the same terms.
    void setHashCache(FileCache* cache) { m_HashCache = cache; }

    // Reads <adminDir>/status and the journals of <adminDir>/updates. The files of the
    // database (these and info/) are read inside the admin directory: no link in it leaves
    // it. An admin directory inside the root is found as the root resolves it. Fails with the
    // reason in o_Error when a file cannot be read, is no regular file, has a line or field past
    // MaxLineBytes, keeps changing while it is read, or when the status file holds text but no
    // package.
    LoadResult load(const std::string& adminDir, const InterruptQuery& interrupted,
                    std::string& o_Error);
    // Adds text held in memory as the next database file (the first one as the status file),
    // as load does with each file; fails only on a bound or when interrupted.
    LoadResult addText(std::string_view text, const InterruptQuery& interrupted = {},
                       std::string name = "<text>");

    const std::vector<Diagnostic>& diagnostics() const { return m_Diagnostics; }

    // Packages by name, then architecture.
    std::size_t packageCount() const { return m_Order.size(); }
    // Codes are made from the name and architecture when asked, not kept.
    std::wstring code(std::size_t package) const {
        std::wstring text;
        appendCode(package, text);
        return text;
    }
    void appendCode(std::size_t package, std::wstring& o_Code) const override;
    // Whether code is the package's code.
    bool isCode(std::size_t package, std::wstring_view code) const override;
    PackageState state(std::size_t package) const { return instance(package).state; }
    // The package of a code, or npos.
    std::size_t find(std::wstring_view code) const;
    // The same, trying the package hint first: callers that walk the packages in order pass
    // the one after the last they found and spare the look-up.
    std::size_t find(std::wstring_view code, std::size_t hint) const {
        return hint < packageCount() && isCode(hint, code) ? hint : find(code);
    }
    static constexpr std::size_t npos = CodeIndex::npos;

    // A field name with its number among the names of the stanzas' field lines.
    struct Name {
        // Lower case.
        std::string text;
        std::uint8_t number = 0;
    };
    // Makes the bytes of a field's value for the package.
    using Renderer = bool (StatusDatabase::*)(std::size_t package, const Name& name,
                                              std::string& o_Bytes);
    // A field name resolved once, to be asked of many packages; valid until text is added.
    struct Field {
        Name name;
        Renderer render = nullptr;
        // The value is the package's code.
        bool isCode = false;
        // A virtual field, or a name that some stanza of the database has.
        bool known = false;
    };
    // dpkg-query's virtual fields (binary:Package, db:Status-Abbrev, ...), the fields dpkg
    // prints in a form of its own and plain stanza fields; names are matched without regard
    // to ASCII case.
    Field resolve(std::string_view name) const;

    // The field names the database knows by name, each spelled once here (Fields.cpp): how
    // it makes the value and, for a field the plug-in makes itself, what the plug-in declares.
    struct Rule {
        const char* name;
        // Null: the value is the package's code.
        Renderer render;
        // Virtual, or with a default: never an unknown field.
        bool alwaysKnown;
        // Null for a field of the stanza, declared among the plug-in's other fields.
        const char* meaning;
        const char* source;
    };
    static const std::vector<Rule>& rules();

    // The value of a field of a package, as dpkg-query -f '${<field>}' prints it. Continuation
    // lines are joined by line feeds. False when the package lacks the field.
    bool getField(std::size_t package, const Field& field, std::wstring& o_Value);
    bool getField(std::size_t package, std::string_view field, std::wstring& o_Value) {
        return getField(package, resolve(field), o_Value);
    }

    // Why values are no longer given: a database file changed after it was indexed. Empty
    // while none did.
    const std::string& changeError() const { return m_ChangeError; }
    // The apt lists that Sha256 values left out ("<file>: <reason>"); null until one was asked.
    const std::vector<std::string>* hashProblems() const {
        return m_AptHashes ? &m_AptHashes->problems() : nullptr;
    }

private:
    struct Instance {
        // Where the stanza is in its file.
        std::uint64_t offset;
        std::uint32_t size;
        // Where the name is in the stanza; it is kept lower-cased in m_Strings.
        std::uint32_t nameOffset;
        std::string_view name;
        std::string_view architecture;
        std::uint32_t file;
        // The stanza's lines in m_LineStarts and m_LineNames.
        std::uint32_t firstLine;
        std::uint32_t lineCount;
        // The next instance of the same name, or NoInstance.
        std::uint32_t nextOfName;
        PackageState state;
        bool same;
        bool live;
    };
    struct File {
        std::string name;
        // The whole text, or for an open file the piece read last, from windowStart on.
        FileBytes text;
        std::unique_ptr<OpenFile> open;
        std::uint64_t windowStart = 0;
        std::size_t diagnostics = 0;
    };
    // Texts that live as long as the database: names and architectures.
    class Strings {
    public:
        std::string_view keep(std::string_view text);
        void clear();

    private:
        std::vector<std::unique_ptr<char[]>> m_Blocks;
        std::size_t m_Used = 0;
        std::size_t m_Room = 0;
    };
    static constexpr std::uint32_t NoInstance = static_cast<std::uint32_t>(-1);
    // Names get numbers in the order met, as many as NamedFields; a name met later is
    // OtherName and is told apart by its text. AbsentName: no field line has the name, or the
    // line is no field.
    static constexpr std::size_t NamedFields = 254;
    static constexpr std::uint8_t AbsentName = 254;
    static constexpr std::uint8_t OtherName = 255;
    // The names that loading and the renderers read have their numbers from the start: the
    // first rules, in this order.
    enum KnownName : std::uint8_t {
        PackageName,
        ArchitectureName,
        MultiArchName,
        StatusName,
        VersionName,
        SourceName,
        DescriptionName,
        KnownNameCount
    };
    // The name lower-cased.
    static Name knownName(KnownName number);
    struct KnownNames {
        Name package = knownName(PackageName);
        Name version = knownName(VersionName);
        Name source = knownName(SourceName);
        Name status = knownName(StatusName);
        Name description = knownName(DescriptionName);
    };

    const Instance& instance(std::size_t package) const { return m_Instances[m_Order[package]]; }
    std::size_t size() const override { return m_Order.size(); }
    // One attempt at load; Changed when a file changed while it was read (its name in o_Error).
    enum class Attempt { Loaded, Failed, Interrupted, Changed };
    Attempt loadOnce(const InterruptQuery& interrupted, std::string& o_Error);
    Attempt loadStatus(const RootDir& database, std::string_view name,
                       const InterruptQuery& interrupted, std::string& o_Error);
    // Forgets what a load attempt found.
    void reset();
    // Indexes the whole stanzas of text, which starts at base in the file, whose lines are
    // numbered on from io_Line.
    LoadResult index(std::uint32_t file, char* text, std::size_t size, std::uint64_t base,
                     std::uint64_t& io_Line, const InterruptQuery& interrupted,
                     std::string& o_Error);
    struct StanzaScan;
    // Failed, with o_Error saying that the field being read has grown past MaxLineBytes.
    static LoadResult tooLong(const StanzaScan& scan, std::string& o_Error);
    void oddContinuationLine(StanzaScan& scan);
    // False, with o_Error set, when the line ends the read.
    bool fieldLine(StanzaScan& scan, std::string_view line, std::size_t offset,
                   std::string& o_Error);
    // The number of the line's name, and in o_Colon where its colon is (the line's size for
    // a line without one).
    std::uint8_t lineName(const StanzaScan& scan, std::string_view line, std::size_t& o_Colon);
    void endStanza(StanzaScan& scan, std::size_t end, std::uint64_t endLine);
    void skipStanza(const StanzaScan& scan);
    void endFile(std::uint32_t file);
    void place(const Instance& stanza, std::string_view text, std::uint64_t endLine);
    // The first instance of the stanza's name, or NoInstance when the name is new (the stanza
    // is then added as its first instance).
    std::uint32_t firstOfName(const Instance& stanza);
    // The text of the stanza: from memory, else read again from its file; false when the file
    // changed since it was indexed.
    bool stanzaText(const Instance& stanza, char*& o_Text);
    void replace(std::uint32_t target, const Instance& stanza);
    void finish();
    void diagnose(Diagnostic::Level level, std::uint32_t file, std::string text);
    // Whether the code of the instance carries its architecture.
    bool qualified(const Instance& stanza) const;
    std::string describeAt(const Instance& stanza) const;
    bool hasStanzaField(std::string_view name) const;
    // The number of a field line's name (cut at a NUL), numbering it when it is new.
    std::uint8_t numberLineName(std::string_view name);
    Name nameOf(std::string_view name) const;
    // The raw lines of the first field of the package's stanza with the name: the first after
    // the colon, then the continuation lines, without the last line feed.
    bool fieldText(std::size_t package, const Name& name, std::string_view& o_Text);
    std::string infoFile(std::size_t package, const char* suffix);
    void readOsRelease();

    // Renderers, in Fields.cpp.
    // The rule of the name, matched without regard to ASCII case, or null.
    static const Rule* findRule(std::string_view name);
    bool renderPlain(std::size_t package, const Name& name, std::string& o_Bytes);
    bool renderFlag(std::size_t package, const Name& name, std::string& o_Bytes);
    bool renderLowerCase(std::size_t package, const Name& name, std::string& o_Bytes);
    bool renderVersion(std::size_t package, const Name& name, std::string& o_Bytes);
    bool renderPriority(std::size_t package, const Name& name, std::string& o_Bytes);
    bool renderStatus(std::size_t package, const Name& name, std::string& o_Bytes);
    bool renderConffiles(std::size_t package, const Name& name, std::string& o_Bytes);
    bool renderTriggers(std::size_t package, const Name& name, std::string& o_Bytes);
    bool renderRelations(std::size_t package, const Name& name, std::string& o_Bytes);
    bool renderSynopsis(std::size_t package, const Name& name, std::string& o_Bytes);
    bool renderSourcePackage(std::size_t package, const Name& name, std::string& o_Bytes);
    bool renderSourceVersion(std::size_t package, const Name& name, std::string& o_Bytes);
    bool renderUpstreamVersion(std::size_t package, const Name& name, std::string& o_Bytes);
    void statusWords(std::size_t package, std::string_view (&o_Words)[3]);
    bool renderStatusAbbrev(std::size_t package, const Name& name, std::string& o_Bytes);
    // The want, error flag or status word of the Status field.
    template <std::size_t Word>
    bool renderStatusWord(std::size_t package, const Name& name, std::string& o_Bytes);
    bool renderLastModified(std::size_t package, const Name& name, std::string& o_Bytes);
    bool renderFiles(std::size_t package, const Name& name, std::string& o_Bytes);
    bool renderPurl(std::size_t package, const Name& name, std::string& o_Bytes);
    bool renderLicense(std::size_t package, const Name& name, std::string& o_Bytes);
    bool renderSha256(std::size_t package, const Name& name, std::string& o_Bytes);
    // Appends the distinct licences of a machine-readable copyright file's text.
    void appendLicences(std::string_view text, std::string& o_Bytes);
    // Appends the licence names of a License synopsis that o_Names lacks.
    void addSynopsis(std::string_view synopsis, std::vector<std::string>& o_Names);

    // The dependency fields, in Dependencies.cpp.
    const DependencyIndex& dependencyIndex();
    void readAptStates(DependencyIndex& index);
    bool architectureFits(const RelationTarget& candidate, std::string_view candidateArchitecture,
                          const Alternative& wanted, std::string_view dependentArchitecture) const;
    // The package that meets the alternative for the dependent package, or npos.
    std::size_t satisfier(std::size_t dependent, const Alternative& wanted);
    // The codes of the package's dependencies and the groups nothing meets, kept.
    void resolveDependencies(std::size_t package);
    bool renderDepends(std::size_t package, const Name& name, std::string& o_Bytes);
    bool renderUnsatisfied(std::size_t package, const Name& name, std::string& o_Bytes);
    bool renderManual(std::size_t package, const Name& name, std::string& o_Bytes);

    std::string m_NativeArchitecture;
    std::optional<RootDir> m_AdminDir;
    std::optional<RootDir> m_Root;
    FileCache* m_LicenceCache = nullptr;
    FileCache* m_HashCache = nullptr;
    bool m_MultiArchInfoLayout = false;
    // The files read, in the order applied; a deque, so that the texts never move.
    std::deque<File> m_Files;
    std::vector<Instance> m_Instances;
    // The first instance of each name, kept only once names have come out of order: a status
    // file is sorted by name, so that while names come in order a name after the last one is
    // new, and one equal to it has its first instance at m_LastNameFirst.
    std::unordered_map<std::string_view, std::uint32_t> m_Names;
    bool m_NamesIndexed = false;
    bool m_NamesInOrder = true;
    std::string_view m_LastName;
    std::uint32_t m_LastNameFirst = 0;
    std::vector<Diagnostic> m_Diagnostics;
    // Per package, its instance. Codes are made from the instance when asked, not kept.
    std::vector<std::uint32_t> m_Order;
    // Built at the first code looked up that is not the hint: rows asked in the order of the
    // package list need none.
    mutable CodeIndex m_CodeIndex;
    mutable bool m_CodeIndexBuilt = false;

    // Per line of an indexed stanza that is no continuation line: where it starts in the
    // stanza and the number of its name. A value ends where the next such line starts.
    std::vector<std::uint32_t> m_LineStarts;
    std::vector<std::uint8_t> m_LineNames;
    std::vector<std::string> m_NameTexts;
    std::vector<std::string> m_NameSpellings;
    // Which numbered names some field line of the database has (spelled without a NUL), and
    // the lower-cased names past the numbered ones.
    std::array<bool, NamedFields> m_NameSeen{};
    std::unordered_set<std::string> m_OtherNames;
    Strings m_Strings;
    std::string m_ChangeError;
    // For each number, the number of the name that came after it last; at StanzaStart, the
    // first of a stanza. Stanzas mostly list the same fields in the same order.
    static constexpr std::size_t StanzaStart = 256;
    std::array<std::uint8_t, StanzaStart + 1> m_NextName{};
    const KnownNames m_Known;
    std::string m_Bytes;
    std::string m_Scratch;
    RelationGroups m_Relations;
    FileBytes m_FileText;
    // From the root's os-release, read at the first package URL.
    bool m_OsReleaseRead = false;
    std::string m_OsId;
    std::string m_OsDistro;
    // The licence names of each License synopsis met.
    std::unordered_map<std::string, std::vector<std::string>> m_SynopsisNames;
    // apt's lists, read at the first apt:SHA256 asked.
    std::unique_ptr<AptHashes> m_AptHashes;
    // Built at the first dependency field asked, dropped when text is added.
    std::unique_ptr<DependencyIndex> m_Dependencies;
    std::array<Name, 2> m_DependencyNames;
    std::string m_LowerName;
    std::size_t m_ResolvedPackage = static_cast<std::size_t>(-1);
    std::vector<std::size_t> m_Found;
    std::string m_ResolvedCodes;
    std::string m_Unsatisfied;
};

}  // namespace Dpkg
