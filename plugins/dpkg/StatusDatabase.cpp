#include "StatusDatabase.h"

#include <qor/Utf8.h>
#include "LineReader.h"
#include "Text.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

namespace Dpkg {

namespace {

// Loading polls the interrupt query once per this many stanzas: the query takes a lock.
constexpr unsigned StanzasPerInterruptPoll = 256;
constexpr std::size_t NoField = static_cast<std::size_t>(-1);
// Lines are found in their stanza by 32-bit offsets.
constexpr std::size_t MaxStanzaBytes = UINT32_MAX;
// A stanza takes about a hundred bytes per line: room for the lines of a file, with margin,
// that is only used as far as needed.
constexpr std::size_t BytesPerLineReserved = 24;
// A status file rewritten in place while it is indexed is read again, this many times in all.
constexpr int ReadAttempts = 4;
// The status file is indexed this much at a time, and its values are read again in pieces of
// this size: rows come in the order of the file.
constexpr std::size_t IndexChunk = std::size_t{1} << 20;
constexpr std::size_t WindowBytes = 256 * 1024;
constexpr std::size_t StringBlock = 64 * 1024;

// Where the text after its last empty line starts, where stanzas end; 0 if it has none.
std::size_t afterLastEmptyLine(std::string_view text) {
    std::size_t lineEnd = text.rfind('\n');
    while (lineEnd != std::string_view::npos) {
        const std::size_t before =
            lineEnd == 0 ? std::string_view::npos : text.rfind('\n', lineEnd - 1);
        const std::size_t lineStart = before == std::string_view::npos ? 0 : before + 1;
        const std::size_t length = lineEnd - lineStart;
        if (length == 0 || (length == 1 && text[lineStart] == '\r')) {
            return lineEnd + 1;
        }
        lineEnd = before;
    }
    return 0;
}

bool isDigits(const char* name) {
    if (*name == '\0') {
        return false;
    }
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9') {
            return false;
        }
    }
    return true;
}

