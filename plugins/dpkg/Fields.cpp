// The values of fields: the table of field names and their renderers, and the renderers of
// dpkg-query's virtual fields and of the fields dpkg prints in a form of its own.
#include "LineReader.h"
#include "Purl.h"
#include "Relations.h"
#include "StatusDatabase.h"
#include "Text.h"

#include <qor/OsRelease.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Dpkg {

namespace {

using Letters = std::initializer_list<std::pair<std::string_view, char>>;

// The words of the Status field, in the order they stand, and their abbreviations.
const Letters StatusWordLetters[3] = {
    {{"unknown", 'u'}, {"install", 'i'}, {"hold", 'h'}, {"deinstall", 'r'}, {"purge", 'p'}},
    {{"ok", ' '}, {"reinstreq", 'R'}},
    {{"not-installed", 'n'},
     {"config-files", 'c'},
     {"half-installed", 'H'},
     {"unpacked", 'U'},
     {"half-configured", 'F'},
     {"triggers-awaited", 'W'},
     {"triggers-pending", 't'},
     {"installed", 'i'}}};

// Compares exactly, so the word must already have dpkg's spelling; statusWords() sees to that.
// "installed" gives 'i' here, but "Installed" would give '?'.
char abbreviation(std::string_view word, const Letters& letters) {
    for (const auto& [name, letter] : letters) {
        if (word == name) {
            return letter;
        }
    }
    // A word the table lacks still yields one character, so the abbreviation stays three
    // characters wide.
    return '?';
}

// dpkg reads the words in any case and prints its own spelling.
std::string_view knownSpelling(std::string_view word, const Letters& letters) {
    for (const auto& known : letters) {
        if (equalsIgnoringCase(word, known.first)) {
            return known.first;
        }
    }
    // An unknown word goes back as the caller's own view, while a known one views a literal. The
    // result therefore lives only as long as the text that was split.
    return word;
}

}  // namespace

