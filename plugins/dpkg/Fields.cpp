// The values of fields: the table from field name to renderer, and the renderers of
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

struct Rule {
    std::string_view name;
    StatusDatabase::Renderer render;
    // Virtual, or with a default: never an unknown field.
    bool alwaysKnown;
};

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

char abbreviation(std::string_view word, const Letters& letters) {
    for (const auto& [name, letter] : letters) {
        if (word == name) {
            return letter;
        }
    }
    return '?';
}

// dpkg reads the words in any case and prints its own spelling.
std::string_view knownSpelling(std::string_view word, const Letters& letters) {
    for (const auto& known : letters) {
        if (equalsIgnoringCase(word, known.first)) {
            return known.first;
        }
    }
    return word;
}

}  // namespace

StatusDatabase::Renderer StatusDatabase::findRenderer(std::string_view name, bool& o_AlwaysKnown) {
    static const Rule kRules[] = {
        {"Package", &StatusDatabase::renderLowerCase, false},
        {"Essential", &StatusDatabase::renderFlag, true},
        {"Protected", &StatusDatabase::renderFlag, true},
        {"Multi-Arch", &StatusDatabase::renderFlag, true},
        {"Version", &StatusDatabase::renderVersion, false},
        {"Config-Version", &StatusDatabase::renderVersion, false},
        {"Priority", &StatusDatabase::renderPriority, false},
        {"Status", &StatusDatabase::renderStatus, false},
        {"Conffiles", &StatusDatabase::renderConffiles, false},
        {"Triggers-Pending", &StatusDatabase::renderTriggers, false},
        {"Triggers-Awaited", &StatusDatabase::renderTriggers, false},
        {"Depends", &StatusDatabase::renderRelations, true},
        {"Pre-Depends", &StatusDatabase::renderRelations, true},
        {"Recommends", &StatusDatabase::renderRelations, true},
        {"Suggests", &StatusDatabase::renderRelations, true},
        {"Enhances", &StatusDatabase::renderRelations, true},
        {"Breaks", &StatusDatabase::renderRelations, true},
        {"Conflicts", &StatusDatabase::renderRelations, true},
        {"Replaces", &StatusDatabase::renderRelations, true},
        {"Provides", &StatusDatabase::renderRelations, true},
        {"binary:Synopsis", &StatusDatabase::renderSynopsis, true},
        {"binary:Summary", &StatusDatabase::renderSynopsis, true},
        {"source:Package", &StatusDatabase::renderSourcePackage, true},
        {"source:Version", &StatusDatabase::renderSourceVersion, true},
        {"source:Upstream-Version", &StatusDatabase::renderUpstreamVersion, true},
        {"db:Status-Abbrev", &StatusDatabase::renderStatusAbbrev, true},
        {"db:Status-Want", &StatusDatabase::renderStatusWord<0>, true},
        {"db:Status-Eflag", &StatusDatabase::renderStatusWord<1>, true},
        {"db:Status-Status", &StatusDatabase::renderStatusWord<2>, true},
        {"db-fsys:Last-Modified", &StatusDatabase::renderLastModified, true},
        {"db-fsys:Files", &StatusDatabase::renderFiles, true},
        {"purl", &StatusDatabase::renderPurl, true},
        {"graph:Depends", &StatusDatabase::renderDepends, true},
        {"graph:Unsatisfied", &StatusDatabase::renderUnsatisfied, true},
        {"apt:Manual", &StatusDatabase::renderManual, true},
        {"License", &StatusDatabase::renderLicense, true},
        {"apt:SHA256", &StatusDatabase::renderSha256, true}};
    for (const Rule& rule : kRules) {
        if (equalsIgnoringCase(name, rule.name)) {
            o_AlwaysKnown = rule.alwaysKnown;
            return rule.render;
        }
    }
    // dpkg-query knows no other virtual field: a name with a colon is no stanza field.
    o_AlwaysKnown = false;
    return name.find(':') == std::string_view::npos ? &StatusDatabase::renderPlain : nullptr;
}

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
    if (!renderLowerCase(package, name, o_Bytes)) {
        o_Bytes = "no";
    }
    return true;
}

bool StatusDatabase::renderLowerCase(std::size_t package, const Name& name, std::string& o_Bytes) {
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
    normaliseVersion(o_Bytes);
    return true;
}

bool StatusDatabase::renderPriority(std::size_t package, const Name& name, std::string& o_Bytes) {
    if (!renderPlain(package, name, o_Bytes)) {
        return false;
    }
    for (const std::string_view known :
         {"required", "important", "standard", "optional", "extra"}) {
        if (equalsIgnoringCase(o_Bytes, known)) {
            o_Bytes = known;
        }
    }
    return true;
}