PackageState parseState(std::string_view status) {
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

// Most values are ASCII, which is widened as it stands, into the room the value has kept.
bool isAscii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void widen(std::string_view bytes, std::wstring& o_Value) {
    o_Value.resize(bytes.size());
    wchar_t* const out = &o_Value[0];
    unsigned char any = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        any |= byte;
        out[i] = byte;
    }
    if (any >= 0x80) {
        o_Value.clear();
        decodeUtf8(bytes, o_Value, NulByte::Keep);
    }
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

StatusDatabase::StatusDatabase(std::string nativeArchitecture)
    : m_NativeArchitecture(std::move(nativeArchitecture)),
      m_NameTexts(std::begin(KnownNameTexts), std::end(KnownNameTexts)),
      m_NameSpellings(std::begin(KnownNameSpellings), std::end(KnownNameSpellings)) {}

void StatusDatabase::setRoot(const std::string& root) {
    m_Root.reset();
    if (!root.empty()) {
        m_Root.emplace(root);
    }
}

std::string_view StatusDatabase::Strings::keep(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    if (m_Room - m_Used < text.size()) {
        m_Room = std::max(StringBlock, text.size());
        m_Blocks.emplace_back(new char[m_Room]);
        m_Used = 0;
    }
    char* const kept = m_Blocks.back().get() + m_Used;
    std::memcpy(kept, text.data(), text.size());
    m_Used += text.size();
    return {kept, text.size()};
}

void StatusDatabase::Strings::clear() {
    m_Blocks.clear();
    m_Used = m_Room = 0;
}

StatusDatabase::LoadResult StatusDatabase::load(const std::string& adminDir,
                                                const InterruptQuery& interrupted,
                                                std::string& o_Error) {
    const std::string rootPrefix = m_Root ? m_Root->prefix() + "/" : std::string();
    if (m_Root && adminDir.compare(0, rootPrefix.size(), rootPrefix) == 0) {
        m_AdminDir.emplace(*m_Root, std::string_view(adminDir).substr(rootPrefix.size() - 1));
    } else {
        m_AdminDir.emplace(adminDir);
    }
    for (int attempt = 1;; ++attempt) {
        switch (loadOnce(interrupted, o_Error)) {
            case Attempt::Loaded:
                // Only adding text needs the names again.
                std::unordered_map<std::string_view, std::uint32_t>().swap(m_Names);
                return LoadResult::Loaded;
            case Attempt::Failed:
                return LoadResult::Failed;
            case Attempt::Interrupted:
                return LoadResult::Interrupted;
            case Attempt::Changed:
                break;
        }
        reset();
        if (attempt == ReadAttempts) {
            o_Error +=
                " changed while it was read, " + std::to_string(ReadAttempts) + " times in a row";
            return LoadResult::Failed;
        }
        // A file written in the tick it was opened in is read again in a later tick.
        timespec tick{};
        ::clock_getres(CLOCK_REALTIME_COARSE, &tick);
        ::nanosleep(&tick, nullptr);
    }
}

void StatusDatabase::reset() {
    m_MultiArchInfoLayout = false;
    m_Files.clear();
    m_Instances.clear();
    m_Names.clear();
    m_Diagnostics.clear();
    m_Order.clear();
    m_LineStarts.clear();
    m_LineNames.clear();
    m_NameSeen.fill(false);
    m_OtherNames.clear();
    m_Strings.clear();
}

StatusDatabase::Attempt StatusDatabase::loadOnce(const InterruptQuery& interrupted,
                                                 std::string& o_Error) {
    const RootDir& database = *m_AdminDir;

    // The info directory names the files of "Multi-Arch: same" packages with their
    // architecture from layout format 1 on.
    FileBytes format;
    std::string ignored;
    if (readFile(database, "/info/format", 64, format, ignored) == ReadResult::Read) {
        m_MultiArchInfoLayout = std::atoi(std::string(format.view()).c_str()) >= 1;
    }

    std::vector<std::string> journals;
    const std::string updatesDir = "/updates";
    if (DIR* updates = database.openDirectory(updatesDir)) {
        while (const dirent* entry = ::readdir(updates)) {
            if (isDigits(entry->d_name)) {
                journals.emplace_back(entry->d_name);
            }
        }
        ::closedir(updates);
        std::sort(journals.begin(), journals.end(), [](const auto& a, const auto& b) {
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        });
    } else if (errno != ENOENT && errno != ENOTDIR) {
        o_Error = "cannot read the journal directory " + database.show(updatesDir) + ": " +
                  std::strerror(errno);
        return Attempt::Failed;
    }

    const Attempt status = loadStatus(database, "/status", interrupted, o_Error);
    if (status != Attempt::Loaded) {
        return status;
    }
    for (const auto& journal : journals) {
        const std::string name = updatesDir + "/" + journal;
        std::string path = database.show(name);
        FileBytes text;
        switch (readFile(database, name, MaxLineBytes, text, o_Error, StateCheck::Settled)) {
            case ReadResult::Read:
                break;
            case ReadResult::Absent:
                o_Error = "cannot open " + path + ": " + std::strerror(ENOENT);
                return Attempt::Failed;
            case ReadResult::Failed:
                return Attempt::Failed;
            case ReadResult::Changed:
                o_Error = path;
                return Attempt::Changed;
        }
        m_Names.reserve(m_Names.size() + text.size() / 512);
        m_Files.push_back({std::move(path), std::move(text), nullptr});
        const auto file = static_cast<std::uint32_t>(m_Files.size() - 1);
        std::uint64_t line = 0;
        const LoadResult result = index(file, m_Files.back().text.data(),
                                        m_Files.back().text.size(), 0, line, interrupted, o_Error);
        if (result != LoadResult::Loaded) {
            return result == LoadResult::Failed ? Attempt::Failed : Attempt::Interrupted;
        }
        endFile(file);
    }
    finish();
    return Attempt::Loaded;
}

// The status file is indexed a piece of whole stanzas at a time and kept open.
StatusDatabase::Attempt StatusDatabase::loadStatus(const RootDir& database, std::string_view name,
                                                   const InterruptQuery& interrupted,
                                                   std::string& o_Error) {
    const std::string path = database.show(name);
    auto open = std::make_unique<OpenFile>();
    const ReadResult opened = open->open(database, name, o_Error);
    if (opened == ReadResult::Absent) {
        o_Error = "cannot open " + path + ": " + std::strerror(ENOENT);
    }
    if (opened != ReadResult::Read) {
        return Attempt::Failed;
    }
    const auto expected = static_cast<std::size_t>(open->identity().size);
    // A stanza takes some hundred bytes: room for the names without rehashing.
    m_Names.reserve(expected / 512);
    m_LineStarts.reserve(expected / BytesPerLineReserved);
    m_LineNames.reserve(m_LineStarts.capacity());
    m_Files.push_back({path, FileBytes(), std::move(open)});
    OpenFile& file = *m_Files.back().open;
    // A change may show as any failure: it is told first.
    const auto failed = [&file, &path, &o_Error](Attempt result) {
        if (!file.unchanged()) {
            o_Error = path;
            return Attempt::Changed;
        }
        return result;
    };

    FileBytes chunk;
    chunk.reserve(std::min(expected + 1, IndexChunk));
    std::uint64_t base = 0;
    std::uint64_t line = 0;
    std::size_t lineStart = 0;
    bool blank = true;
    for (;;) {
        // A stanza longer than the room read so far: the room grows.
        if (chunk.size() == chunk.capacity()) {
            chunk.reserve(chunk.capacity() * 2);
        }
        const std::size_t kept = chunk.size();
        const long got = file.read(chunk.data() + kept, chunk.capacity() - kept);
        if (got < 0) {
            o_Error = "cannot read " + path + ": " + std::strerror(errno);
            return failed(Attempt::Failed);
        }
        chunk.resize(kept + static_cast<std::size_t>(got));
        const void* feed = ::memrchr(chunk.data() + kept, '\n', static_cast<std::size_t>(got));
        if (feed != nullptr) {
            lineStart = static_cast<std::size_t>(static_cast<const char*>(feed) - chunk.data()) + 1;
        }
        if (chunk.size() - lineStart > MaxLineBytes) {
            o_Error = path + " holds a line longer than " + std::to_string(MaxLineBytes) + " bytes";
            return failed(Attempt::Failed);
        }
        const bool atEnd = got == 0;
        const std::size_t whole = atEnd ? chunk.size() : afterLastEmptyLine(chunk.view());
        if (whole == 0 && !atEnd) {
            continue;
        }
        blank = blank && isBlank(chunk.view().substr(0, whole));
        const LoadResult result = index(0, chunk.data(), whole, base, line, interrupted, o_Error);
        if (result != LoadResult::Loaded) {
            return result == LoadResult::Failed ? failed(Attempt::Failed) : Attempt::Interrupted;
        }
        if (atEnd) {
            break;
        }
        std::memmove(chunk.data(), chunk.data() + whole, chunk.size() - whole);
        chunk.resize(chunk.size() - whole);
        base += whole;
        lineStart -= whole;
    }
    if (!file.unchanged()) {
        o_Error = path;
        return Attempt::Changed;
    }
    endFile(0);
    // Text without a single package is no database: it must not pass for an empty one.
    if (!blank && m_Instances.empty()) {
        o_Error = path + " holds no package that can be read";
        return Attempt::Failed;
    }
    return Attempt::Loaded;
}

StatusDatabase::LoadResult StatusDatabase::addText(std::string_view text,
                                                   const InterruptQuery& interrupted,
                                                   std::string name) {
    m_Files.push_back({std::move(name), FileBytes(text), nullptr});
    const auto file = static_cast<std::uint32_t>(m_Files.size() - 1);
    m_LineStarts.reserve(m_LineStarts.size() + text.size() / BytesPerLineReserved);
    m_LineNames.reserve(m_LineStarts.capacity());
    std::string error;
    std::uint64_t line = 0;
    const LoadResult result = index(file, m_Files.back().text.data(), m_Files.back().text.size(), 0,
                                    line, interrupted, error);
    if (result == LoadResult::Failed) {
        m_Diagnostics.push_back({Diagnostic::Level::Error, error});
    }
    if (result == LoadResult::Loaded) {
        endFile(file);
    }
    finish();
    return result;
}

void StatusDatabase::endFile(std::uint32_t file) {
    const File& from = m_Files[file];
    if (from.diagnostics > DiagnosticsPerFile) {
        m_Diagnostics.push_back(
            {Diagnostic::Level::Warning, std::to_string(from.diagnostics - DiagnosticsPerFile) +
                                             " more problems in file '" + from.name + "'"});
    }
}

void StatusDatabase::diagnose(Diagnostic::Level level, std::uint32_t file, std::string text) {
    File& from = m_Files[file];
    if (++from.diagnostics <= DiagnosticsPerFile) {
        m_Diagnostics.push_back({level, std::move(text)});
    }
}

// NOLINTNEXTLINE(readability-function-size): one pass over a file, stage after stage.
StatusDatabase::LoadResult StatusDatabase::index(std::uint32_t file, char* const text,
                                                 std::size_t size, std::uint64_t base,
                                                 std::uint64_t& io_Line,
                                                 const InterruptQuery& interrupted,
                                                 std::string& o_Error) {
    const std::string where = "parsing file '" + m_Files[file].name + "' near line ";
    LineReader reader(std::string_view(text, size), io_Line);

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

    const auto fieldTooLong = [&](std::size_t end) {
        if (fieldStart == NoField || end - fieldStart <= MaxLineBytes) {
            return false;
        }
        o_Error = where + std::to_string(reader.lineNumber()) + ": the value of field '" +
                  std::string(fieldLine.substr(0, fieldLine.find(':'))) + "' is longer than " +
                  std::to_string(MaxLineBytes) + " bytes";
        return true;
    };
    const auto endStanza = [&](std::size_t end, std::uint64_t endLine) {
        const std::string_view name = cutAtNul(trimmed(package));
        const std::size_t lineCount = m_LineStarts.size() - firstLine;
        // A skipped stanza's lines are not kept.
        const auto skipped = [&]() {
            m_LineStarts.resize(firstLine);
            m_LineNames.resize(firstLine);
        };
        if (!havePackage) {
            skipped();
            diagnose(
                Diagnostic::Level::Warning, file,
                where + std::to_string(endLine) + ": stanza without a 'Package' field, skipped");
        } else {
            // An empty name may have no position in the text at all.
            if (!name.empty()) {
                lowerInPlace(text + (name.data() - text), name.size());
            }
            if (!isValidPackageName(name)) {
                skipped();
                diagnose(Diagnostic::Level::Warning, file,
                         where + std::to_string(endLine) + ": invalid package name '" +
                             std::string(name) + "', stanza skipped");
            } else {
                const std::string_view same = cutAtNul(trimmed(multiArch));
                Instance stanza{base + stanzaStart,
                                static_cast<std::uint32_t>(end - stanzaStart),
                                static_cast<std::uint32_t>(
                                    name.empty() ? 0 : name.data() - (text + stanzaStart)),
                                m_Strings.keep(name),
                                m_Strings.keep(cutAtNul(trimmed(architecture))),
                                file,
                                static_cast<std::uint32_t>(firstLine),
                                static_cast<std::uint32_t>(lineCount),
                                NoInstance,
                                parseState(status),
                                equalsIgnoringCase(same, "same"),
                                true};
                for (const auto& [line, field] : blankLines) {
                    diagnose(Diagnostic::Level::Warning, file,
                             where + std::to_string(line) + " package '" + describeAt(stanza) +
                                 "': blank line in value of field '" + std::string(field) + "'");
                }
                place(stanza, std::string_view(text + stanzaStart, end - stanzaStart), endLine);
            }
        }
        package = architecture = multiArch = status = {};
        havePackage = false;
        inStanza = false;
        fieldStart = NoField;
        inField = false;
        blankLines.clear();
        ++stanzas;
    };

    std::string_view line;
    while (reader.next(line)) {
        const auto offset = static_cast<std::size_t>(line.data() - text);
        if (line.empty()) {
            if (inStanza) {
                if (fieldTooLong(offset)) {
                    return LoadResult::Failed;
                }
                endStanza(offset, reader.lineNumber());
                if (interrupted && stanzas % StanzasPerInterruptPoll == 0 && interrupted()) {
                    return LoadResult::Interrupted;
                }
            }
            continue;
        }
        if (!inStanza) {
            inStanza = true;
            stanzaStart = offset;
            firstLine = m_LineStarts.size();
            previousName = StanzaStart;
        }
        if (isContinuationLine(line)) {
            if (inField && isBlank(line)) {
                blankLines.emplace_back(reader.lineNumber() - 1,
                                        fieldLine.substr(0, fieldLine.find(':')));
            } else if (!inField && line.data() == text + stanzaStart) {
                diagnose(Diagnostic::Level::Warning, file,
                         where + std::to_string(reader.lineNumber()) +
                             ": continuation line without a field, ignored");
            }
            continue;
        }
        if (fieldTooLong(offset)) {
            return LoadResult::Failed;
        }
        if (offset - stanzaStart > MaxStanzaBytes) {
            o_Error = where + std::to_string(reader.lineNumber()) + ": a stanza is longer than " +
                      std::to_string(MaxStanzaBytes) + " bytes";
            return LoadResult::Failed;
        }
        m_LineStarts.push_back(static_cast<std::uint32_t>(offset - stanzaStart));
        // Stanzas mostly list the same fields in the same order: the name that came after the
        // previous one last time is tried first.
        // Its spelling as first met is compared before any case is folded.
        const std::uint8_t guess = m_NextName[previousName];
        std::size_t colon = guess < m_NameTexts.size() ? m_NameTexts[guess].size() : 0;
        std::uint8_t number = guess;
        bool hasNul = false;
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
            number = colon == line.size()
                         ? AbsentName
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
        if (colon == line.size()) {
            m_LineNames.push_back(AbsentName);
            diagnose(Diagnostic::Level::Warning, file,
                     where + std::to_string(reader.lineNumber()) +
                         ": line is neither a field nor a continuation, ignored");
            fieldStart = NoField;
            inField = false;
            continue;
        }
        m_LineNames.push_back(number);
        m_NextName[previousName] = number;
        previousName = number;
        fieldLine = line;
        fieldStart = offset;
        inField = true;
        const std::string_view rest = line.substr(colon + 1);
        switch (number) {
            case PackageName:
                package = rest;
                havePackage = true;
                break;
            case ArchitectureName:
                architecture = rest;
                break;
            case MultiArchName:
                multiArch = rest;
                break;
            case StatusName:
                status = rest;
                break;
            default:
                break;
        }
    }
    if (inStanza) {
        if (fieldTooLong(size)) {
            return LoadResult::Failed;
        }
        endStanza(size, reader.lineNumber() + 1);
    }
    io_Line = reader.lineNumber();
    if (interrupted && interrupted()) {
        return LoadResult::Interrupted;
    }
    return LoadResult::Loaded;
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
    const auto [first, isNew] = m_Names.try_emplace(stanza.name, added);
    if (isNew) {
        m_Instances.push_back(stanza);
        return;
    }
    std::uint32_t sameArchitecture = NoInstance;
    std::uint32_t last = NoInstance;
    std::vector<std::uint32_t> installed;
    for (std::uint32_t i = first->second; i != NoInstance; i = m_Instances[i].nextOfName) {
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
            if ((anySame && !stanza.same) || (single != NoInstance && stanza.same)) {
                diagnose(Diagnostic::Level::Error, stanza.file,
                         at + "mixed non-coinstallable and coinstallable package instances "
                              "present; most probably due to an upgrade from an unofficial dpkg");
            } else if (single != NoInstance) {
                diagnose(Diagnostic::Level::Error, stanza.file,
                         at + "multiple non-coinstallable package instances present; most "
                              "probably due to an upgrade from an unofficial dpkg");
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
        for (std::size_t i = 1; i < installed.size(); ++i) {
            m_Instances[installed[i]].live = false;
        }
        replace(installed[0], stanza);
        return;
    } else if (installed.size() == 1 && (!stanza.same || !m_Instances[installed[0]].same)) {
        replace(installed[0], stanza);
        return;
    }
    if (sameArchitecture != NoInstance) {
        replace(sameArchitecture, stanza);
        return;
    }
    m_Instances.push_back(stanza);
    m_Instances[last].nextOfName = added;
}

void StatusDatabase::replace(std::uint32_t target, const Instance& stanza) {
    Instance& replaced = m_Instances[target];
    const std::uint32_t next = replaced.nextOfName;
    replaced = stanza;
    replaced.nextOfName = next;
}

void StatusDatabase::finish() {
    m_Dependencies.reset();
    m_Order.clear();
    for (std::uint32_t i = 0; i < m_Instances.size(); ++i) {
        if (m_Instances[i].live) {
            m_Order.push_back(i);
        }
    }
    const auto before = [this](std::uint32_t a, std::uint32_t b) {
        const Instance& left = m_Instances[a];
        const Instance& right = m_Instances[b];
        const int byName = left.name.compare(right.name);
        return byName != 0 ? byName < 0 : left.architecture < right.architecture;
    };
    // dpkg writes its status file in this order already.
    if (!std::is_sorted(m_Order.begin(), m_Order.end(), before)) {
        std::sort(m_Order.begin(), m_Order.end(), before);
    }
    // Two instances whose architectures both go unqualified (the native one and "all") have
    // one code: the installed one, else the one placed later, is the package.
    const auto better = [this](std::uint32_t a, std::uint32_t b) {
        const bool aInstalled = m_Instances[a].state != PackageState::NotInstalled;
        const bool bInstalled = m_Instances[b].state != PackageState::NotInstalled;
        return aInstalled != bInstalled ? aInstalled : a > b;
    };
    std::size_t kept = 0;
    std::wstring code;
    for (std::size_t package = 0; package < m_Order.size(); ++package) {
        std::size_t same = kept;
        for (std::size_t other = kept;
             other-- > 0 && instance(other).name == instance(package).name;) {
            code.clear();
            appendCode(package, code);
            if (isCode(other, code)) {
                same = other;
                break;
            }
        }
        if (same == kept) {
            m_Order[kept] = m_Order[package];
            ++kept;
        } else if (better(m_Order[package], m_Order[same])) {
            m_Order[same] = m_Order[package];
        }
    }
    m_Order.resize(kept);
    m_CodeIndex.build(*this);
}

// Names are ASCII, as isValidPackageName wants them.
void StatusDatabase::appendCode(std::size_t package, std::wstring& o_Code) const {
    const Instance& of = instance(package);
    const std::size_t start = o_Code.size();
    o_Code.resize(start + of.name.size());
    std::copy(of.name.begin(), of.name.end(), o_Code.begin() + static_cast<std::ptrdiff_t>(start));
    if (qualified(of)) {
        o_Code += L':';
        decodeUtf8(of.architecture, o_Code, NulByte::Keep);
    }
}

bool StatusDatabase::isCode(std::size_t package, std::wstring_view code) const {
    const Instance& of = instance(package);
    if (code.size() < of.name.size() || !std::equal(of.name.begin(), of.name.end(), code.begin())) {
        return false;
    }
    code.remove_prefix(of.name.size());
    if (!qualified(of)) {
        return code.empty();
    }
    if (code.empty() || code[0] != L':') {
        return false;
    }
    code.remove_prefix(1);
    if (isAscii(of.architecture)) {
        return code.size() == of.architecture.size() &&
               std::equal(code.begin(), code.end(), of.architecture.begin());
    }
    std::wstring architecture;
    decodeUtf8(of.architecture, architecture, NulByte::Keep);
    return code == architecture;
}

bool StatusDatabase::hasStanzaField(std::string_view name) const {
    const Name resolved = nameOf(name);
    if (resolved.number < NamedFields) {
        return m_NameSeen[resolved.number];
    }
    return resolved.number == OtherName && m_OtherNames.count(resolved.text) > 0;
}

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

StatusDatabase::Name StatusDatabase::nameOf(std::string_view name) const {
    Name resolved{std::string(name), AbsentName};
    lowerInPlace(&resolved.text[0], resolved.text.size());
    // Line names are cut at a NUL: none has one.
    if (name.find('\0') != std::string_view::npos) {
        return resolved;
    }
    for (std::size_t number = 0; number < m_NameTexts.size(); ++number) {
        if (m_NameTexts[number] == resolved.text) {
            resolved.number = static_cast<std::uint8_t>(number);
            return resolved;
        }
    }
    if (m_NameTexts.size() == NamedFields) {
        resolved.number = OtherName;
    }
    return resolved;
}

StatusDatabase::Field StatusDatabase::resolve(std::string_view name) const {
    Field field;
    field.name = nameOf(name);
    if (equalsIgnoringCase(name, "binary:Package")) {
        field.isCode = true;
        field.known = true;
        return field;
    }
    bool alwaysKnown = false;
    field.render = findRenderer(name, alwaysKnown);
    field.known = alwaysKnown || hasStanzaField(name);
    if (!field.known) {
        field.render = nullptr;
    }
    return field;
}

bool StatusDatabase::stanzaText(const Instance& stanza, char*& o_Text) {
    File& from = m_Files[stanza.file];
    if (!from.open) {
        o_Text = from.text.data() + stanza.offset;
        return true;
    }
    if (stanza.offset < from.windowStart ||
        stanza.offset + stanza.size > from.windowStart + from.text.size()) {
        if (!m_ChangeError.empty()) {
            return false;
        }
        // Rows mostly come in the order of the file: a window ahead serves the next ones. A
        // row before the window reads its stanza alone, so that a file in another order costs
        // one read per row, not one window.
        const auto left = static_cast<std::uint64_t>(from.open->identity().size) - stanza.offset;
        const std::size_t ahead =
            stanza.offset < from.windowStart ? 0 : std::min<std::uint64_t>(WindowBytes, left);
        const std::size_t wanted = std::max<std::size_t>(stanza.size, ahead);
        from.text.clear();
        from.text.reserve(wanted);
        const long got = from.open->readAt(stanza.offset, from.text.data(), wanted);
        if (got != static_cast<long>(wanted) || !from.open->unchanged()) {
            m_ChangeError = got < 0 ? "cannot read " + from.name + " again: " + std::strerror(errno)
                                    : from.name + " changed after it was read";
            m_ChangeError += "; the values still to come from it are left out";
            from.text.clear();
            return false;
        }
        from.text.resize(wanted);
        from.windowStart = stanza.offset;
    }
    o_Text = from.text.data() + (stanza.offset - from.windowStart);
    return true;
}

bool StatusDatabase::fieldText(std::size_t package, const Name& name, std::string_view& o_Text) {
    if (name.number == AbsentName) {
        return false;
    }
    const Instance& of = instance(package);
    char* text = nullptr;
    if (!stanzaText(of, text)) {
        return false;
    }
    // The name is lower case, as in the instance.
    if (name.number == PackageName && !of.name.empty()) {
        lowerInPlace(text + of.nameOffset, of.name.size());
    }
    const std::string_view stanza(text, of.size);
    const std::uint32_t* const starts = m_LineStarts.data() + of.firstLine;
    const std::uint8_t* const numbers = m_LineNames.data() + of.firstLine;
    for (std::uint32_t line = 0; line < of.lineCount; ++line) {
        if (numbers[line] != name.number) {
            continue;
        }
        const std::size_t end = line + 1 < of.lineCount ? starts[line + 1] : stanza.size();
        std::string_view lines = stanza.substr(starts[line], end - starts[line]);
        if (!lines.empty() && lines.back() == '\n') {
            lines.remove_suffix(1);
        }
        lines = withoutCarriageReturn(lines);
        // A numbered name is the line's: the colon follows it, or a NUL and more first.
        if (name.number != OtherName) {
            const std::size_t length = name.text.size();
            o_Text = lines.substr((lines[length] == ':' ? length : lines.find(':', length)) + 1);
            return true;
        }
        if (fieldValue(lines, name.text, o_Text)) {
            return true;
        }
    }
    return false;
}

bool StatusDatabase::getField(std::size_t package, const Field& field, std::wstring& o_Value) {
    o_Value.clear();
    if (package >= m_Order.size()) {
        return false;
    }
    if (field.isCode) {
        appendCode(package, o_Value);
        return true;
    }
    if (field.render == nullptr) {
        return false;
    }
    m_Bytes.clear();
    if (!(this->*field.render)(package, field.name, m_Bytes)) {
        return false;
    }
    widen(m_Bytes, o_Value);
    return true;
}

// The package's file in info/: <name>.<suffix>, with ":<arch>" for "Multi-Arch: same"
// packages in the layout that names them so.
std::string StatusDatabase::infoFile(std::size_t package, const char* suffix) {
    const Instance& of = instance(package);
    std::string path = "/info/";
    path += of.name;
    if (m_MultiArchInfoLayout && of.same && !of.architecture.empty()) {
        path += ':';
        path += of.architecture;
    }
    path += '.';
    path += suffix;
    return path;
}

}  // namespace Dpkg