// The order of the rows is a contract. knownName() uses a KnownName as an index into this table,
// so the leading rows must stay in step with that enumeration. Adding a row among them or swapping
// two would make it return the wrong field name. The row of binary:Package has a null renderer, so
// a call through a rule must allow for that.
const std::vector<StatusDatabase::Rule>& StatusDatabase::rules() {
    using S = StatusDatabase;
    constexpr const char* Stanza = "the package's stanza";
    constexpr const char* Status = "the `Status` field: all three words, or one of them";
    constexpr const char* Source = "the `Source` field, else the package's name and version";
    constexpr const char* Names = "the source package's name, version and upstream version";
    constexpr const char* Words = "the wanted state, the error flag, the state";
    constexpr const char* FileList = "the package's `info/<package>.list` file";
    // Built on the first call and kept until the program ends, so references to it and the
    // pointers that findRule() hands out stay valid.
    static const std::vector<Rule> kRules = {
        // The known names first, in their order.
        {"Package", &S::renderLowerCase, false, nullptr, nullptr},
        {"Architecture", &S::renderPlain, false, nullptr, nullptr},
        {"Multi-Arch", &S::renderFlag, true, nullptr, nullptr},
        {"Status", &S::renderStatus, false, nullptr, nullptr},
        {"Version", &S::renderVersion, false, nullptr, nullptr},
        {"Source", &S::renderPlain, false, nullptr, nullptr},
        {"Description", &S::renderPlain, false, nullptr, nullptr},
        {"Essential", &S::renderFlag, true, nullptr, nullptr},
        {"Protected", &S::renderFlag, true, nullptr, nullptr},
        {"Config-Version", &S::renderVersion, false, nullptr, nullptr},
        {"Priority", &S::renderPriority, false, nullptr, nullptr},
        {"Conffiles", &S::renderConffiles, false, nullptr, nullptr},
        {"Triggers-Pending", &S::renderTriggers, false, nullptr, nullptr},
        {"Triggers-Awaited", &S::renderTriggers, false, nullptr, nullptr},
        {"Depends", &S::renderRelations, true, nullptr, nullptr},
        {"Pre-Depends", &S::renderRelations, true, nullptr, nullptr},
        {"Recommends", &S::renderRelations, true, nullptr, nullptr},
        {"Suggests", &S::renderRelations, true, nullptr, nullptr},
        {"Enhances", &S::renderRelations, true, nullptr, nullptr},
        {"Breaks", &S::renderRelations, true, nullptr, nullptr},
        {"Conflicts", &S::renderRelations, true, nullptr, nullptr},
        {"Replaces", &S::renderRelations, true, nullptr, nullptr},
        {"Provides", &S::renderRelations, true, nullptr, nullptr},
        {"binary:Package", nullptr, true, nullptr, nullptr},
        // The fields the plug-in makes, in the order it declares them.
        {"binary:Synopsis", &S::renderSynopsis, true, "the first line of `Description`", Stanza},
        {"binary:Summary", &S::renderSynopsis, true, "the first line of `Description`", Stanza},
        {"source:Package", &S::renderSourcePackage, true, Names, Source},
        {"source:Version", &S::renderSourceVersion, true, Names, Source},
        {"source:Upstream-Version", &S::renderUpstreamVersion, true, Names, Source},
        {"db:Status-Abbrev", &S::renderStatusAbbrev, true,
         "the status as `dpkg -l` abbreviates it (`ii `)", Status},
        {"db:Status-Want", &S::renderStatusWord<0>, true, Words, Status},
        {"db:Status-Eflag", &S::renderStatusWord<1>, true, Words, Status},
        {"db:Status-Status", &S::renderStatusWord<2>, true, Words, Status},
        {"db-fsys:Last-Modified", &S::renderLastModified, true,
         "when the file list last changed, in seconds since 1970", FileList},
        {"db-fsys:Files", &S::renderFiles, true, "the package's files, one a line", FileList},
        {"purl", &S::renderPurl, true, "`pkg:deb/OS/NAME@VERSION?arch=ARCH&distro=OS-VERSION_ID`",
         "the stanza and the root's os-release"},
        {"License", &S::renderLicense, true,
         "the licences of a machine-readable copyright file, separated by commas, SPDX "
         "identifiers where the name maps to one exactly (empty for other copyright files)",
         "`usr/share/doc/<package>/copyright`"},
        {"graph:Depends", &S::renderDepends, true,
         "the codes of the packages that meet `Pre-Depends` and `Depends`, separated by `, `, "
         "each once, the package itself left out",
         "the database"},
        {"graph:Unsatisfied", &S::renderUnsatisfied, true,
         "the groups of those two fields that no package meets, in dpkg's printed form, "
         "separated by `, `",
         "the database"},
        {"apt:SHA256", &S::renderSha256, true,
         "the SHA256 of the package file for the package's name, version and architecture; "
         "missing when no list names it (installed from a file, or the lists removed)",
         "`ROOT/var/lib/apt/lists/*_Packages` (plain, `.lz4` or `.gz`)"},
        {"apt:Manual", &S::renderManual, true,
         "`yes` or `no`: whether the package is manually installed (`Auto-Installed: 1` makes "
         "it automatic); missing when that file is absent",
         "`ROOT/var/lib/apt/extended_states`"},
    };
    return kRules;
}

// Searches from the top, ignoring case, and gives null for a name the table lacks.
const StatusDatabase::Rule* StatusDatabase::findRule(std::string_view name) {
    for (const Rule& rule : rules()) {
        if (equalsIgnoringCase(name, rule.name)) {
            return &rule;
        }
    }
    return nullptr;
}

// The number indexes the table without a check. The name is lowered because renderers compare it
// exactly, as renderRelations() does with "breaks".
StatusDatabase::Name StatusDatabase::knownName(KnownName number) {
    Name name{rules()[number].name, number};
    lowerInPlace(&name.text[0], name.text.size());
    return name;
}

