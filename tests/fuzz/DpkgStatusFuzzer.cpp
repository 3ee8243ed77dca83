// A dpkg database from memory. The input is the status file; each byte 0x1E starts the next
// file (a journal of updates/), so that later stanzas replace earlier ones across files. Every
// package is then asked for the fields the shipped configuration uses, dpkg-query's virtual
// fields and the field names the input itself carries.
#include "FuzzCheck.h"

#include "StatusDatabase.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Dpkg::StatusDatabase;

// The split below consumes this byte, so no text given to the database contains it, which the last
// check of the run relies on.
constexpr char FileSeparator = '\x1e';
// Enough to reach the names of a long stanza without making each run quadratic.
constexpr std::size_t MaxInputFieldNames = 24;

// The last entries are edge cases: an empty name, a name with its colon still attached and one in
// mixed case.
const char* const FieldNames[] = {"Package",
                                  "Version",
                                  "Architecture",
                                  "Status",
                                  "Source",
                                  "Section",
                                  "Priority",
                                  "Installed-Size",
                                  "Maintainer",
                                  "Homepage",
                                  "Description",
                                  "Depends",
                                  "Conffiles",
                                  "Essential",
                                  "Protected",
                                  "Multi-Arch",
                                  "Config-Version",
                                  "Triggers-Pending",
                                  "Triggers-Awaited",
                                  "binary:Package",
                                  "binary:Synopsis",
                                  "binary:Summary",
                                  "source:Package",
                                  "source:Version",
                                  "source:Upstream-Version",
                                  "db:Status-Abbrev",
                                  "db:Status-Want",
                                  "db:Status-Eflag",
                                  "db:Status-Status",
                                  "db-fsys:Last-Modified",
                                  "db-fsys:Files",
                                  "purl",
                                  "License",
                                  "",
                                  "Package:",
                                  "pAcKaGe"};

// The names before the colon of the input's lines, in order of appearance.
std::vector<std::string_view> inputFieldNames(std::string_view text) {
    // The views point into the caller's text and must not outlive it. Repeated names are kept, and
    // each counts towards the limit.
    std::vector<std::string_view> names;
    std::size_t line = 0;
    while (line < text.size() && names.size() < MaxInputFieldNames) {
        std::size_t end = text.find('\n', line);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        // The search can run past this line, so a colon counts only when it lies before the line's
        // end. In "ab\nc: d" the first line ends at 2 but the colon found is at 4, so nothing is
        // added; the second line, from 3 to 7, gives "c". With no colon left, npos fails the same
        // test.
        const std::size_t colon = text.find(':', line);
        if (colon < end) {
            names.push_back(text.substr(line, colon - line));
        }
        line = end + 1;
    }
    return names;
}

// Answers are discarded, since an arbitrary input has no expected value here; the calls only have
// to run without a fault. One string serves them all, so each call also starts with whatever the
// previous one left.
void askEveryField(StatusDatabase& database, std::size_t package,
                   const std::vector<std::string_view>& extraNames) {
    std::wstring value;
    for (const char* name : FieldNames) {
        database.getField(package, name, value);
    }
    for (std::string_view name : extraNames) {
        database.getField(package, name, value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    StatusDatabase database("amd64");
    std::size_t start = 0;
    while (true) {
        const std::size_t end = input.find(FileSeparator, start);
        // Without a further separator, end is npos and substr cuts the huge length down to the
        // rest of the input. For "A", 0x1E, "B" the pieces are "A" from 0 and "B" from 2. An empty
        // input, or one ending in a separator, still loads an empty last file.
        const std::string_view file = input.substr(start, end - start);
        FUZZ_CHECK(database.addText(std::string(file)) == StatusDatabase::LoadResult::Loaded,
                   "text within the bounds always loads");
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }

    // These names come from the whole input, not from the separate files, so a name can contain
    // the separator byte.
    const std::vector<std::string_view> extraNames = inputFieldNames(input);
    std::wstring value;
    for (std::size_t package = 0; package < database.packageCount(); ++package) {
        const std::wstring& code = database.code(package);
        FUZZ_CHECK(!code.empty(), "a stanza without a name is no package");
        // Were two packages to share a code, find would return the same index for both and the
        // check would fail for one of them.
        FUZZ_CHECK(database.find(code) == package, "each code names one package");
        database.state(package);
        askEveryField(database, package, extraNames);
        // The string still holds an earlier answer, so it is compared only once getField has
        // reported success.
        FUZZ_CHECK(database.getField(package, "binary:Package", value) && value == code,
                   "binary:Package is the package's code");
    }
    FUZZ_CHECK(database.find(L"\x1e") == StatusDatabase::npos, "no code holds the separator");
    return 0;
}