bool StatusDatabase::renderStatus(std::size_t package, const Name& name, std::string& o_Bytes) {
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
    const bool alternativesAllowed = name.text != "breaks" && name.text != "conflicts" &&
                                     name.text != "replaces" && name.text != "provides";
    std::string error;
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
    while (splitWords(rest, &word, 1) == 1) {
        names.push_back(word);
        rest.remove_prefix(word.data() + word.size() - rest.data());
    }
    for (auto trigger = names.rbegin(); trigger != names.rend(); ++trigger) {
        o_Bytes += ' ';
        o_Bytes += *trigger;
    }
    return true;
}

bool StatusDatabase::renderSynopsis(std::size_t package, const Name&, std::string& o_Bytes) {
    if (renderPlain(package, m_Known.description, o_Bytes)) {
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
    renderPlain(package, m_Known.source, o_Bytes);
    if (o_Bytes.empty()) {
        return renderLowerCase(package, m_Known.package, o_Bytes);
    }
    o_Bytes.resize(std::min(findWhiteSpace(o_Bytes), o_Bytes.size()));
    return true;
}

bool StatusDatabase::renderSourceVersion(std::size_t package, const Name&, std::string& o_Bytes) {
    renderPlain(package, m_Known.source, o_Bytes);
    const std::size_t open = o_Bytes.find('(');
    if (open == std::string::npos) {
        o_Bytes.clear();
        return renderVersion(package, m_Known.version, o_Bytes);
    }
    const std::size_t close = o_Bytes.find(')', open);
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
    o_Bytes += abbreviation(words[0], StatusWordLetters[0]);
    o_Bytes += abbreviation(words[2], StatusWordLetters[2]);
    o_Bytes += abbreviation(words[1], StatusWordLetters[1]);
    return true;
}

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
    o_Bytes = std::to_string(static_cast<long long>(status.st_mtime));
    return true;
}

// As dpkg-query prints the file list: each path after a blank, on a line of its own.
bool StatusDatabase::renderFiles(std::size_t package, const Name&, std::string& o_Bytes) {
    std::string error;
    if (!m_AdminDir || readFile(*m_AdminDir, infoFile(package, "list"), MaxLineBytes, m_FileText,
                                error) != ReadResult::Read) {
        return false;
    }
    LineReader reader(m_FileText.view());
    std::string_view line;
    while (reader.next(line)) {
        if (!line.empty()) {
            o_Bytes += ' ';
            o_Bytes += line;
            o_Bytes += '\n';
        }
    }
    return true;
}

void StatusDatabase::readOsRelease() {
    m_OsReleaseRead = true;
    if (!m_Root) {
        return;
    }
    FileBytes text;
    std::string error;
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
    if (!m_OsId.empty() && !release.empty()) {
        m_OsDistro = m_OsId + "-" + release;
    }
}

// pkg:deb/<os id>/<name>@<version>?arch=<arch>&distro=<os id>-<version id>
bool StatusDatabase::renderPurl(std::size_t package, const Name&, std::string& o_Bytes) {
    if (!m_OsReleaseRead) {
        readOsRelease();
    }
    if (m_OsId.empty()) {
        return false;
    }
    const Instance& of = instance(package);
    o_Bytes += "pkg:deb/";
    Purl::appendEncoded(m_OsId, o_Bytes);
    o_Bytes += '/';
    Purl::appendEncoded(of.name, o_Bytes);
    m_Scratch.clear();
    if (renderVersion(package, m_Known.version, m_Scratch) && !m_Scratch.empty()) {
        o_Bytes += '@';
        Purl::appendEncoded(m_Scratch, o_Bytes);
    }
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
    if (!m_AptHashes) {
        m_AptHashes = std::make_unique<AptHashes>();
        if (m_Root) {
            AptHashes::Names names;
            for (std::size_t each = 0; each < packageCount(); ++each) {
                names.insert(instance(each).name);
            }
            m_AptHashes->load(*m_Root, names, m_HashCache);
        }
    }
    const Instance& of = instance(package);
    m_Scratch.clear();
    if (!renderVersion(package, m_Known.version, m_Scratch)) {
        return false;
    }
    const std::string_view sha256 = m_AptHashes->sha256(of.name, m_Scratch, of.architecture);
    o_Bytes += sha256;
    return !sha256.empty();
}

}  // namespace Dpkg
