/*
 * Loads a dpkg database in layers: the status file first, in pieces of whole stanzas, then the
 * numbered journals in ascending order, so that a later stanza can replace an earlier one of the
 * same package. load() runs loadOnce() again from an emptied state when a file changed under it,
 * and addText() puts further text on top. Both go through index() and end in finish(), and m_Files
 * gives each source the number its instances and diagnostics refer to. The status file must be
 * number 0, so load() expects nothing to be loaded yet; setRoot() has to come before it.
 */
#include "StatusDatabase.h"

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

// A stanza takes about a hundred bytes per line: room for the lines of a file, with margin,
// that is only used as far as needed.
constexpr std::size_t BytesPerLineReserved = 24;
// A status file rewritten in place while it is indexed is read again, this many times in all.
constexpr int ReadAttempts = 4;
// The status file is indexed this much at a time.
constexpr std::size_t IndexChunk = std::size_t{1} << 20;
constexpr std::size_t StringBlock = 64 * 1024;

// Where the text after its last empty line starts, where stanzas end; 0 if it has none.
std::size_t afterLastEmptyLine(std::string_view text) {
    // Walks back from the last line feed, one line at a time. In "A: 1\n\nB: 2\n" the line feeds
    // are at 4, 5 and 10: the line ending at 10 has four characters, the one ending at 5 has none,
    // so 6 is returned and "B: 2" is left for later.
    std::size_t lineEnd = text.rfind('\n');
    while (lineEnd != std::string_view::npos) {
        // At 0 the subtraction would wrap round and rfind() would start from the end again.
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

}  // namespace

// The known names take the first numbers, in the order of KnownName, which lets fieldLine()
// compare a line's number with PackageName or StatusName.
StatusDatabase::StatusDatabase(std::string nativeArchitecture)
    : m_NativeArchitecture(std::move(nativeArchitecture)) {
    for (std::uint8_t number = 0; number < KnownNameCount; ++number) {
        m_NameSpellings.emplace_back(rules()[number].name);
        m_NameTexts.push_back(knownName(static_cast<KnownName>(number)).text);
    }
}

void StatusDatabase::setRoot(const std::string& root) {
    m_Root.reset();
    if (!root.empty()) {
        m_Root.emplace(root);
    }
}

// Copies the text into a block that is not moved or freed before clear(), so the view returned
// stays valid while more is added. A text that does not fit opens a new block and the rest of the
// old one is given up: with 65500 of 65536 bytes used, 100 more start a new block. A text longer
// than a block gets one of its own size.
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
    // The slash at the end keeps a root of /mnt from matching /mnt2. One character less is cut
    // off, so /mnt/var/lib/dpkg becomes /var/lib/dpkg within the root.
    if (m_Root && adminDir.compare(0, rootPrefix.size(), rootPrefix) == 0) {
        m_AdminDir.emplace(*m_Root, std::string_view(adminDir).substr(rootPrefix.size() - 1));
    } else {
        m_AdminDir.emplace(adminDir);
    }
    for (int attempt = 1;; ++attempt) {
        switch (loadOnce(interrupted, o_Error)) {
            case Attempt::Loaded:
                // Only adding text needs the names again: they are indexed again then.
                std::unordered_map<std::string_view, std::uint32_t>().swap(m_Names);
                m_NamesIndexed = false;
                return LoadResult::Loaded;
            case Attempt::Failed:
                return LoadResult::Failed;
            case Attempt::Interrupted:
                return LoadResult::Interrupted;
            case Attempt::Changed:
                break;
        }
        // Also done on the last attempt, so that nothing half read is left. o_Error holds just the
        // path at this point; the reason is appended to it.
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
    m_NamesIndexed = false;
    m_NamesInOrder = true;
    m_LastName = {};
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

    // Listed before the status file is read. A journal merged into the status file and removed in
    // between is then reported as missing; listing afterwards could combine an old status file
    // with no journal and lose the update unnoticed.
    std::vector<std::string> journals;
    const std::string updatesDir = "/updates";
    if (DIR* updates = database.openDirectory(updatesDir)) {
        while (const dirent* entry = ::readdir(updates)) {
            if (isDigits(entry->d_name)) {
                journals.emplace_back(entry->d_name);
            }
        }
        ::closedir(updates);
        // Orders the names as numbers without converting them, whatever their length: 9 comes
        // before 10 because it is shorter, 0009 before 0010 by its characters.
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
    open->watchWrites();
    const auto expected = static_cast<std::size_t>(open->identity().size);
    // A stanza takes some hundred bytes: room for the instances without moving them.
    m_Instances.reserve(expected / 512);
    m_LineStarts.reserve(expected / BytesPerLineReserved);
    m_LineNames.reserve(m_LineStarts.capacity());
    // The OpenFile is owned through a pointer, so the reference below holds even if m_Files grows
    // and moves its elements.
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
    // The extra byte leaves room for the read that returns 0: a file of 5000 bytes fills 5000 of
    // 5001, and the buffer need not grow to find the end.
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
        // Only the new bytes are searched. Without a line feed among them lineStart stays, so a
        // line spread over several reads is measured whole.
        const void* feed = ::memrchr(chunk.data() + kept, '\n', static_cast<std::size_t>(got));
        if (feed != nullptr) {
            lineStart = static_cast<std::size_t>(static_cast<const char*>(feed) - chunk.data()) + 1;
        }
        if (chunk.size() - lineStart > MaxLineBytes) {
            o_Error = path + " holds a line longer than " + std::to_string(MaxLineBytes) + " bytes";
            return failed(Attempt::Failed);
        }
        const bool atEnd = got == 0;
        // index() closes the last stanza at the end of its text, so a stanza cut off by the read
        // must wait for the rest; only at the end of the file is everything taken.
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
        // The unfinished stanza moves to the front, and base and lineStart are adjusted to match.
        // lineStart cannot drop below 0, because whole does not lie past the last line feed read.
        std::memmove(chunk.data(), chunk.data() + whole, chunk.size() - whole);
        chunk.resize(chunk.size() - whole);
        base += whole;
        lineStart -= whole;
    }
    // Checked once more after the last read: pieces read before and after a change would not fit
    // together.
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

// Text added after load() has a file number above 0, so place() treats its stanzas like a
// journal's. The text of a failure goes into a diagnostic, and stanzas indexed before it stay,
// since finish() runs in each case.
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
    // The counter runs on past the limit in diagnose(), so the difference is what was held back: a
    // file with 3 problems above the limit gets one line saying 3 more.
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

}  // namespace Dpkg