// The base of most other renderers. It returns false before writing anything when the package
// lacks the field, so callers can supply a default or fall back on another field.
bool StatusDatabase::renderPlain(std::size_t package, const Name& name, std::string& o_Bytes) {
    std::string_view text;
    if (!fieldText(package, name, text)) {
        return false;
    }
    renderValue(text, o_Bytes);
    return true;
}

// dpkg gives these fields a default and prints them in lower case.
bool StatusDatabase::renderFlag(std::size_t package, const Name& name, std::string& o_Bytes) {
    // Always succeeds: a missing field reads "no" and a written "Yes" reads "yes". The default is
    // assigned, not appended, so o_Bytes should be empty on entry.
    if (!renderLowerCase(package, name, o_Bytes)) {
        o_Bytes = "no";
    }
    return true;
}

bool StatusDatabase::renderLowerCase(std::size_t package, const Name& name, std::string& o_Bytes) {
    // Bytes already in the buffer keep their case; just what renderPlain() adds from here on is
    // lowered.
    const std::size_t start = o_Bytes.size();
    if (!renderPlain(package, name, o_Bytes)) {
        return false;
    }
    lowerInPlace(&o_Bytes[start], o_Bytes.size() - start);
    return true;
}

bool StatusDatabase::renderVersion(std::size_t package, const Name& name, std::string& o_Bytes) {
    if (!renderPlain(package, name, o_Bytes)) {
        return false;
    }
    // Works on the whole buffer, not on the part just added. Callers must therefore pass an empty
    // one, which is why several clear m_Scratch or o_Bytes before they call this method.
    normaliseVersion(o_Bytes);
    return true;
}

bool StatusDatabase::renderPriority(std::size_t package, const Name& name, std::string& o_Bytes) {
    if (!renderPlain(package, name, o_Bytes)) {
        return false;
    }
    // Only the five known priorities change: "Optional" becomes "optional", while any other word
    // stays as the stanza has it. The comparison takes the whole buffer, so it must hold nothing
    // but this value.
    for (const std::string_view known :
         {"required", "important", "standard", "optional", "extra"}) {
        if (equalsIgnoringCase(o_Bytes, known)) {
            o_Bytes = known;
        }
    }
    return true;
}

bool StatusDatabase::renderStatus(std::size_t package, const Name& name, std::string& o_Bytes) {
    // m_Scratch is shared by many renderers and still holds what the last one left, so it has to
    // be cleared before text is added to it.
    m_Scratch.clear();
    if (!renderPlain(package, name, m_Scratch)) {
        return false;
    }
    // Nearly every package's, spelled already as dpkg spells it: nothing to split.
    static constexpr std::string_view Installed = "install ok installed";
    if (m_Scratch == Installed) {
        o_Bytes += Installed;
        return true;
    }
    std::string_view words[3];
    // The words are views into m_Scratch, which must not change until they are appended. A field
    // of two words prints as two: no defaults are filled in here, unlike in statusWords().
    const std::size_t count = splitWords(m_Scratch, words, 3);
    for (std::size_t i = 0; i < count; ++i) {
        o_Bytes += i > 0 ? " " : "";
        o_Bytes += knownSpelling(words[i], StatusWordLetters[i]);
    }
    return true;
}

bool StatusDatabase::renderConffiles(std::size_t package, const Name& name, std::string& o_Bytes) {
    if (!renderPlain(package, name, o_Bytes)) {
        return false;
    }
    // The list starts on the line after the field's name, so the value opens with a line feed.
    // Dropping that one makes the output begin with the first entry.
    if (!o_Bytes.empty() && o_Bytes[0] == '\n') {
        o_Bytes.erase(0, 1);
    }
    return true;
}

