/*
 * Reads a root's rpm database into rows of packages and answers questions about single fields of a
 * row. A load collects record numbers and, per package, either a linked header or the formatted
 * values of a fixed set of tags packed into one string. Fields outside that set make the database
 * be read a second time for its headers, which must then match the first reading. Dependency
 * fields are resolved among the loaded headers through an index built on first use. A load must
 * come before the field calls, and package numbers are positions in its record list.
 */
#include "PackageDatabase.h"

#include "DatabaseLocation.h"
#include "Purl.h"
#include "RootDir.h"
#include "SystemInfo.h"

#include <rpm/header.h>
#include <rpm/rpmdb.h>
#include <rpm/rpmds.h>
#include <rpm/rpmlib.h>
#include <rpm/rpmlog.h>
#include <rpm/rpmmacro.h>
#include <rpm/rpmtag.h>
#include <rpm/rpmtd.h>
#include <rpm/rpmts.h>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Rpm {

namespace {

// How often loading asks whether to stop.
constexpr std::size_t InterruptInterval = 256;

// The purl namespace when the root's os-release names no ID: rpm's type needs one.
constexpr std::string_view FallbackVendor = "unknown";

// rpm hands out formatted and expanded text as malloc memory, so it has to go back through free,
// not delete.
struct FreeDeleter {
    void operator()(char* text) const { std::free(text); }
};
using RpmText = std::unique_ptr<char, FreeDeleter>;

// The database is closed before the reference to the set is dropped. An iterator over the set has
// to be gone by then, which holds in read() because the iterator is declared after the set.
struct TransactionSetDeleter {
    void operator()(rpmts set) const {
        rpmtsCloseDB(set);
        rpmtsFree(set);
    }
};

struct IteratorDeleter {
    void operator()(rpmdbMatchIterator iterator) const { rpmdbFreeIterator(iterator); }
};

// Spelled out in ASCII so that the locale has no say. None of '%', '{', '}' and ':' passes, which
// is what keeps format syntax out of field names.
bool isNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// rpm's message as one line: its non-empty lines joined by "; ", each run of blanks one blank.
std::string oneLine(const char* text) {
    // For example "error:\t a", an empty line and " b " become "error: a; b". A null text gives an
    // empty message.
    std::string message;
    std::string line;
    const auto endLine = [&]() {
        // One blank at most can be left at the end, because runs are already folded while the line
        // grows.
        if (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        if (!line.empty()) {
            message.append(message.empty() ? "" : "; ").append(line);
        }
        line.clear();
    };
    for (const char* c = text != nullptr ? text : ""; *c != '\0'; ++c) {
        if (*c == '\n') {
            endLine();
        } else if (*c == ' ' || *c == '\t') {
            // A blank is taken only after some text and not after another blank, so leading blanks
            // vanish and runs shrink to one.
            if (!line.empty() && line.back() != ' ') {
                line += ' ';
            }
        } else {
            line += *c;
        }
    }
    // The last line may have no newline, so it is closed here.
    endLine();
    return message;
}

// rpm's messages while a database is read: errors fail the load, warnings are kept. Nothing
// goes to standard error.
struct MessageCapture {
    // Only the first error is kept; later ones are often mere consequences of it.
    std::string firstError;
    // Not owned: the list belongs to the caller of read() and must outlive the capture.
    std::vector<std::string>* warnings;
};

int captureMessage(rpmlogRec record, rpmlogCallbackData data) {
    auto* capture = static_cast<MessageCapture*>(data);
    const rpmlogLvl priority = rpmlogRecPriority(record);
    // rpm's levels follow syslog, where a smaller number is more severe, so this takes errors and
    // the critical levels above them. Notices, info and debug messages match neither branch and
    // are dropped.
    if (priority <= RPMLOG_ERR) {
        if (capture->firstError.empty()) {
            capture->firstError = oneLine(rpmlogRecMessage(record));
        }
    } else if (priority == RPMLOG_WARNING) {
        capture->warnings->push_back(oneLine(rpmlogRecMessage(record)));
    }
    // Zero tells rpm neither to print the message itself nor to exit.
    return 0;
}

// Routes rpm's messages into a capture while it lives.
class MessageRoute {
public:
    // rpm keeps the address of the capture, so the capture must outlive the route. The callback is
    // global to the process, which is why routes cannot be copied and should not overlap in
    // threads.
    explicit MessageRoute(MessageCapture& capture) {
        m_Previous = rpmlogSetCallback(captureMessage, &capture);
    }
    ~MessageRoute() { rpmlogSetCallback(m_Previous, nullptr); }
    MessageRoute(const MessageRoute&) = delete;
    MessageRoute& operator=(const MessageRoute&) = delete;

private:
    rpmlogCallback m_Previous;
};

// In a run as root, rpm sees nothing of the caller's environment that would make it read or run
// a user's file while it lives: HOME is root's own (rpm reads ~/.rpmrc and ~/.rpmmacros, and
// the default %_dbpath runs bash, which expands ~ and reads BASH_ENV), PATH is the system's
// (for that bash), RPM_CONFIGDIR is unset. The caller's values come back
// afterwards; the run has one thread.
class RootEnvironment {
public:
    // Does nothing unless the effective user is root; the saved list then stays empty and the
    // destructor has nothing to put back.
    RootEnvironment() {
        if (::geteuid() != 0) {
            return;
        }
        for (const char* name : Variables) {
            // The value is copied before the variable is changed, since the pointer from getenv
            // need not survive that. A variable that was not set is saved as nullopt, so that it
            // ends up unset again instead of empty.
            const char* value = std::getenv(name);
            m_Saved.emplace_back(
                name, value == nullptr ? std::nullopt : std::optional<std::string>(value));
            ::unsetenv(name);
        }
        // HOME falls back to "/" when root has no passwd entry or its directory is not absolute,
        // so that ~ still expands to a path outside the caller's reach.
        const passwd* root = ::getpwuid(0);
        ::setenv("HOME", root != nullptr && root->pw_dir[0] == '/' ? root->pw_dir : "/", 1);
        ::setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    }
    ~RootEnvironment() {
        for (const auto& [name, value] : m_Saved) {
            if (value) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }
    RootEnvironment(const RootEnvironment&) = delete;
    RootEnvironment& operator=(const RootEnvironment&) = delete;

private:
    static constexpr const char* Variables[] = {"HOME", "PATH", "RPM_CONFIGDIR", "BASH_ENV"};
    // Names point to the literals in Variables, so only the values need storage of their own.
    std::vector<std::pair<const char*, std::optional<std::string>>> m_Saved;
};

// The tags whose values each package keeps, formatted, once its header is let go: those of the
// shipped RpmSoftware table. nevra follows them; purl is made of them.
constexpr rpmTagVal KeptTags[] = {
    RPMTAG_NAME,    RPMTAG_VERSION,   RPMTAG_RELEASE,      RPMTAG_EPOCH,        RPMTAG_ARCH,
    RPMTAG_SUMMARY, RPMTAG_LICENSE,   RPMTAG_VENDOR,       RPMTAG_URL,          RPMTAG_INSTALLTIME,
    RPMTAG_SIZE,    RPMTAG_SOURCERPM, RPMTAG_SHA256HEADER, RPMTAG_PAYLOADDIGEST};
// The kept values of one package are the 14 tags in the order of KeptTags and then the nevra, so
// the nevra has slot 14 and a package takes 15 slots. Adding a tag to the list moves both numbers
// with it.
constexpr int NevraSlot = static_cast<int>(std::size(KeptTags));
constexpr std::size_t Slots = NevraSlot + 1;

// How many values a tag has, as its kept value's end records it.
enum class Shape : std::uint32_t { One, Absent, Empty, Many };
// The end of a kept value: its offset, its shape, and whether rpm could not format it.
constexpr std::uint32_t FailedValue = 0x80000000U;
// A 32-bit end holds the offset in bits 0 to 28, the shape in bits 29 and 30 and the failure mark
// in bit 31. An absent value that ends at offset 100 is thus 0x20000064. The four shapes fill
// their two bits, so a fifth would run into the failure mark.
constexpr int ShapeShift = 29;
constexpr std::uint32_t OffsetMask = (1U << ShapeShift) - 1;

// rpm's configuration (macros, tag tables, digests) is read once per process, from the host.
bool configured(std::string& o_Error) {
    // The static keeps the first outcome for the life of the process, a failure included. The
    // environment that counts is therefore the one at the first call, which is why read() sets up
    // RootEnvironment before it.
    static const bool Configured = rpmReadConfigFiles(nullptr, nullptr) == 0;
    if (!Configured) {
        o_Error = "the rpm configuration of this machine could not be read";
    }
    return Configured;
}

// Appends a tag as headerFormat prints %{<tag>}: the first value in rpm's string form, or
// "(none)" when the header has none. The same steps as headerFormat takes, without parsing a
// format for every value; strings and numbers are written as rpm's string format writes them
// (the text itself, the number in decimal), without copies.
bool appendTag(Header header, rpmTagVal tag, std::string& o_Value, Shape* o_Shape = nullptr) {
    // Returns false only when rpm could not turn a present value into text; an absent or empty tag
    // prints "(none)" and counts as formatted. The text is appended, so callers can join several
    // tags, and o_Shape lets them tell a real "(none)" from a missing value.
    struct rpmtd_s data;
    // HEADERGET_EXT also finds tags rpm computes, such as NVR and ARCHSUFFIX. With
    // HEADERGET_MINMEM the data may point into the header, so the text is copied out while the
    // header is still held.
    if (!headerGet(header, tag, &data, HEADERGET_EXT | HEADERGET_MINMEM)) {
        o_Value += "(none)";
        if (o_Shape != nullptr) {
            *o_Shape = Shape::Absent;
        }
        return true;
    }
    bool formatted = true;
    const rpm_count_t count = rpmtdCount(&data);
    if (o_Shape != nullptr) {
        *o_Shape = count == 0 ? Shape::Empty : count == 1 ? Shape::One : Shape::Many;
    }
    if (count == 0) {
        o_Value += "(none)";
    } else {
        // Selects the first value; a tag with more of them is recorded as Many and the rest are
        // not written.
        data.ix = 0;
        switch (rpmtdClass(&data)) {
            case RPM_STRING_CLASS: {
                const char* text = rpmtdGetString(&data);
                formatted = text != nullptr;
                o_Value += formatted ? text : "";
                break;
            }
            case RPM_NUMERIC_CLASS:
                o_Value += std::to_string(rpmtdGetNumber(&data));
                break;
            // Binary values, such as digests kept as raw bytes, go through rpm's own formatter.
            default: {
                const RpmText value(rpmtdFormat(&data, RPMTD_FORMAT_STRING, nullptr));
                formatted = value != nullptr;
                if (formatted) {
                    o_Value += value.get();
                }
                break;
            }
        }
    }
    rpmtdFreeData(&data);
    return formatted;
}

}  // namespace

// Which packages provide a name, and which hold each path that some package requires.
struct PackageDatabase::Provides {
    // The lists hold package numbers in ascending order and each number once, because packages are
    // visited in order and a repeat is seen at the end of the list.
    std::unordered_map<std::string, std::vector<std::size_t>> byName;
    std::unordered_map<std::string, std::vector<std::size_t>> byPath;
};

PackageDatabase::PackageDatabase() = default;

PackageDatabase::~PackageDatabase() {
    release();
}

// Returns to the state before a load. Clearing m_WholeError matters too: it lets prepare() try a
// second reading again for the next database.
void PackageDatabase::release() {
    releaseHeaders();
    m_Records.clear();
    m_Packages.clear();
    m_Values.clear();
    m_Ends.clear();
    m_WholeError.clear();
}

// The index and the resolved row hold positions in m_Headers, so they are dropped together with
// it. It can run from const methods, as the headers are a cache beside the loaded rows.
void PackageDatabase::releaseHeaders() const {
    for (Header header : m_Headers) {
        headerFree(header);
    }
    m_Headers.clear();
    m_Provides.reset();
    m_Resolved = npos;
}

// Calls each(header, record) for the packages in the iterator's order. The header belongs to the
// iterator and is let go at the next step, so a callback that wants to keep it must link it.
// Callers must discard what they collected unless the result is Loaded, since errors and
// interrupts are reported after the loop.
PackageDatabase::LoadResult PackageDatabase::read(const EachHeader& each, std::string& o_Location,
                                                  std::string& o_Error,
                                                  std::vector<std::string>& o_Warnings) const {
    o_Location = joinedLocation(m_Root, m_Dbpath);
    if (m_Root.empty() || m_Root[0] != '/') {
        o_Error = "the root must be an absolute path";
        return LoadResult::Failed;
    }
    if (!m_Dbpath.empty() && m_Dbpath[0] != '/') {
        o_Error = "the dbpath must be an absolute path";
        return LoadResult::Failed;
    }
    if (o_Location.find('%') != std::string::npos) {
        o_Error = "the path contains '%', which rpm would expand as a macro";
        return LoadResult::Failed;
    }
    // Without a database there is nothing to ask rpm, whose configuration is then not read.
    if (knownMissing(m_Root, m_Dbpath, o_Location, o_Error)) {
        return LoadResult::Missing;
    }
    // Has to stand before the configuration is read and stay until the end, because expanding
    // macros below can run a shell as well.
    const RootEnvironment environment;
    if (!configured(o_Error)) {
        return LoadResult::Failed;
    }
    std::string home = m_Dbpath;
    if (home.empty()) {
        // The '?' makes an undefined macro expand to nothing instead of its own text, so the check
        // below sees an empty path.
        const RpmText expanded(rpmExpand("%{?_dbpath}", nullptr));
        home = expanded ? expanded.get() : "";
        if (home.empty() || home[0] != '/') {
            o_Error = "the rpm configuration of this machine names no absolute database path";
            return LoadResult::Failed;
        }
    }
    o_Location = joinedLocation(m_Root, home);
    // Asked again because the location may now come from the configuration and not from the
    // caller.
    if (o_Location.find('%') != std::string::npos) {
        o_Error = "the path contains '%', which rpm would expand as a macro";
        return LoadResult::Failed;
    }
    const RootDir image(m_Root);
    // Must stay alive until rpm has opened the database, since the path pushed below names its
    // descriptor.
    const RootDir database(image, home);
    const LoadResult found = probe(image, home, database, o_Error);
    if (found != LoadResult::Loaded) {
        return found;
    }

    MessageCapture capture{std::string(), &o_Warnings};
    {
        // Declared before the transaction set and so destroyed after it: messages from closing the
        // database still reach the capture, and the block ends before firstError is looked at.
        const MessageRoute route(capture);
        // rpm opens the directory probed above, found inside the root, through its descriptor
        // (whatever its path becomes meanwhile); its macro is pushed for the opening only.
        const std::string held = "/proc/self/fd/" + std::to_string(database.descriptor());
        rpmPushMacro(nullptr, "_dbpath", nullptr, held.c_str(), RMIL_CMDLINE);
        const std::unique_ptr<rpmts_s, TransactionSetDeleter> set(rpmtsCreate());
        // The pushed path is already complete, so rpm must not put a root in front of it.
        rpmtsSetRootDir(set.get(), "/");
        // Headers are checked as `rpm -q` checks them: with the query flags of this machine's
        // rpm configuration, by default every digest and signature a header has (the keys are
        // the database's own).
        rpmtsSetVSFlags(set.get(), static_cast<rpmVSFlags>(rpmExpandNumeric("%{?_vsflags_query}")));
        const int done = rpmtsOpenDB(set.get(), O_RDONLY);
        // Popped straight after the opening, whether or not it worked, so that later expansions of
        // _dbpath see the configured value again.
        rpmPopMacro(nullptr, "_dbpath");
        if (done == 0) {
            const std::unique_ptr<rpmdbMatchIterator_s, IteratorDeleter> iterator(
                rpmtsInitIterator(set.get(), RPMDBI_PACKAGES, nullptr, 0));
            Header header;
            std::size_t count = 0;
            while (iterator && (header = rpmdbNextIterator(iterator.get())) != nullptr) {
                each(header, rpmdbGetIteratorOffset(iterator.get()));
                // The count is raised first, so the query runs after package 256, 512 and so on,
                // and not before the first one.
                if (++count % InterruptInterval == 0 && m_Interrupted && m_Interrupted()) {
                    break;
                }
            }
        } else if (capture.firstError.empty()) {
            capture.firstError = "rpm cannot open the database";
        }
    }
    // Leaving the loop does not say why, so the query is asked once more. This also notices a stop
    // in a database of fewer than 256 packages, and an interrupt takes precedence over an error.
    if (m_Interrupted && m_Interrupted()) {
        return LoadResult::Interrupted;
    }
    // An error message fails the load even if the iterator delivered packages, since some of them
    // may be missing.
    if (!capture.firstError.empty()) {
        o_Error = capture.firstError;
        return LoadResult::Failed;
    }
    return LoadResult::Loaded;
}

// Appends exactly Slots values per package, in slot order; keptValue() computes positions from
// that and would read a neighbour's value if one were left out.
void PackageDatabase::keep(Header header, std::string& o_Values,
                           std::vector<std::uint32_t>& o_Ends) const {
    for (const rpmTagVal tag : KeptTags) {
        Shape shape = Shape::One;
        const bool formatted = appendTag(header, tag, o_Values, &shape);
        endValue(formatted, static_cast<std::uint32_t>(shape), o_Values, o_Ends);
    }
    // The nevra is joined from two computed tags, for example "bash-5.1-2" and ".x86_64".
    const bool formatted =
        appendTag(header, RPMTAG_NVR, o_Values) && appendTag(header, RPMTAG_ARCHSUFFIX, o_Values);
    endValue(formatted, static_cast<std::uint32_t>(Shape::One), o_Values, o_Ends);
}

void PackageDatabase::endValue(bool formatted, std::uint32_t shape, std::string& o_Values,
                               std::vector<std::uint32_t>& o_Ends) {
    // A larger offset would spill into the shape bits. The end is recorded after the value was
    // appended, so the check covers the value itself.
    if (o_Values.size() > OffsetMask) {
        throw std::length_error("the kept rpm values exceed 512 MiB");
    }
    o_Ends.push_back(static_cast<std::uint32_t>(o_Values.size()) | (shape << ShapeShift) |
                     (formatted ? 0 : FailedValue));
}

// Tells whether the field can be answered without headers. With kept headers m_Ends is empty and
// this is false for all fields. The purl has no slot of its own but is made from kept slots.
bool PackageDatabase::keeps(const Field& field) const {
    return !m_Ends.empty() && (field.m_Slot >= 0 || field.m_Kind == Field::Kind::Purl);
}

std::string_view PackageDatabase::keptValue(std::size_t package, int slot,
                                            std::uint32_t& o_End) const {
    // Only ends are stored; a value starts where the one before it ended. Slot 0 of package 1 is
    // entry 15 and starts at the end of entry 14, the nevra of package 0. The view points into
    // m_Values and lasts until the next release.
    const std::size_t at = package * Slots + static_cast<std::size_t>(slot);
    o_End = m_Ends[at];
    const std::uint32_t start = at == 0 ? 0 : m_Ends[at - 1] & OffsetMask;
    return std::string_view(m_Values).substr(start, (o_End & OffsetMask) - start);
}

bool PackageDatabase::appendKeptPurl(std::size_t package, std::string& o_Purl) const {
    // As headerGetString and headerGetNumber read a header: a text only where the tag has one,
    // an epoch of 0 where the tag has not one value.
    const auto kept = [this, package](rpmTagVal tag, Shape& o_Shape) {
        // The tag must be one of KeptTags, as all callers below pass; its place in the list is its
        // slot.
        const auto slot =
            std::find(std::begin(KeptTags), std::end(KeptTags), tag) - std::begin(KeptTags);
        std::uint32_t end = 0;
        const std::string_view value = keptValue(package, static_cast<int>(slot), end);
        // A value rpm could not format is treated like an empty one, so it adds no text to the
        // purl.
        o_Shape = (end & FailedValue) != 0 ? Shape::Empty
                                           : static_cast<Shape>((end & ~FailedValue) >> ShapeShift);
        return o_Shape == Shape::One ? value : std::string_view();
    };
    Shape shape = Shape::One;
    const std::string_view name = kept(RPMTAG_NAME, shape);
    const std::string_view version = kept(RPMTAG_VERSION, shape);
    const std::string_view release = kept(RPMTAG_RELEASE, shape);
    const std::string_view arch = kept(RPMTAG_ARCH, shape);
    const std::string_view epochValue = kept(RPMTAG_EPOCH, shape);
    // Here shape still describes the epoch, the last tag asked for, so the order of these calls
    // matters. An absent epoch leaves the qualifier out, while one that is present without a
    // single value gives "0".
    const std::string epoch(shape == Shape::One ? epochValue : std::string_view("0"));
    return appendPurl(name, version, release, arch, shape == Shape::Absent ? nullptr : &epoch,
                      o_Purl);
}

PackageDatabase::LoadResult PackageDatabase::load(const std::string& root,
                                                  const std::string& dbpath,
                                                  const InterruptQuery& interrupted,
                                                  std::string& o_Location, std::string& o_Error,
                                                  Keeping keeping) {
    // The old rows go first, so a failed load leaves an empty object and not the previous
    // database. Root, dbpath and the interrupt query are kept for a second reading, so whatever
    // the query refers to must live as long as fields may be asked for.
    release();
    m_Warnings.clear();
    m_Root = root;
    m_Dbpath = dbpath;
    m_Interrupted = interrupted;
    // The os-release is read first: the purls are made while the headers are read.
    const System::SystemInfo os(root);
    // Without an ID the purl falls back to the "unknown" namespace and has no distro qualifier.
    if (!os.getField("os.id", m_OsId)) {
        m_OsId.clear();
    }
    if (!os.getField("os.version_id", m_OsVersionId)) {
        m_OsVersionId.clear();
    }
    const LoadResult result = read(
        [this, keeping](Header header, unsigned int record) {
            m_Records.push_back(record);
            if (keeping == Keeping::Headers) {
                // The link takes a reference of its own, which releaseHeaders() gives back. In the
                // other mode the values are copied and no header is held.
                m_Headers.push_back(headerLink(header));
            } else {
                keep(header, m_Values, m_Ends);
            }
        },
        o_Location, o_Error, m_Warnings);
    // Throws away the rows gathered before the failure or interrupt, so no partial list can be
    // taken for the whole.
    if (result != LoadResult::Loaded) {
        release();
        return result;
    }
    m_Packages.reserve(m_Records.size());
    for (std::size_t package = 0; package < m_Records.size(); ++package) {
        m_Packages.emplace(m_Records[package], package);
    }
    return LoadResult::Loaded;
}

// Fetches the headers if the field needs them and they are not there yet. After a success
// m_Headers is filled and the reading is not repeated; after a failure m_WholeError is, and the
// same error is returned until the next load.
bool PackageDatabase::prepare(const Field& field, std::string& o_Error) const {
    if (keeps(field) || field.m_Kind == Field::Kind::Invalid || !m_Headers.empty() ||
        m_Records.empty()) {
        return true;
    }
    if (m_WholeError.empty()) {
        readWhole();
    }
    o_Error = m_WholeError;
    return m_WholeError.empty();
}

// Collects into locals first, because the loaded rows must stay as they are while the new reading
// is compared with them. Warnings and location are dropped, as the load has already reported its
// own.
void PackageDatabase::readWhole() const {
    std::vector<Header> headers;
    std::vector<unsigned int> records;
    std::string values;
    std::vector<std::uint32_t> ends;
    std::string location;
    std::vector<std::string> warnings;
    const LoadResult result = read(
        [&](Header header, unsigned int record) {
            headers.push_back(headerLink(header));
            records.push_back(record);
            keep(header, values, ends);
        },
        location, m_WholeError, warnings);
    // Moved in before the result is judged, so that releaseHeaders() below also frees the links of
    // a failed reading.
    m_Headers = std::move(headers);
    if (result == LoadResult::Interrupted) {
        m_WholeError = "reading the rpm database again was interrupted";
    } else if (result != LoadResult::Loaded) {
        // The records must match in order, because package numbers given out earlier index the new
        // headers. The ends are compared as well as the text: "ab" with "c" and "a" with "bc" make
        // the same string but different values.
        m_WholeError = "the rpm database could not be read again: " + m_WholeError;
    } else if (records != m_Records || values != m_Values || ends != m_Ends) {
        m_WholeError = "the rpm database changed since it was read";
    }
    if (!m_WholeError.empty()) {
        releaseHeaders();
    }
}

std::size_t PackageDatabase::find(unsigned int recordNumber, std::size_t hint) const {
    // A caller that walks the rows in order can pass the expected position and save the map
    // lookup; a wrong or too large hint costs only that lookup.
    if (hint < m_Records.size() && m_Records[hint] == recordNumber) {
        return hint;
    }
    const auto found = m_Packages.find(recordNumber);
    return found == m_Packages.end() ? npos : found->second;
}

PackageDatabase::Field::Field(std::string_view name) {
    if (name == "nevra" || name == "purl") {
        m_Kind = name == "nevra" ? Kind::Nevra : Kind::Purl;
        m_Slot = name == "nevra" ? NevraSlot : -1;
        return;
    }
    // These names are taken before the colon is split off, or "graph" would be looked up as a tag
    // with a format.
    if (name == "graph:requires" || name == "graph:unsatisfied") {
        m_Kind = name == "graph:requires" ? Kind::Requires : Kind::Unsatisfied;
        return;
    }
    // Only names reach rpm's query-format parser, never format syntax.
    const std::size_t colon = name.find(':');
    const std::string_view tag = name.substr(0, colon);
    const std::string_view format =
        colon == std::string_view::npos ? std::string_view() : name.substr(colon + 1);
    const auto isName = [](std::string_view text) {
        for (const char c : text) {
            if (!isNameCharacter(c)) {
                return false;
            }
        }
        return !text.empty();
    };
    // The part after the first colon must be a name as well, so "name:" fails on its empty format
    // and "a:b:c" on the second colon.
    if (!isName(tag) || (colon != std::string_view::npos && !isName(format))) {
        m_Error = "not a tag name";
        return;
    }
    // The prefix is optional: "RPMTAG_NAME" and "NAME" reach rpm as the same tag.
    const std::string tagName(tag.substr(tag.rfind("RPMTAG_", 0) == 0 ? 7 : 0));
    m_Tag = rpmTagGetValue(tagName.c_str());
    if (m_Tag == RPMTAG_NOT_FOUND) {
        m_Error = "rpm knows no such tag";
        return;
    }
    if (colon == std::string_view::npos) {
        m_Kind = Kind::Tag;
        // A tag outside the list gets slot -1, which sends it to the headers and, after a load
        // that kept values, to a second reading.
        const auto* kept = std::find(std::begin(KeptTags), std::end(KeptTags), m_Tag);
        m_Slot = kept == std::end(KeptTags) ? -1 : static_cast<int>(kept - std::begin(KeptTags));
        return;
    }
    m_Format.assign("%{").append(name).append("}");
    // rpm parses the format before it reads a value: an empty header tells whether it knows
    // the format's name, once for the field instead of as an empty value in every row.
    const Header empty = headerNew();
    errmsg_t error = nullptr;
    const RpmText parsed(headerFormat(empty, m_Format.c_str(), &error));
    headerFree(empty);
    if (!parsed) {
        m_Error = std::string("rpm knows no such format");
        if (error != nullptr) {
            m_Error.append(" (").append(error).append(")");
        }
        return;
    }
    m_Kind = Kind::Formatted;
}

bool PackageDatabase::getField(std::size_t package, const Field& field,
                               std::string& o_Value) const {
    std::string_view value;
    if (!fieldText(package, field, o_Value, value)) {
        return false;
    }
    // When the view already points into o_Value the text is in place; assigning is needed only for
    // a view into m_Values.
    if (value.data() != o_Value.data()) {
        o_Value.assign(value);
    }
    return true;
}

// Gives a view so that kept values need no copy. The view lies either in m_Values or in o_Buffer,
// so it ends with the next release or the next change of the buffer.
bool PackageDatabase::fieldText(std::size_t package, const Field& field, std::string& o_Buffer,
                                std::string_view& o_Value) const {
    // Handled before the slots, since the purl's slot is -1 and cannot index m_Ends.
    if (keeps(field) && field.m_Kind == Field::Kind::Purl) {
        o_Buffer.clear();
        if (!appendKeptPurl(package, o_Buffer)) {
            return false;
        }
        o_Value = o_Buffer;
        return true;
    }
    if (keeps(field)) {
        std::uint32_t end = 0;
        o_Value = keptValue(package, field.m_Slot, end);
        return (end & FailedValue) == 0;
    }
    std::string error;
    if (!prepare(field, error) || !headerValue(package, field, o_Buffer)) {
        return false;
    }
    o_Value = o_Buffer;
    return true;
}

bool PackageDatabase::headerValue(std::size_t package, const Field& field,
                                  std::string& o_Value) const {
    Header header = m_Headers[package];
    o_Value.clear();
    switch (field.m_Kind) {
        case Field::Kind::Tag:
            return appendTag(header, field.m_Tag, o_Value);
        case Field::Kind::Nevra:
            return appendTag(header, RPMTAG_NVR, o_Value) &&
                   appendTag(header, RPMTAG_ARCHSUFFIX, o_Value);
        case Field::Kind::Purl:
            return appendPurl(header, o_Value);
        case Field::Kind::Requires:
        case Field::Kind::Unsatisfied:
            // Both dependency texts are made in one pass, so asking for the second field of the
            // same row costs only a copy.
            resolveRequires(package);
            o_Value = field.m_Kind == Field::Kind::Requires ? m_Requires : m_Unsatisfied;
            return true;
        case Field::Kind::Formatted: {
            errmsg_t error = nullptr;
            const RpmText value(headerFormat(header, field.m_Format.c_str(), &error));
            if (!value) {
                return false;
            }
            o_Value = value.get();
            return true;
        }
        case Field::Kind::Invalid:
            break;
    }
    return false;
}

namespace {

struct DependencySetDeleter {
    void operator()(rpmds_s* set) const { rpmdsFree(set); }
};
using DependencySet = std::unique_ptr<rpmds_s, DependencySetDeleter>;

// Such requirements name features of rpm itself, which no package provides; counting them would
// report them as unsatisfied. The name is checked too, for entries without the flag.
bool isRpmlib(const DependencySet& required) {
    return (rpmdsFlags(required.get()) & RPMSENSE_RPMLIB) != 0 ||
           std::string_view(rpmdsN(required.get())).rfind("rpmlib(", 0) == 0;
}

// Calls each(text) for each string of a string array tag.
template <typename Each>
void forEachString(Header header, rpmTagVal tag, Each each) {
    // The text passed to each() is valid only during the call, as the data is freed at the end;
    // callers copy what they keep.
    struct rpmtd_s data;
    if (!headerGet(header, tag, &data, HEADERGET_EXT | HEADERGET_MINMEM)) {
        return;
    }
    while (rpmtdNext(&data) >= 0) {
        const char* text = rpmtdGetString(&data);
        if (text != nullptr) {
            each(text);
        }
    }
    rpmtdFreeData(&data);
}

}  // namespace

// Built on first use from all headers and kept until they are released. Names and required paths
// are gathered in one pass and files in a second, because a path may be required by a package that
// comes after the one holding it.
const PackageDatabase::Provides& PackageDatabase::provides() const {
    if (m_Provides) {
        return *m_Provides;
    }
    m_Provides = std::make_unique<Provides>();
    Provides& index = *m_Provides;
    // Only the paths that are required are looked for among the packages' files.
    std::unordered_set<std::string> requiredPaths;
    for (std::size_t package = 0; package < m_Headers.size(); ++package) {
        forEachString(m_Headers[package], RPMTAG_PROVIDENAME, [&](const char* name) {
            auto& providers = index.byName[name];
            // A package may provide one name several times in different versions. Packages come in
            // order, so looking at the last entry is enough to list it once.
            if (providers.empty() || providers.back() != package) {
                providers.push_back(package);
            }
        });
        forEachString(m_Headers[package], RPMTAG_REQUIRENAME, [&](const char* name) {
            if (name[0] == '/') {
                requiredPaths.insert(name);
            }
        });
    }
    // Spares the walk through all file names, by far the longest lists.
    if (requiredPaths.empty()) {
        return index;
    }
    for (std::size_t package = 0; package < m_Headers.size(); ++package) {
        forEachString(m_Headers[package], RPMTAG_FILENAMES, [&](const char* path) {
            if (requiredPaths.count(path) != 0) {
                auto& holders = index.byPath[path];
                if (holders.empty() || holders.back() != package) {
                    holders.push_back(package);
                }
            }
        });
    }
    return index;
}

void PackageDatabase::resolveRequires(std::size_t package) const {
    // The texts of the last resolved package are kept, which suits a caller that reads the fields
    // of one row after another.
    if (m_Resolved == package) {
        return;
    }
    const Provides& index = provides();
    m_Resolved = package;
    m_Requires.clear();
    m_Unsatisfied.clear();
    std::vector<std::size_t> found;
    const DependencySet required(rpmdsNew(m_Headers[package], RPMTAG_REQUIRENAME, 0));
    while (required && rpmdsNext(required.get()) >= 0) {
        if (isRpmlib(required)) {
            continue;
        }
        const char* name = rpmdsN(required.get());
        // The package itself first: what it meets on its own links it to nothing.
        std::size_t target = npos;
        // Compares versions as well as names: a package that provides "foo = 1.0" is no target for
        // "foo >= 2". The name index only narrows down the candidates.
        const auto meets = [&](std::size_t candidate) {
            return rpmdsAnyMatchesDep(m_Headers[candidate], required.get(), 1) != 0;
        };
        // A path is met by any package that holds the file, without a version check. A path found
        // in no file list is still tried below as a provided name.
        if (name[0] == '/') {
            const auto holders = index.byPath.find(name);
            if (holders != index.byPath.end()) {
                const auto& all = holders->second;
                target =
                    std::find(all.begin(), all.end(), package) != all.end() ? package : all.front();
            }
        }
        const auto providers = index.byName.find(name);
        if (target == npos && providers != index.byName.end()) {
            const auto& all = providers->second;
            if (std::find(all.begin(), all.end(), package) != all.end() && meets(package)) {
                target = package;
            }
            // The first provider that fits wins, so with several the lowest package number is
            // linked and the result does not depend on hash order.
            for (auto provider = all.begin(); target == npos && provider != all.end(); ++provider) {
                target = meets(*provider) ? *provider : npos;
            }
        }
        if (target == npos) {
            // rpmdsDNEVR starts with the type's letter and a blank.
            const char* text = rpmdsDNEVR(required.get());
            m_Unsatisfied += m_Unsatisfied.empty() ? "" : ", ";
            // For example "R foo >= 2" is listed as "foo >= 2"; a missing or too short text falls
            // back to the bare name.
            m_Unsatisfied += text != nullptr && std::strlen(text) > 2 ? text + 2 : name;
        } else if (target != package &&
                   std::find(found.begin(), found.end(), target) == found.end()) {
            // Each target is listed once, in the order of the requirements that first led to it,
            // even if it meets several.
            found.push_back(target);
        }
    }
    for (const std::size_t target : found) {
        m_Requires += m_Requires.empty() ? "" : ", ";
        appendTag(m_Headers[target], RPMTAG_NVR, m_Requires);
        appendTag(m_Headers[target], RPMTAG_ARCHSUFFIX, m_Requires);
    }
}

// pkg:rpm/<os id>/<name>@<version>-<release>?arch=<arch>&distro=<os id>-<version id>&epoch=<e>
bool PackageDatabase::appendPurl(Header header, std::string& o_Purl) const {
    auto text = [header](rpmTagVal tag) {
        const char* value = headerGetString(header, tag);
        return std::string_view(value != nullptr ? value : "");
    };
    // headerGetNumber gives 0 both for an epoch of 0 and for none, so headerIsEntry decides
    // whether the qualifier is written at all.
    const std::string epoch = std::to_string(headerGetNumber(header, RPMTAG_EPOCH));
    return appendPurl(text(RPMTAG_NAME), text(RPMTAG_VERSION), text(RPMTAG_RELEASE),
                      text(RPMTAG_ARCH), headerIsEntry(header, RPMTAG_EPOCH) ? &epoch : nullptr,
                      o_Purl);
}

// Shared by the header and the kept-value paths, so both give the same purl for the same package.
// A null epoch means the package has none.
bool PackageDatabase::appendPurl(std::string_view name, std::string_view version,
                                 std::string_view release, std::string_view arch,
                                 const std::string* epoch, std::string& o_Purl) const {
    Purl::Parts parts;
    parts.type = "rpm";
    parts.space = m_OsId.empty() ? std::string(FallbackVendor) : m_OsId;
    parts.name = name;
    parts.version.assign(version).append("-").append(release);
    parts.qualifiers.push_back({"arch", std::string(arch)});
    if (epoch != nullptr) {
        parts.qualifiers.push_back({"epoch", *epoch});
    }
    // With ID "fedora" and version "39" the qualifier is "fedora-39"; without a version it is just
    // "fedora".
    if (!m_OsId.empty()) {
        std::string distro;
        Purl::appendLowercase(m_OsId, distro);
        if (!m_OsVersionId.empty()) {
            distro.append("-").append(m_OsVersionId);
        }
        parts.qualifiers.push_back({"distro", std::move(distro)});
    }
    std::string why;
    return Purl::build(parts, o_Purl, why);
}

}  // namespace Rpm
