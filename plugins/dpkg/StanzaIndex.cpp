// Indexing: the stanzas of a file's text found line by line, and each placed as the
// instance dpkg would make of it.
#include "StatusDatabase.h"

#include "Text.h"

#include <algorithm>
#include <utility>

namespace Dpkg {

namespace {

// Loading polls the interrupt query once per this many stanzas: the query takes a lock.
constexpr unsigned StanzasPerInterruptPoll = 256;
constexpr std::size_t NoField = static_cast<std::size_t>(-1);
// Lines are found in their stanza by 32-bit offsets.
constexpr std::size_t MaxStanzaBytes = UINT32_MAX;

// Only the third word decides, so "deinstall ok config-files" gives ConfigFiles whatever the first
// two say. One or two words, or an unknown third word, are Unrecognised. The exact comparison is
// only a shortcut: "Install OK Installed" misses it and reaches Installed through the table, which
// ignores case.
PackageState parseState(std::string_view status) {
    // Nearly every package's: nothing to split.
    if (trimmed(status) == "install ok installed") {
        return PackageState::Installed;
    }
    std::string_view words[3];
    const std::size_t count = splitWords(status, words, 3);
    if (count == 0) {
        return PackageState::NotInstalled;
    }
    if (count < 3) {
        return PackageState::Unrecognised;
    }
    static constexpr std::pair<std::string_view, PackageState> States[] = {
        {"not-installed", PackageState::NotInstalled},
        {"config-files", PackageState::ConfigFiles},
        {"half-installed", PackageState::HalfInstalled},
        {"unpacked", PackageState::Unpacked},
        {"half-configured", PackageState::HalfConfigured},
        {"triggers-awaited", PackageState::TriggersAwaited},
        {"triggers-pending", PackageState::TriggersPending},
        {"installed", PackageState::Installed}};
    for (const auto& [word, state] : States) {
        if (equalsIgnoringCase(words[2], word)) {
            return state;
        }
    }
    return PackageState::Unrecognised;
}

// The rendered value of the first field of a stanza with the lower-case name, or empty.
std::string stanzaValue(std::string_view stanza, std::string_view lowerName) {
    LineReader reader(stanza);
    std::string_view line;
    std::string value;
    while (reader.next(line)) {
        std::string_view rest;
        if (fieldValue(line, lowerName, rest)) {
            renderValue(rest, value);
            break;
        }
    }
    return value;
}

}  // namespace

// What indexing knows of the stanza being read and of its field line met last.
struct StatusDatabase::StanzaScan {
    StanzaScan(std::uint32_t inFile, char* fileText, std::size_t size, std::uint64_t at,
               std::uint64_t line, std::string whereText)
        : file(inFile),
          text(fileText),
          base(at),
          where(std::move(whereText)),
          reader(std::string_view(fileText, size), line) {}

    std::uint32_t file;
    char* text;
    std::uint64_t base;
    std::string where;
    LineReader reader;
    bool inStanza = false;
    std::size_t stanzaStart = 0;
    std::size_t firstLine = 0;
    std::size_t previousName = StanzaStart;
    std::string_view package;
    std::string_view architecture;
    std::string_view multiArch;
    std::string_view status;
    bool havePackage = false;
    // The field being read: its first line and where that starts; NoField after a line that
    // is no field, whose continuation lines go with it.
    std::string_view fieldLine;
    std::size_t fieldStart = NoField;
    bool inField = false;
    // Blank lines inside values, reported with the package once its name is known.
    std::vector<std::pair<std::uint64_t, std::string_view>> blankLines;
    unsigned stanzas = 0;