// dpkg prints the relations it parsed in a form of its own; text it would refuse is kept as
// written.
bool StatusDatabase::renderRelations(std::size_t package, const Name& name, std::string& o_Bytes) {
    m_Scratch.clear();
    if (!renderPlain(package, name, m_Scratch)) {
        return false;
    }
    // These comparisons need the name in lower case: "Breaks" would pass as a field that allows
    // alternatives.
    const bool alternativesAllowed = name.text != "breaks" && name.text != "conflicts" &&
                                     name.text != "replaces" && name.text != "provides";
    std::string error;
    // A failed parse is no failure of the field: the raw text is appended, the result is still
    // true, and the error message is dropped.
    if (!parseRelations(m_Scratch, alternativesAllowed, m_Relations, error)) {
        o_Bytes += m_Scratch;
        return true;
    }
    appendRelations(m_Relations, o_Bytes);
    return true;
}

// dpkg keeps trigger names as a list it prepends to, and prints each after a blank.
bool StatusDatabase::renderTriggers(std::size_t package, const Name& name, std::string& o_Bytes) {
    m_Scratch.clear();
    if (!renderPlain(package, name, m_Scratch)) {
        return false;
    }
    std::vector<std::string_view> names;
    std::string_view rest(m_Scratch);
    std::string_view word;
    // The number of names is not known, so they are taken one at a time. Each step drops the text
    // up to the end of the word: from " ldconfig man-db" it drops 9 bytes, one blank and eight
    // letters, and leaves " man-db".
    while (splitWords(rest, &word, 1) == 1) {
        names.push_back(word);
        rest.remove_prefix(word.data() + word.size() - rest.data());
    }
    // Walking backwards gives the order that prepending would: "a b c" prints as " c b a".
    for (auto trigger = names.rbegin(); trigger != names.rend(); ++trigger) {
        o_Bytes += ' ';
        o_Bytes += *trigger;
    }
    return true;
}

bool StatusDatabase::renderSynopsis(std::size_t package, const Name&, std::string& o_Bytes) {
    if (renderPlain(package, m_Known.description, o_Bytes)) {
        // Without a line feed find() gives npos, and the minimum then keeps the whole text. The
        // same clamp serves the other cuts below.
        o_Bytes.resize(std::min(o_Bytes.find('\n'), o_Bytes.size()));
        return true;
    }
    // dpkg fills in a missing description, except for these states, with an empty one.
    const PackageState current = state(package);
    if (current == PackageState::HalfInstalled || current == PackageState::NotInstalled) {
        o_Bytes = "(no description available)";
        return true;
    }
    return false;
}

bool StatusDatabase::renderSourcePackage(std::size_t package, const Name&, std::string& o_Bytes) {
    // The result is ignored on purpose: a missing Source and an empty one both leave the buffer
    // empty and lead to the package's own name.
    renderPlain(package, m_Known.source, o_Bytes);
    if (o_Bytes.empty()) {
        return renderLowerCase(package, m_Known.package, o_Bytes);
    }
    // Cuts off a version in brackets: "gcc-12 (12.2.0-14)" leaves "gcc-12".
    o_Bytes.resize(std::min(findWhiteSpace(o_Bytes), o_Bytes.size()));
    return true;
}

bool StatusDatabase::renderSourceVersion(std::size_t package, const Name&, std::string& o_Bytes) {
    renderPlain(package, m_Known.source, o_Bytes);
    const std::size_t open = o_Bytes.find('(');
    if (open == std::string::npos) {
        // The buffer holds the source's name by now. It must go before the version is added, or
        // both would be normalised as one text.
        o_Bytes.clear();
        return renderVersion(package, m_Known.version, o_Bytes);
    }
    const std::size_t close = o_Bytes.find(')', open);
    // For "gcc-12 (12.2.0-14)" open is 7 and close is 17, so 9 characters from position 8 are
    // taken: "12.2.0-14". Without a closing bracket the rest of the text is taken. The result goes
    // through m_Scratch because it is a view into o_Bytes itself.
    m_Scratch = trimmed(std::string_view(o_Bytes).substr(
        open + 1, close == std::string::npos ? std::string::npos : close - open - 1));
    o_Bytes.swap(m_Scratch);
    normaliseVersion(o_Bytes);
    return true;
}

