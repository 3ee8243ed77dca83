#include "StatusDatabase.h"

#include "Utf8.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace Dpkg {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// How far past the last stanza read a stanza may start and still count as the next one
// (skipped packages lie between).
constexpr std::uint64_t kSequentialGap = 16 * 1024;
// Loading polls the interrupt query once per this many stanzas: the query takes a lock.
constexpr unsigned kStanzasPerInterruptPoll = 256;
constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

void lowerInPlace(std::string& text) {
    for (char& c : text) {
        c = lowerAscii(c);
    }
}

std::string_view cutAtNul(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

std::string_view trimmed(std::string_view text) {
    const std::size_t begin = text.find_first_not_of(kWhiteSpace);
    if (begin == std::string_view::npos) {
        return {};
    }
    return text.substr(begin, text.find_last_not_of(kWhiteSpace) - begin + 1);
}

std::string_view withoutCarriageReturn(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

bool isContinuationLine(std::string_view line) {
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// True when the line is a field whose name, cut at a NUL, is the lower-case name ignoring case;
// o_Value is then the text after the colon. Most lines of a stanza are told apart by their
// first bytes, without looking for the colon.
bool fieldValue(std::string_view line, std::string_view lowerName, std::string_view& o_Value) {
    if (line.size() <= lowerName.size()) {
        return false;
    }
    for (std::size_t i = 0; i < lowerName.size(); ++i) {
        if (lowerAscii(line[i]) != lowerName[i]) {
            return false;
        }
    }
    std::size_t colon = lowerName.size();
    if (line[colon] == '\0') {
        colon = line.find(':', colon);
        if (colon == std::string_view::npos) {
            return false;
        }
    } else if (line[colon] != ':') {
        return false;
    }
    o_Value = line.substr(colon + 1);
    return true;
}

// The whitespace-separated words of text, at most count of them.
std::size_t splitWords(std::string_view text, std::string_view* o_Words, std::size_t count) {
    std::size_t found = 0;
    std::size_t position = 0;
    while (found < count) {
        const std::size_t begin = text.find_first_not_of(kWhiteSpace, position);
        if (begin == std::string_view::npos) {
            break;
        }
        std::size_t end = text.find_first_of(kWhiteSpace, begin);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        o_Words[found++] = text.substr(begin, end - begin);
        position = end;
    }
    return found;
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
    static constexpr std::pair<std::string_view, PackageState> kStates[] = {
        {"not-installed", PackageState::NotInstalled},
        {"config-files", PackageState::ConfigFiles},
        {"half-installed", PackageState::HalfInstalled},
        {"unpacked", PackageState::Unpacked},
        {"half-configured", PackageState::HalfConfigured},
        {"triggers-awaited", PackageState::TriggersAwaited},
        {"triggers-pending", PackageState::TriggersPending},
        {"installed", PackageState::Installed}};
    for (const auto& [word, state] : kStates) {
        if (words[2] == word) {
            return state;
        }
    }
    return PackageState::Unrecognised;
}

char abbreviation(std::string_view word,
                  std::initializer_list<std::pair<std::string_view, char>> letters) {
    for (const auto& [name, letter] : letters) {
        if (word == name) {
            return letter;
        }
    }
    return '?';
}

// dpkg prints a version without a zero epoch.
void normaliseVersion(std::string& version) {
    const std::size_t colon = version.find(':');
    if (colon == std::string::npos || colon == 0) {
        return;
    }
    if (version.find_first_not_of('0') >= colon) {
        version.erase(0, colon + 1);
    }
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

std::string describeErrno(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

// Where stanza text is read from: a database file, or text held in memory.
class Source {
public:
    virtual ~Source() = default;
    // Reads up to length bytes at offset; the count read (0 at the end), or -1 on an error.
    virtual long read(std::uint64_t offset, char* into, std::size_t length) = 0;
};

class LineReader {
public:
    explicit LineReader(Source& source) : m_Source(source) {}

    // The next line without its line feed and a carriage return before it, with the offsets
    // of its first byte and of the byte after its line feed. False at the end or on an error.
    bool next(std::string_view& o_Line, std::uint64_t& o_Offset, std::uint64_t& o_End) {
        for (;;) {
            const std::size_t feed = m_Buffer.find('\n', m_SearchFrom);
            if (feed != std::string::npos) {
                return take(feed, feed + 1, o_Line, o_Offset, o_End);
            }
            m_SearchFrom = m_Buffer.size();
            if (m_AtEnd) {
                if (m_Start == m_Buffer.size()) {
                    return false;
                }
                return take(m_Buffer.size(), m_Buffer.size(), o_Line, o_Offset, o_End);
            }
            refill();
        }
    }

    bool failed() const { return m_Failed; }

private:
    bool take(std::size_t lineEnd, std::size_t next, std::string_view& o_Line,
              std::uint64_t& o_Offset, std::uint64_t& o_End) {
        o_Line =
            withoutCarriageReturn(std::string_view(m_Buffer).substr(m_Start, lineEnd - m_Start));
        o_Offset = m_BufferOffset + m_Start;
        o_End = m_BufferOffset + next;
        m_Start = next;
        m_SearchFrom = next;
        return true;
    }

    void refill() {
        m_Buffer.erase(0, m_Start);
        m_BufferOffset += m_Start;
        m_SearchFrom -= m_Start;
        m_Start = 0;
        const std::size_t kept = m_Buffer.size();
        m_Buffer.resize(kept + kReadChunk);
        const long got = m_Source.read(m_BufferOffset + kept, &m_Buffer[kept], kReadChunk);
        m_Buffer.resize(kept + static_cast<std::size_t>(std::max(got, 0L)));
        if (got <= 0) {
            m_AtEnd = true;
            m_Failed = got < 0;
        }
    }

    Source& m_Source;
    std::string m_Buffer;
    std::uint64_t m_BufferOffset = 0;
    std::size_t m_Start = 0;
    std::size_t m_SearchFrom = 0;
    bool m_AtEnd = false;
    bool m_Failed = false;
};

namespace {

class DescriptorSource : public Source {
public:
    explicit DescriptorSource(int descriptor) : m_Descriptor(descriptor) {}
    ~DescriptorSource() override { ::close(m_Descriptor); }
    DescriptorSource(const DescriptorSource&) = delete;
    DescriptorSource& operator=(const DescriptorSource&) = delete;

    long read(std::uint64_t offset, char* into, std::size_t length) override {
        for (;;) {
            const ssize_t got = ::pread(m_Descriptor, into, length, static_cast<off_t>(offset));
            if (got >= 0 || errno != EINTR) {
                return static_cast<long>(got);
            }
        }
    }

private:
    int m_Descriptor;
};

class TextSource : public Source {
public:
    explicit TextSource(std::string text) : m_Text(std::move(text)) {}

    long read(std::uint64_t offset, char* into, std::size_t length) override {
        if (offset >= m_Text.size()) {
            return 0;
        }
        const std::size_t count = std::min<std::size_t>(length, m_Text.size() - offset);
        std::memcpy(into, m_Text.data() + offset, count);
        return static_cast<long>(count);
    }

private:
    std::string m_Text;
};

}  // namespace

StatusDatabase::StatusDatabase(std::string nativeArchitecture)
    : m_NativeArchitecture(std::move(nativeArchitecture)) {}

StatusDatabase::~StatusDatabase() = default;

StatusDatabase::LoadResult StatusDatabase::load(const std::string& adminDir,
                                                const InterruptQuery& interrupted,
                                                std::string& o_Error) {
    m_AdminDir = adminDir;

    // The info directory names the files of "Multi-Arch: same" packages with their
    // architecture from layout format 1 on.
    std::string format;
    const int formatFile = ::open((adminDir + "/info/format").c_str(), O_RDONLY | O_CLOEXEC);
    if (formatFile >= 0) {
        DescriptorSource formatSource(formatFile);
        char digits[16] = {};
        formatSource.read(0, digits, sizeof digits - 1);
        m_MultiArchInfoLayout = std::atoi(digits) >= 1;
    }

    std::vector<std::string> files{adminDir + "/status"};
    const std::string updatesDir = adminDir + "/updates";
    if (DIR* updates = ::opendir(updatesDir.c_str())) {
        std::vector<std::string> journals;
        while (const dirent* entry = ::readdir(updates)) {
            if (isDigits(entry->d_name)) {
                journals.emplace_back(entry->d_name);
            }
        }
        ::closedir(updates);
        std::sort(journals.begin(), journals.end(), [](const auto& a, const auto& b) {
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        });
        for (const auto& journal : journals) {
            files.push_back(updatesDir + "/" + journal);
        }
    } else if (errno != ENOENT && errno != ENOTDIR) {
        o_Error = describeErrno("cannot read the journal directory", updatesDir);
        return LoadResult::Failed;
    }

    for (const auto& file : files) {
        const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) {
            o_Error = describeErrno("cannot open the package database file", file);
            return LoadResult::Failed;
        }
        m_Sources.push_back(std::make_unique<DescriptorSource>(descriptor));
        LineReader reader(*m_Sources.back());
        const LoadResult result = index(reader, interrupted);
        if (result != LoadResult::Loaded) {
            return result;
        }
        if (reader.failed()) {
            o_Error = describeErrno("cannot read the package database file", file);
            return LoadResult::Failed;
        }
    }
    return LoadResult::Loaded;
}

StatusDatabase::LoadResult StatusDatabase::addText(std::string text,
                                                   const InterruptQuery& interrupted) {
    m_Sources.push_back(std::make_unique<TextSource>(std::move(text)));
    LineReader reader(*m_Sources.back());
    return index(reader, interrupted);
}

StatusDatabase::LoadResult StatusDatabase::index(LineReader& reader,
                                                 const InterruptQuery& interrupted) {
    m_Current = npos;
    // The four fields the index needs, copied: the reader's buffer moves while it refills.
    std::string package;
    std::string architecture;
    std::string multiArch;
    std::string status;
    bool inStanza = false;
    std::uint64_t stanzaStart = 0;
    std::uint64_t stanzaEnd = 0;
    unsigned stanzas = 0;

    const auto endStanza = [&]() {
        if (!package.empty()) {
            addStanza(package, architecture, multiArch, status, stanzaStart, stanzaEnd);
        }
        package.clear();
        architecture.clear();
        multiArch.clear();
        status.clear();
        inStanza = false;
        ++stanzas;
    };

    std::string_view line;
    std::uint64_t offset;
    std::uint64_t end;
    while (reader.next(line, offset, end)) {
        if (line.empty()) {
            if (inStanza) {
                endStanza();
                if (interrupted && stanzas % kStanzasPerInterruptPoll == 0 && interrupted()) {
                    return LoadResult::Interrupted;
                }
            }
            continue;
        }
        if (!inStanza) {
            inStanza = true;
            stanzaStart = offset;
        }
        stanzaEnd = end;
        if (isContinuationLine(line)) {
            continue;
        }
        std::string* kept = nullptr;
        std::string_view rest;
        switch (line[0]) {
            case 'P':
            case 'p':
                kept = fieldValue(line, "package", rest) ? &package : nullptr;
                break;
            case 'A':
            case 'a':
                kept = fieldValue(line, "architecture", rest) ? &architecture : nullptr;
                break;
            case 'M':
            case 'm':
                kept = fieldValue(line, "multi-arch", rest) ? &multiArch : nullptr;
                break;
            case 'S':
            case 's':
                kept = fieldValue(line, "status", rest) ? &status : nullptr;
                break;
            default:
                break;
        }
        if (kept != nullptr) {
            *kept = cutAtNul(trimmed(rest));
        }
    }
    if (inStanza) {
        endStanza();
    }
    if (interrupted && interrupted()) {
        return LoadResult::Interrupted;
    }
    return LoadResult::Loaded;
}

void StatusDatabase::addStanza(std::string_view package, std::string_view architecture,
                               std::string_view multiArch, std::string_view status,
                               std::uint64_t offset, std::uint64_t end) {
    std::string& name = m_Name;
    name.assign(package);
    lowerInPlace(name);
    const bool qualified =
        !architecture.empty() && (equalsIgnoringCase(multiArch, "same") ||
                                  (architecture != m_NativeArchitecture && architecture != "all"));
    if (qualified) {
        name += ':';
        name += architecture;
    }
    std::wstring code;
    PluginText::appendUtf8(name, code);

    const Package record{offset, static_cast<std::uint32_t>(end - offset),
                         static_cast<std::uint32_t>(m_Sources.size() - 1), parseState(status)};
    if ((m_Codes.size() + 1) * 2 > m_CodeTable.size()) {
        growCodeTable();
    }
    const std::size_t hash = hashCode(code);
    const std::size_t slot = findSlot(code, hash);
    if (m_CodeTable[slot] != 0) {
        // A later stanza of the same package replaces the earlier one whole.
        m_Packages[packageOf(m_CodeTable[slot])] = record;
        return;
    }
    m_Codes.push_back(std::move(code));
    m_Packages.push_back(record);
    m_CodeTable[slot] = slotValue(hash, m_Packages.size() - 1);
}

std::size_t StatusDatabase::hashCode(std::wstring_view code) {
    return std::hash<std::wstring_view>{}(code);
}

std::uint64_t StatusDatabase::slotValue(std::size_t hash, std::size_t package) {
    return (static_cast<std::uint64_t>(hash) & kHashBits) | (package + 1);
}

std::size_t StatusDatabase::packageOf(std::uint64_t slot) {
    return static_cast<std::size_t>((slot & ~kHashBits) - 1);
}

// Open addressing with linear probing; a slot keeps the high bits of its code's hash beside
// the package, so that probing compares codes only when those bits agree.
std::size_t StatusDatabase::findSlot(std::wstring_view code, std::size_t hash) const {
    const std::size_t mask = m_CodeTable.size() - 1;
    const std::uint64_t hashBits = static_cast<std::uint64_t>(hash) & kHashBits;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const std::uint64_t value = m_CodeTable[slot];
        if (value == 0 || ((value & kHashBits) == hashBits && m_Codes[packageOf(value)] == code)) {
            return slot;
        }
    }
}

void StatusDatabase::growCodeTable() {
    std::vector<std::uint64_t> table(
        std::max<std::size_t>(kInitialCodeSlots, 2 * m_CodeTable.size()));
    m_CodeTable.swap(table);
    for (std::size_t package = 0; package < m_Codes.size(); ++package) {
        const std::size_t hash = hashCode(m_Codes[package]);
        m_CodeTable[findSlot(m_Codes[package], hash)] = slotValue(hash, package);
    }
}

std::size_t StatusDatabase::find(const std::wstring& code) const {
    if (m_CodeTable.empty()) {
        return npos;
    }
    const std::uint64_t value = m_CodeTable[findSlot(code, hashCode(code))];
    return value == 0 ? npos : packageOf(value);
}

std::size_t StatusDatabase::find(const std::wstring& code, std::size_t hint) const {
    if (hint < m_Codes.size() && m_Codes[hint] == code) {
        return hint;
    }
    return find(code);
}

bool StatusDatabase::select(std::size_t package) {
    if (m_Current == package) {
        return true;
    }
    m_Current = npos;
    m_Fields.clear();
    m_Unsplit = {};
    const Package& record = m_Packages[package];
    const bool inWindow = record.source == m_WindowSource && record.offset >= m_WindowOffset &&
                          record.offset + record.length <= m_WindowOffset + m_WindowLength;
    if (!inWindow && !readWindow(record)) {
        m_WindowSource = kNoSource;
        return false;
    }
    m_Unsplit = std::string_view(m_Window).substr(record.offset - m_WindowOffset, record.length);
    m_Current = package;
    return true;
}

// Fields are split off the stanza only as far as a wanted one: a scan that asks for a few
// fields near the top never splits the long descriptions below them.
bool StatusDatabase::splitNextField() {
    bool split = false;
    while (!m_Unsplit.empty()) {
        const std::size_t feed = m_Unsplit.find('\n');
        const std::size_t lineEnd = feed == std::string_view::npos ? m_Unsplit.size() : feed;
        const std::string_view line = withoutCarriageReturn(m_Unsplit.substr(0, lineEnd));
        if (isContinuationLine(line)) {
            // The continuation of a line without a colon has no field to go to.
            if (split) {
                Field& last = m_Fields.back();
                last.text = std::string_view(last.text.data(),
                                             line.data() + line.size() - last.text.data());
            }
        } else if (split) {
            return true;
        } else {
            const std::size_t colon = line.find(':');
            if (colon != std::string_view::npos) {
                m_Fields.push_back({cutAtNul(line.substr(0, colon)), line.substr(colon + 1)});
                split = true;
            }
        }
        m_Unsplit.remove_prefix(lineEnd == m_Unsplit.size() ? lineEnd : lineEnd + 1);
    }
    return split;
}

// Packages are mostly asked for in the order of their stanzas: a stanza that starts at or
// just after the end of the last one read brings the next chunk of the file with it, so that
// a scan costs one read per chunk instead of one per package. Other stanzas are read alone.
bool StatusDatabase::readWindow(const Package& record) {
    const bool sequential = record.source == m_LastSource && record.offset >= m_LastEnd &&
                            record.offset - m_LastEnd <= kSequentialGap;
    const std::size_t wanted =
        sequential ? std::max<std::size_t>(record.length, kReadChunk) : record.length;
    Source& source = *m_Sources[record.source];
    // The buffer only grows: its size is the capacity, m_WindowLength what holds text.
    if (m_Window.size() < wanted) {
        m_Window.resize(wanted);
    }
    std::size_t done = 0;
    while (done < wanted) {
        const long got = source.read(record.offset + done, &m_Window[done], wanted - done);
        if (got < 0 || (got == 0 && done < record.length)) {
            return false;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    m_WindowLength = done;
    m_WindowSource = record.source;
    m_WindowOffset = record.offset;
    m_LastSource = record.source;
    m_LastEnd = record.offset + record.length;
    return true;
}

const StatusDatabase::Field* StatusDatabase::findField(std::string_view name) {
    for (const Field& field : m_Fields) {
        if (equalsIgnoringCase(field.name, name)) {
            return &field;
        }
    }
    while (splitNextField()) {
        if (equalsIgnoringCase(m_Fields.back().name, name)) {
            return &m_Fields.back();
        }
    }
    return nullptr;
}

namespace {

// The value as dpkg keeps it: the first line without leading blanks, each continuation line
// after a line feed as it stands, no white space at the end, nothing from a NUL on.
void renderValue(std::string_view text, std::string& o_Bytes) {
    std::size_t position = 0;
    bool first = true;
    while (position <= text.size()) {
        std::size_t feed = text.find('\n', position);
        if (feed == std::string_view::npos) {
            feed = text.size();
        }
        std::string_view line = withoutCarriageReturn(text.substr(position, feed - position));
        if (first) {
            line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
            first = false;
        } else {
            o_Bytes += '\n';
        }
        o_Bytes += line;
        position = feed + 1;
    }
    const std::size_t last = o_Bytes.find_last_not_of(kWhiteSpace);
    o_Bytes.resize(last == std::string::npos ? 0 : last + 1);
    const std::size_t nul = o_Bytes.find('\0');
    if (nul != std::string::npos) {
        o_Bytes.resize(nul);
    }
}

}  // namespace

bool StatusDatabase::getField(std::size_t package, std::string_view field, std::wstring& o_Value) {
    o_Value.clear();
    if (package >= m_Packages.size()) {
        return false;
    }
    if (equalsIgnoringCase(field, "binary:Package")) {
        o_Value = code(package);
        return true;
    }
    if (!select(package)) {
        return false;
    }
    m_Bytes.clear();
    const bool found = field.find(':') != std::string_view::npos
                           ? getVirtualField(package, field, m_Bytes)
                           : getStanzaField(field, m_Bytes);
    if (found) {
        PluginText::appendUtf8(m_Bytes, o_Value);
    }
    return found;
}

bool StatusDatabase::getStanzaField(std::string_view name, std::string& o_Bytes) {
    const Field* field = findField(name);
    const bool isFlag = equalsIgnoringCase(name, "Essential") ||
                        equalsIgnoringCase(name, "Protected") ||
                        equalsIgnoringCase(name, "Multi-Arch");
    if (field == nullptr) {
        // dpkg gives these fields a default.
        if (isFlag) {
            o_Bytes = "no";
            return true;
        }
        return false;
    }
    renderValue(field->text, o_Bytes);

    // dpkg prints the fields it parses in its own form.
    if (isFlag || equalsIgnoringCase(name, "Package")) {
        lowerInPlace(o_Bytes);
    } else if (equalsIgnoringCase(name, "Version") || equalsIgnoringCase(name, "Config-Version")) {
        normaliseVersion(o_Bytes);
    } else if (equalsIgnoringCase(name, "Priority")) {
        for (const std::string_view known :
             {"required", "important", "standard", "optional", "extra"}) {
            if (equalsIgnoringCase(o_Bytes, known)) {
                o_Bytes = known;
            }
        }
    } else if (equalsIgnoringCase(name, "Status")) {
        std::string_view words[3];
        const std::string value = std::move(o_Bytes);
        const std::size_t count = splitWords(value, words, 3);
        o_Bytes.clear();
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) {
                o_Bytes += ' ';
            }
            o_Bytes += words[i];
        }
    } else if (equalsIgnoringCase(name, "Conffiles")) {
        if (!o_Bytes.empty() && o_Bytes[0] == '\n') {
            o_Bytes.erase(0, 1);
        }
    } else if (equalsIgnoringCase(name, "Triggers-Pending") ||
               equalsIgnoringCase(name, "Triggers-Awaited")) {
        // dpkg keeps trigger names as a list it prepends to, and prints each after a blank.
        const std::string value = std::move(o_Bytes);
        std::vector<std::string_view> names;
        std::string_view rest(value);
        std::string_view word;
        while (splitWords(rest, &word, 1) == 1) {
            names.push_back(word);
            rest.remove_prefix(word.data() + word.size() - rest.data());
        }
        o_Bytes.clear();
        for (auto name = names.rbegin(); name != names.rend(); ++name) {
            o_Bytes += ' ';
            o_Bytes += *name;
        }
    }
    return true;
}

bool StatusDatabase::getVirtualField(std::size_t package, std::string_view name,
                                     std::string& o_Bytes) {
    if (equalsIgnoringCase(name, "binary:Synopsis") || equalsIgnoringCase(name, "binary:Summary")) {
        if (const Field* description = findField("Description")) {
            renderValue(description->text, o_Bytes);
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
    if (equalsIgnoringCase(name, "source:Package")) {
        getStanzaField("Source", o_Bytes);
        if (o_Bytes.empty()) {
            return getStanzaField("Package", o_Bytes);
        }
        o_Bytes.resize(std::min(o_Bytes.find_first_of(kWhiteSpace), o_Bytes.size()));
        return true;
    }
    const bool upstream = equalsIgnoringCase(name, "source:Upstream-Version");
    if (upstream || equalsIgnoringCase(name, "source:Version")) {
        getStanzaField("Source", o_Bytes);
        const std::size_t open = o_Bytes.find('(');
        if (open != std::string::npos) {
            const std::size_t close = o_Bytes.find(')', open);
            const std::string version(trimmed(std::string_view(o_Bytes).substr(
                open + 1, close == std::string::npos ? std::string::npos : close - open - 1)));
            o_Bytes = version;
            normaliseVersion(o_Bytes);
        } else {
            o_Bytes.clear();
            if (!getStanzaField("Version", o_Bytes)) {
                return false;
            }
        }
        if (upstream) {
            const std::size_t epochEnd = o_Bytes.find(':');
            if (epochEnd != std::string::npos) {
                o_Bytes.erase(0, epochEnd + 1);
            }
            o_Bytes.resize(std::min(o_Bytes.rfind('-'), o_Bytes.size()));
        }
        return true;
    }
    if (equalsIgnoringCase(name, "db-fsys:Last-Modified")) {
        return getLastModified(o_Bytes);
    }

    const bool abbreviated = equalsIgnoringCase(name, "db:Status-Abbrev");
    const bool want = equalsIgnoringCase(name, "db:Status-Want");
    const bool flag = equalsIgnoringCase(name, "db:Status-Eflag");
    const bool status = equalsIgnoringCase(name, "db:Status-Status");
    if (!(abbreviated || want || flag || status)) {
        return false;
    }
    std::string value;
    if (const Field* field = findField("Status")) {
        renderValue(field->text, value);
    }
    std::string_view words[3] = {"unknown", "ok", "not-installed"};
    splitWords(value, words, 3);
    if (abbreviated) {
        o_Bytes += abbreviation(words[0], {{"unknown", 'u'},
                                           {"install", 'i'},
                                           {"hold", 'h'},
                                           {"deinstall", 'r'},
                                           {"purge", 'p'}});
        o_Bytes += abbreviation(words[2], {{"not-installed", 'n'},
                                           {"config-files", 'c'},
                                           {"half-installed", 'H'},
                                           {"unpacked", 'U'},
                                           {"half-configured", 'F'},
                                           {"triggers-awaited", 'W'},
                                           {"triggers-pending", 't'},
                                           {"installed", 'i'}});
        o_Bytes += abbreviation(words[1], {{"ok", ' '}, {"reinstreq", 'R'}});
    } else {
        o_Bytes = words[want ? 0 : flag ? 1 : 2];
    }
    return true;
}

bool StatusDatabase::getLastModified(std::string& o_Bytes) {
    if (m_AdminDir.empty()) {
        return false;
    }
    std::string listFile = m_AdminDir + "/info/";
    std::string name;
    if (!getStanzaField("Package", name)) {
        return false;
    }
    listFile += name;
    std::string multiArch;
    std::string architecture;
    getStanzaField("Multi-Arch", multiArch);
    getStanzaField("Architecture", architecture);
    if (m_MultiArchInfoLayout && multiArch == "same" && !architecture.empty()) {
        listFile += ':';
        listFile += architecture;
    }
    listFile += ".list";
    struct stat status;
    if (::stat(listFile.c_str(), &status) != 0) {
        return false;
    }
    o_Bytes = std::to_string(static_cast<long long>(status.st_mtime));
    return true;
}

}  // namespace Dpkg