    // end is where the next line starts, so the length covers the field's name, its continuation
    // lines and their line feeds. Exactly MaxLineBytes still passes.
    bool fieldTooLong(std::size_t end) const {
        return fieldStart != NoField && end - fieldStart > MaxLineBytes;
    }
};

// Splits the text at empty lines and hands each stanza to endStanza(). The text must hold whole
// stanzas, since its end closes the last one, and must be writable, as package names are put in
// lower case in place. io_Line carries the number of lines read from one piece to the next and is
// updated only when the text was read to its end.
StatusDatabase::LoadResult StatusDatabase::index(std::uint32_t file, char* const text,
                                                 std::size_t size, std::uint64_t base,
                                                 std::uint64_t& io_Line,
                                                 const InterruptQuery& interrupted,
                                                 std::string& o_Error) {
    StanzaScan scan(file, text, size, base, io_Line,
                    "parsing file '" + m_Files[file].name + "' near line ");
    std::string_view line;
    while (scan.reader.next(line)) {
        const auto offset = static_cast<std::size_t>(line.data() - text);
        if (line.empty()) {
            if (scan.inStanza) {
                if (scan.fieldTooLong(offset)) {
                    return tooLong(scan, o_Error);
                }
                endStanza(scan, offset, scan.reader.lineNumber());
                if (interrupted && scan.stanzas % StanzasPerInterruptPoll == 0 && interrupted()) {
                    return LoadResult::Interrupted;
                }
            }
            continue;
        }
        // Whatever line comes first opens the stanza, even a continuation line. Lines are appended
        // stanza by stanza, so the present size of m_LineStarts is this stanza's first index.
        if (!scan.inStanza) {
            scan.inStanza = true;
            scan.stanzaStart = offset;
            scan.firstLine = m_LineStarts.size();
            scan.previousName = StanzaStart;
        }
        if (isContinuationLine(line)) {
            // Inside a field only a blank continuation line is odd. Outside one, only a
            // continuation line that opens the stanza is reported: a second one after it, or one
            // after a line that is no field, passes silently because the line it goes with has
            // been reported.
            if (scan.inField ? isBlank(line) : line.data() == text + scan.stanzaStart) {
                oddContinuationLine(scan);
            }
            continue;
        }
        if (!fieldLine(scan, line, offset, o_Error)) {
            return LoadResult::Failed;
        }
    }
    if (scan.inStanza) {
        if (scan.fieldTooLong(size)) {
            return tooLong(scan, o_Error);
        }
        endStanza(scan, size, scan.reader.lineNumber() + 1);
    }
    io_Line = scan.reader.lineNumber();
    if (interrupted && interrupted()) {
        return LoadResult::Interrupted;
    }
    return LoadResult::Loaded;
}

StatusDatabase::LoadResult StatusDatabase::tooLong(const StanzaScan& scan, std::string& o_Error) {
    o_Error = scan.where + std::to_string(scan.reader.lineNumber()) + ": the value of field '" +
              std::string(scan.fieldLine.substr(0, scan.fieldLine.find(':'))) +
              "' is longer than " + std::to_string(MaxLineBytes) + " bytes";
    return LoadResult::Failed;
}

// A blank one inside a value, or one before any field.
void StatusDatabase::oddContinuationLine(StanzaScan& scan) {
    if (scan.inField) {
        scan.blankLines.emplace_back(scan.reader.lineNumber() - 1,
                                     scan.fieldLine.substr(0, scan.fieldLine.find(':')));
    } else {
        diagnose(Diagnostic::Level::Warning, scan.file,
                 scan.where + std::to_string(scan.reader.lineNumber()) +
                     ": continuation line without a field, ignored");
    }
}

// Inlined: the path of every field line.
[[gnu::always_inline]] inline bool StatusDatabase::fieldLine(StanzaScan& scan,
                                                             std::string_view line,
                                                             std::size_t offset,
                                                             std::string& o_Error) {
    // A field's length is known only when the next field line starts, so this checks the previous
    // one; index() checks the last one of a stanza.
    if (scan.fieldTooLong(offset)) {
        tooLong(scan, o_Error);
        return false;
    }
    if (offset - scan.stanzaStart > MaxStanzaBytes) {
        o_Error = scan.where + std::to_string(scan.reader.lineNumber()) +
                  ": a stanza is longer than " + std::to_string(MaxStanzaBytes) + " bytes";
        return false;
    }
    // Each line that gets this far adds one entry to m_LineStarts and one to m_LineNames, on both
    // paths below. A stanza's range of indexes is valid for both only while they grow together.
    m_LineStarts.push_back(static_cast<std::uint32_t>(offset - scan.stanzaStart));
    std::size_t colon = 0;
    const std::uint8_t number = lineName(scan, line, colon);
    if (colon == line.size()) {
        m_LineNames.push_back(AbsentName);
        diagnose(Diagnostic::Level::Warning, scan.file,
                 scan.where + std::to_string(scan.reader.lineNumber()) +
                     ": line is neither a field nor a continuation, ignored");
        scan.fieldStart = NoField;
        scan.inField = false;
        return true;
    }
    m_LineNames.push_back(number);
    // Teaches lineName() its next guess: after Package followed by Status, the next Package line
    // makes Status the first name tried.
    m_NextName[scan.previousName] = number;
    scan.previousName = number;
    scan.fieldLine = line;
    scan.fieldStart = offset;
    scan.inField = true;
    const std::string_view rest = line.substr(colon + 1);
    // A field written twice overwrites the view, so its last occurrence counts. Only the first
    // line of a value is kept.
    switch (number) {
        case PackageName:
            scan.package = rest;
            scan.havePackage = true;
            break;
        case ArchitectureName:
            scan.architecture = rest;
            break;
        case MultiArchName:
            scan.multiArch = rest;
            break;
        case StatusName:
            scan.status = rest;
            break;
        default:
            break;
    }
    return true;
}

// Returns the number of the line's name and where its colon is. A line without a colon gives
// AbsentName and the line's length, which is how fieldLine() tells it apart.
inline std::uint8_t StatusDatabase::lineName(const StanzaScan& scan, std::string_view line,
                                             std::size_t& o_Colon) {
    // Stanzas mostly list the same fields in the same order: the name that came after the
    // previous one last time is tried first.
    // Its spelling as first met is compared before any case is folded.
    const std::uint8_t guess = m_NextName[scan.previousName];
    std::size_t colon = guess < m_NameTexts.size() ? m_NameTexts[guess].size() : 0;
    std::uint8_t number = guess;
    bool hasNul = false;
    // With a guess of "status" the colon must be at index 6, so "Status: install ok installed" is
    // settled by one character and one comparison of six. A different name of the same length, or
    // a line too short, falls through to the search.
    if (colon == 0 || colon >= line.size() || line[colon] != ':' ||
        (line.compare(0, colon, m_NameSpellings[guess]) != 0 &&
         !equalsLowerCase(line.substr(0, colon), m_NameTexts[guess]))) {
        // The name ends at the first colon, or before at a NUL.
        std::size_t nameEnd = std::string_view::npos;
        for (colon = 0; colon < line.size() && line[colon] != ':'; ++colon) {
            if (line[colon] == '\0' && nameEnd == std::string_view::npos) {
                nameEnd = colon;
            }
        }
        number = colon == line.size() ? AbsentName
                                      : numberLineName(line.substr(0, std::min(colon, nameEnd)));
        if (number == OtherName && nameEnd == std::string_view::npos) {
            std::string& other = m_Scratch.assign(line.substr(0, colon));
            lowerInPlace(&other[0], other.size());
            m_OtherNames.insert(other);
        }
        hasNul = nameEnd != std::string_view::npos;
    }
    if (number < NamedFields && !hasNul) {
        m_NameSeen[number] = true;
    }
    o_Colon = colon;
    return number;
}

void StatusDatabase::endStanza(StanzaScan& scan, std::size_t end, std::uint64_t endLine) {
    const std::string_view name = cutAtNul(trimmed(scan.package));
    char* const text = scan.text;
    if (!scan.havePackage) {
        skipStanza(scan);
        diagnose(
            Diagnostic::Level::Warning, scan.file,
            scan.where + std::to_string(endLine) + ": stanza without a 'Package' field, skipped");
    } else {
        // An empty name may have no position in the text at all.
        if (!name.empty()) {
            // Lowered in the text itself, before the name is checked and kept, so that the text,
            // the kept copy and comparisons by name agree. The sum turns the read-only view into a
            // writable pointer to the same bytes.
            lowerInPlace(text + (name.data() - text), name.size());
        }
        if (!isValidPackageName(name)) {
            skipStanza(scan);
            diagnose(Diagnostic::Level::Warning, scan.file,
                     scan.where + std::to_string(endLine) + ": invalid package name '" +
                         std::string(name) + "', stanza skipped");
        } else {
            const std::string_view same = cutAtNul(trimmed(scan.multiArch));
            // The stanza's position counts from the start of the file, the name's from the start
            // of the stanza: with base 1000000 and stanzaStart 300 the stanza is at 1000300. The
            // strings are kept as copies because loadStatus() moves other text over this piece
            // once it is indexed.
            Instance stanza{scan.base + scan.stanzaStart,
                            static_cast<std::uint32_t>(end - scan.stanzaStart),
                            static_cast<std::uint32_t>(
                                name.empty() ? 0 : name.data() - (text + scan.stanzaStart)),
                            m_Strings.keep(name),
                            m_Strings.keep(cutAtNul(trimmed(scan.architecture))),
                            scan.file,
                            static_cast<std::uint32_t>(scan.firstLine),
                            static_cast<std::uint32_t>(m_LineStarts.size() - scan.firstLine),
                            NoInstance,
                            parseState(scan.status),
                            equalsIgnoringCase(same, "same"),
                            true};
            // describeAt() needs the architecture and Multi-Arch as well, which may come after the
            // blank line, so these wait until the stanza is complete.
            for (const auto& [line, field] : scan.blankLines) {
                diagnose(Diagnostic::Level::Warning, scan.file,
                         scan.where + std::to_string(line) + " package '" + describeAt(stanza) +
                             "': blank line in value of field '" + std::string(field) + "'");
            }
            place(stanza, std::string_view(text + scan.stanzaStart, end - scan.stanzaStart),
                  endLine);
        }
    }
    // Without this a stanza lacking a Status or Architecture field would take the value of the one
    // before it.
    scan.package = scan.architecture = scan.multiArch = scan.status = {};
    scan.havePackage = false;
    scan.inStanza = false;
    scan.fieldStart = NoField;
    scan.inField = false;
    scan.blankLines.clear();
    ++scan.stanzas;
}

// A skipped stanza's lines are not kept.
void StatusDatabase::skipStanza(const StanzaScan& scan) {
    // This works because the stanza's lines are the last ones added. Names it brought into
    // m_NameSeen and m_OtherNames stay.
    m_LineStarts.resize(scan.firstLine);
    m_LineNames.resize(scan.firstLine);
}

// The name as dpkg-query names the instance (its code).
std::string StatusDatabase::describeAt(const Instance& stanza) const {
    std::string name(stanza.name);
    if (qualified(stanza)) {
        name += ':';
        name += stanza.architecture;
    }
    return name;
}

// With amd64 as native architecture, a "same" package shows as libc6:amd64 and a foreign one that
// is not "same" as wine:i386, while others that are native or of architecture all stay bare.
bool StatusDatabase::qualified(const Instance& stanza) const {
    return !stanza.architecture.empty() &&
           (stanza.same ||
            (stanza.architecture != m_NativeArchitecture && stanza.architecture != "all"));
}

// Which instance a stanza is, as dpkg decides it: in the status file one per architecture;
// in a journal a "Multi-Arch: same" stanza is one per architecture too unless the one
// installed instance is not "same", while any other stanza replaces the one installed
// instance. Conflicts dpkg refuses are reported and read soundly.
void StatusDatabase::place(const Instance& stanza, std::string_view text, std::uint64_t endLine) {
    const auto added = static_cast<std::uint32_t>(m_Instances.size());
    const std::uint32_t first = firstOfName(stanza);
    if (first == NoInstance) {
        return;
    }
    std::uint32_t sameArchitecture = NoInstance;
    std::uint32_t last = NoInstance;
    std::vector<std::uint32_t> installed;
    // last follows instances no longer live too, since a new one must be linked at the very end of
    // the chain.
    for (std::uint32_t i = first; i != NoInstance; i = m_Instances[i].nextOfName) {
        last = i;
        const Instance& other = m_Instances[i];
        if (!other.live) {
            continue;
        }
        if (other.architecture == stanza.architecture) {
            sameArchitecture = i;
        }
        if (other.state != PackageState::NotInstalled) {
            installed.push_back(i);
        }
    }
    const std::string at = "parsing file '" + m_Files[stanza.file].name + "' near line " +
                           std::to_string(endLine) + " package '" + describeAt(stanza) + "': ";
    if (stanza.file == 0) {
        if (stanza.state != PackageState::NotInstalled) {
            bool anySame = false;
            std::uint32_t single = NoInstance;
            for (const std::uint32_t i : installed) {
                anySame = anySame || m_Instances[i].same;
                single = m_Instances[i].same ? single : i;
            }
            // A mix is reported but not resolved: the stanza goes on to the rule of one per
            // architecture below.
            if ((anySame && !stanza.same) || (single != NoInstance && stanza.same)) {
                diagnose(Diagnostic::Level::Error, stanza.file,
                         at + "mixed non-coinstallable and coinstallable package instances "
                              "present; most probably due to an upgrade from an unofficial dpkg");
            } else if (single != NoInstance) {
                diagnose(Diagnostic::Level::Error, stanza.file,
                         at + "multiple non-coinstallable package instances present; most "
                              "probably due to an upgrade from an unofficial dpkg");
                // Of two installed instances that are not "same", the later stanza takes the place
                // of the earlier, even when the architectures differ.
                replace(single, stanza);
                return;
            }
        }
    } else if (!stanza.same && installed.size() > 1) {
        std::string multiArch = stanzaValue(text, "multi-arch");
        lowerInPlace(&multiArch[0], multiArch.size());
        std::string version = stanzaValue(text, "version");
        normaliseVersion(version);
        diagnose(Diagnostic::Level::Error, stanza.file,
                 "package " + std::string(stanza.name) + ":" + std::string(stanza.architecture) +
                     " (" + version + ") with field 'Multi-Arch: " +
                     (multiArch.empty() ? "no" : multiArch) + "' is not co-installable with " +
                     std::string(stanza.name) + " which has multiple installed instances");
        // The others are marked dead instead of erased, because the chains, m_Names and
        // m_LastNameFirst hold indexes into m_Instances. Of two installed instances, amd64 and
        // i386, one stays live: the first, overwritten by the stanza.
        for (std::size_t i = 1; i < installed.size(); ++i) {
            m_Instances[installed[i]].live = false;
        }
        replace(installed[0], stanza);
        return;
    } else if (installed.size() == 1 && (!stanza.same || !m_Instances[installed[0]].same)) {
        // The architecture is not compared: a journal stanza for foo:i386 replaces an installed
        // foo:amd64 unless both are "same". Nor is the stanza's state, so one that records a
        // removal takes the place of the installed instance as well.
        replace(installed[0], stanza);
        return;
    }
    if (sameArchitecture != NoInstance) {
        replace(sameArchitecture, stanza);
        return;
    }
    // added was taken before anything was appended, so it is the index this entry gets. The link
    // is written through an index, as push_back() may move the instances.
    m_Instances.push_back(stanza);
    m_Instances[last].nextOfName = added;
}

// Returns the index of the first instance of the stanza's name, or appends the stanza and returns
// NoInstance if the name is new. While names arrive in ascending order, a comparison with the last
// one is enough. The first name out of order switches to the map, until reset(): after a, b, c,
// another b is looked up there and gives 1.
std::uint32_t StatusDatabase::firstOfName(const Instance& stanza) {
    const auto added = static_cast<std::uint32_t>(m_Instances.size());
    if (m_NamesInOrder) {
        const int order = m_Instances.empty() ? 1 : stanza.name.compare(m_LastName);
        if (order > 0) {
            m_LastName = stanza.name;
            m_LastNameFirst = added;
            m_Instances.push_back(stanza);
            return NoInstance;
        }
        if (order == 0) {
            return m_LastNameFirst;
        }
        m_NamesInOrder = false;
    }
    // load() frees the map, so it may have to be built again from the instances when text is
    // added.
    if (!m_NamesIndexed) {
        // Every instance of a name follows its first one.
        m_Names.reserve(2 * m_Instances.size());
        for (std::uint32_t i = 0; i < added; ++i) {
            m_Names.try_emplace(m_Instances[i].name, i);
        }
        m_NamesIndexed = true;
    }
    const auto [first, isNew] = m_Names.try_emplace(stanza.name, added);
    if (isNew) {
        m_Instances.push_back(stanza);
        return NoInstance;
    }
    return first->second;
}

// Overwriting in place keeps the index, so m_Names, the chain and the position among the instances
// stay right; only the link to the next one must survive the copy. The old stanza's entries stay
// behind in m_LineStarts and m_LineNames.
void StatusDatabase::replace(std::uint32_t target, const Instance& stanza) {
    Instance& replaced = m_Instances[target];
    const std::uint32_t next = replaced.nextOfName;
    replaced = stanza;
    replaced.nextOfName = next;
}

// A new name gets the next free number until NamedFields are given out; names after that share
// OtherName. The known names come first, from the constructor. reset() does not clear the tables,
// so a number keeps its meaning when the files are read again.
std::uint8_t StatusDatabase::numberLineName(std::string_view name) {
    for (std::size_t number = 0; number < m_NameTexts.size(); ++number) {
        if (equalsLowerCase(name, m_NameTexts[number])) {
            return static_cast<std::uint8_t>(number);
        }
    }
    if (m_NameTexts.size() == NamedFields) {
        return OtherName;
    }
    m_NameSpellings.emplace_back(name);
    std::string& text = m_NameTexts.emplace_back(name);
    lowerInPlace(&text[0], text.size());
    return static_cast<std::uint8_t>(m_NameTexts.size() - 1);
}

}  // namespace Dpkg