bool StatusDatabase::renderUpstreamVersion(std::size_t package, const Name& name,
                                           std::string& o_Bytes) {
    if (!renderSourceVersion(package, name, o_Bytes)) {
        return false;
    }
    // A Debian version is [epoch:]upstream[-revision]. The epoch ends at the first colon and the
    // revision starts at the last hyphen, so "1:2.0-rc1-3" becomes "2.0-rc1-3" and then "2.0-rc1".
    // The epoch goes first, and a version without a hyphen stays whole.
    const std::size_t epochEnd = o_Bytes.find(':');
    if (epochEnd != std::string::npos) {
        o_Bytes.erase(0, epochEnd + 1);
    }
    o_Bytes.resize(std::min(o_Bytes.rfind('-'), o_Bytes.size()));
    return true;
}

// The three words of the Status field, as dpkg reads a missing or short one.
void StatusDatabase::statusWords(std::size_t package, std::string_view (&o_Words)[3]) {
    m_Scratch.clear();
    renderPlain(package, m_Known.status, m_Scratch);
    // The defaults go in before the split, which then overwrites the words the field has: "install
    // ok" keeps "not-installed" as its state. An unknown word remains a view into m_Scratch, so
    // callers must use the words before that buffer changes.
    o_Words[0] = "unknown";
    o_Words[1] = "ok";
    o_Words[2] = "not-installed";
    const std::size_t count = splitWords(m_Scratch, o_Words, 3);
    for (std::size_t i = 0; i < count; ++i) {
        o_Words[i] = knownSpelling(o_Words[i], StatusWordLetters[i]);
    }
}

bool StatusDatabase::renderStatusAbbrev(std::size_t package, const Name&, std::string& o_Bytes) {
    std::string_view words[3];
    statusWords(package, words);
    // The state is printed before the error flag, though the field has them the other way round.
    // "install ok installed" gives "ii " with a trailing blank, and "install reinstreq
    // half-installed" gives "iHR".
    o_Bytes += abbreviation(words[0], StatusWordLetters[0]);
    o_Bytes += abbreviation(words[2], StatusWordLetters[2]);
    o_Bytes += abbreviation(words[1], StatusWordLetters[1]);
    return true;
}

// Word is the position in the Status field, from 0 to 2. rules() names these instances, so the
// definition has to stay in this source file.
template <std::size_t Word>
bool StatusDatabase::renderStatusWord(std::size_t package, const Name&, std::string& o_Bytes) {
    std::string_view words[3];
    statusWords(package, words);
    o_Bytes += words[Word];
    return true;
}

bool StatusDatabase::renderLastModified(std::size_t package, const Name&, std::string& o_Bytes) {
    if (!m_AdminDir) {
        return false;
    }
    struct stat status;
    if (!m_AdminDir->stat(infoFile(package, "list"), status)) {
        return false;
    }
    // Whole seconds; the cast picks one overload of to_string whatever type the platform gives its
    // times.
    o_Bytes = std::to_string(static_cast<long long>(status.st_mtime));
    return true;
}

// As dpkg-query prints the file list: each path after a blank, on a line of its own.
bool StatusDatabase::renderFiles(std::size_t package, const Name&, std::string& o_Bytes) {
    std::string error;
    // The directory is tested first, as the call dereferences it. The text lands in m_FileText,
    // which renderLicense() also fills, so views into it end with the next read. A list that
    // changed while being read counts as missing too.
    if (!m_AdminDir || readFile(*m_AdminDir, infoFile(package, "list"), MaxLineBytes, m_FileText,
                                error) != ReadResult::Read) {
        return false;
    }
    LineReader reader(m_FileText.view());
    std::string_view line;
    while (reader.next(line)) {
        // An empty line would otherwise print as a lone blank. An empty list still returns true,
        // with an empty value.
        if (!line.empty()) {
            o_Bytes += ' ';
            o_Bytes += line;
            o_Bytes += '\n';
        }
    }
    return true;
}

void StatusDatabase::readOsRelease() {
    // Set before anything can fail, so a root without os-release is looked at once and not again
    // for each package.
    m_OsReleaseRead = true;
    if (!m_Root) {
        return;
    }
    FileBytes text;
    std::string error;
    // The second path is tried only when the first cannot be read.
    if (readFile(*m_Root, "/etc/os-release", MaxLineBytes, text, error) != ReadResult::Read &&
        readFile(*m_Root, "/usr/lib/os-release", MaxLineBytes, text, error) != ReadResult::Read) {
        return;
    }
    std::string versionId;
    std::string codename;
    OsRelease::find(text.view(), "ID", m_OsId);
    OsRelease::find(text.view(), "VERSION_ID", versionId);
    OsRelease::find(text.view(), "VERSION_CODENAME", codename);
    lowerInPlace(&m_OsId[0], m_OsId.size());
    // A release without a number (a testing one) is named by its code name.
    const std::string& release = versionId.empty() ? codename : versionId;
    // ID "debian" with VERSION_ID "12" gives "debian-12"; with no number and the code name
    // "trixie" it gives "debian-trixie". With neither, m_OsDistro stays empty and the purl has no
    // distro part.
    if (!m_OsId.empty() && !release.empty()) {
        m_OsDistro = m_OsId + "-" + release;
    }
}

// pkg:deb/<os id>/<name>@<version>?arch=<arch>&distro=<os id>-<version id>
bool StatusDatabase::renderPurl(std::size_t package, const Name&, std::string& o_Bytes) {
    if (!m_OsReleaseRead) {
        readOsRelease();
    }
    // The id is the namespace of the purl, so without one there is no value, whatever else is
    // known of the package.
    if (m_OsId.empty()) {
        return false;
    }
    const Instance& of = instance(package);
    o_Bytes += "pkg:deb/";
    Purl::appendEncoded(m_OsId, o_Bytes);
    o_Bytes += '/';
    Purl::appendEncoded(of.name, o_Bytes);
    // The version is built apart from o_Bytes because normalising works on a whole buffer, which
    // here already begins with "pkg:deb/". A package without a version simply gets no '@' part.
    m_Scratch.clear();
    if (renderVersion(package, m_Known.version, m_Scratch) && !m_Scratch.empty()) {
        o_Bytes += '@';
        Purl::appendEncoded(m_Scratch, o_Bytes);
    }
    // The first qualifier follows '?', later ones '&'. A package without an architecture therefore
    // ends in "?distro=debian-12". Canonical purls sort their qualifiers by name, so arch stays
    // ahead of distro.
    char separator = '?';
    if (!of.architecture.empty()) {
        o_Bytes += "?arch=";
        Purl::appendEncoded(of.architecture, o_Bytes);
        separator = '&';
    }
    if (!m_OsDistro.empty()) {
        o_Bytes += separator;
        o_Bytes += "distro=";
        Purl::appendEncoded(m_OsDistro, o_Bytes);
    }
    return true;
}

bool StatusDatabase::renderSha256(std::size_t package, const Name&, std::string& o_Bytes) {
    // The lists are loaded when the first package asks for a hash, and one load serves the rest.
    // The object is made even without a root, so its presence alone marks the work as done.
    if (!m_AptHashes) {
        m_AptHashes = std::make_unique<AptHashes>();
        if (m_Root) {
            AptHashes::Names names;
            // The names of all packages are gathered first, because this single load has to answer
            // for later packages as well as this one.
            for (std::size_t each = 0; each < packageCount(); ++each) {
                names.insert(instance(each).name);
            }
            m_AptHashes->load(*m_Root, names, m_HashCache);
        }
    }
    const Instance& of = instance(package);
    m_Scratch.clear();
    // The normalised version is part of the lookup key, so a package without a version has no
    // hash.
    if (!renderVersion(package, m_Known.version, m_Scratch)) {
        return false;
    }
    const std::string_view sha256 = m_AptHashes->sha256(of.name, m_Scratch, of.architecture);
    o_Bytes += sha256;
    // An empty hash means that no entry matched, and it is reported as a missing field, not as an
    // empty value.
    return !sha256.empty();
}

}  // namespace Dpkg
