/*
 * Derives what a BOM component needs from a report row: name, version, supplier, digests, key and
 * source package. The free functions read columns through valueOf and mostly return views, so a
 * result must not outlive the row or scratch string behind it. BomExport::row sorts the incoming
 * rows: one with a Purl column goes straight to the format's writePackage, while the first System
 * and the first Scan row are copied for later. toolVersion and timestamp read that saved Scan row,
 * so until it has arrived they give the exporter's own values.
 */
#include "Components.h"

#include "Purl.h"

#include <utility>

namespace Export {

namespace {

// rpm prints an absent tag as "(none)".
bool isPresent(std::string_view value) {
    return !value.empty() && value != "(none)";
}

// Double quotes are stripped along with blanks, so a quoted name comes out bare. A text of nothing
// but blanks and quotes becomes empty, which supplierOf relies on to pass over such a column.
std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '"')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '"')) {
        text.remove_suffix(1);
    }
    return text;
}

// "Name <address>" as its two parts; a text without '<' is a name.
Contact contactOf(std::string_view text) {
    // For "Team <x>" open is 5 and close is 7, so the address has length 7 - 5 - 1 = 1. Without a
    // closing '>' the count is npos and the address runs to the end of the text.
    const std::size_t open = text.find('<');
    if (open == std::string_view::npos) {
        return {trimBlanks(text), {}};
    }
    const std::size_t close = text.find('>', open);
    const std::string_view address =
        text.substr(open + 1, close == std::string_view::npos ? close : close - open - 1);
    return {trimBlanks(text.substr(0, open)), trimBlanks(address)};
}

// The first address of a list separated by commas, where a quoted name may hold commas.
std::string_view firstOfList(std::string_view list) {
    // In '"Team, Core" <x>, Other <y>' the first comma falls inside the quotes and is passed over,
    // so the cut is made at the second one. The quotes stay in the result until contactOf trims
    // them.
    bool quoted = false;
    for (std::size_t at = 0; at < list.size(); ++at) {
        if (list[at] == '"') {
            quoted = !quoted;
        } else if (list[at] == ',' && !quoted) {
            return list.substr(0, at);
        }
    }
    return list;
}

// A name ("Name" or "Name <address>") beside a list of addresses (as in core metadata's
// Author-email); the name alone is the address when there is nothing else.
Contact personOf(std::string_view name, std::string_view addresses) {
    // The two sources have opposite priority: the list's address beats the one in name, but the
    // name in name beats the list's. "Team" beside "Core <x>" gives the name Team and the address
    // x.
    Contact contact = contactOf(firstOfList(addresses));
    // contactOf takes a text without '<' for a name, so a bare address in the list arrives as one.
    // The '@' tells it apart and it is moved to email before name is looked at.
    if (contact.email.empty() && contact.name.find('@') != std::string_view::npos) {
        contact.email = contact.name;
        contact.name = {};
    }
    const Contact named = contactOf(name);
    if (!named.name.empty()) {
        contact.name = named.name;
    }
    if (contact.email.empty()) {
        contact.email = named.email;
    }
    // Comes last, when both sources have had their chance, so a contact with an address also has a
    // name. Writers that test the name alone depend on this.
    if (contact.name.empty()) {
        contact.name = contact.email;
    }
    return contact;
}

const std::string_view MachineTable = "System";
const std::string_view ScanTable = "Scan";

// False for an empty text, so isUtcTime refuses a fraction that is a lone '.'.
bool isDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// YYYY-MM-DDThh:mm:ss, optional fractions of a second, then Z.
bool isUtcTime(std::string_view text) {
    // The length is tested first because the fixed positions after it are read without a bounds
    // check: 19 characters of date and time plus the Z make 20. This function checks the shape,
    // not the ranges of month, day or hour.
    if (text.size() < 20 || text.back() != 'Z' || text[4] != '-' || text[7] != '-' ||
        text[10] != 'T' || text[13] != ':' || text[16] != ':') {
        return false;
    }
    // What lies between the seconds and the Z: a text of 24 characters ending in "00.123Z" gives
    // 24 - 20 = 4 characters, ".123". At exactly 20 characters it is empty.
    const std::string_view fraction = text.substr(19, text.size() - 20);
    return isDigits(text.substr(0, 4)) && isDigits(text.substr(5, 2)) &&
           isDigits(text.substr(8, 2)) && isDigits(text.substr(11, 2)) &&
           isDigits(text.substr(14, 2)) && isDigits(text.substr(17, 2)) &&
           (fraction.empty() || (fraction[0] == '.' && isDigits(fraction.substr(1))));
}

}  // namespace

// A missing column and an empty one look the same here. Code that must tell them apart, such as
// isGoRow or the Purl test in BomExport::row, calls row.find itself.
std::string_view valueOf(const Row& row, std::string_view column) {
    const Column* found = row.find(column);
    return found != nullptr ? std::string_view(found->value) : std::string_view();
}

namespace {

// A Go binary's rows carry the Go that built it.
bool isGoRow(const Row& row) {
    return row.find("GoVersion") != nullptr;
}

// Who publishes a Go module: its path's host and, below a host, the owner (the path's first
// two elements when it has three or more, else its first); Go's own commands and standard
// library (paths whose first element has no dot are reserved for them) are the Go project's.
// Empty for any other path (command-line-arguments, a module named without a host).
std::string_view goPublisherOf(std::string_view path) {
    // For "host.example/owner/repo" first is 12 and second is 18, which leaves
    // "host.example/owner". With fewer than two slashes second is npos and the host alone is
    // returned.
    const std::size_t first = path.find('/');
    const std::string_view host = path.substr(0, first);
    if (host.find('.') == std::string_view::npos) {
        return host == "cmd" || host == "std" ? std::string_view("The Go Authors")
                                              : std::string_view();
    }
    const std::size_t second = first == std::string_view::npos ? first : path.find('/', first + 1);
    return second == std::string_view::npos ? host : path.substr(0, second);
}

}  // namespace

std::string_view componentName(const Row& row) {
    std::string_view name = valueOf(row, "Name");
    if (name.empty() && isGoRow(row)) {
        // A binary whose build information names no package: the binary's file.
        const std::string_view binary = valueOf(row, "Binary");
        // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is the file
        // name.
        return binary.substr(binary.rfind('/') + 1);
    }
    const std::string_view architecture = valueOf(row, "Architecture");
    // The length test keeps the subtractions from wrapping and leaves at least one character of
    // name. For "libc6:amd64" with the architecture "amd64", 11 > 6 holds, the character at 11 - 5
    // - 1 = 5 is the ':', and removing 6 characters leaves "libc6".
    if (!architecture.empty() && name.size() > architecture.size() + 1 &&
        name.substr(name.size() - architecture.size()) == architecture &&
        name[name.size() - architecture.size() - 1] == ':') {
        name.remove_suffix(architecture.size() + 1);
    }
    return name;
}

// The result may be a view into scratch, so the caller must write it out before using scratch
// again.
std::string_view componentVersion(const Row& row, std::string& scratch) {
    const std::string_view version = valueOf(row, "Version");
    if (version.empty() && isGoRow(row) && valueOf(row, "Kind") == "main") {
        // What Go itself calls a main module of no published version.
        return "(devel)";
    }
    const std::string_view release = valueOf(row, "Release");
    // Without a usable release the plain version is returned and scratch is left untouched.
    if (row.find("Release") == nullptr || version.empty() || !isPresent(release)) {
        return version;
    }
    scratch.clear();
    const std::string_view epoch = valueOf(row, "Epoch");
    // Version 2.3, release 4 and epoch 1 give "1:2.3-4". An epoch of "(none)" gives "2.3-4", while
    // an epoch of "0" counts as present and is printed.
    if (isPresent(epoch)) {
        scratch.append(epoch).append(":");
    }
    scratch.append(version).append("-").append(release);
    return scratch;
}

namespace {

// The column's value when it is a digest of digits hex digits in lower case, else empty.
std::string_view digestOf(const Row& row, std::string_view column, std::size_t digits) {
    // Both the length and the alphabet must match, so a digest in upper case counts as none.
    // Exporters take an empty result to mean that the column did not become a digest.
    const std::string_view value = valueOf(row, column);
    const bool hex = value.size() == digits &&
                     value.find_first_not_of("0123456789abcdef") == std::string_view::npos;
    return hex ? value : std::string_view();
}

}  // namespace

std::string_view sha256Of(const Row& row) {
    return digestOf(row, "Sha256", 64);
}

std::string_view sha1Of(const Row& row) {
    return digestOf(row, "Sha1", 40);
}

std::string_view keyOf(const Row& row) {
    // The presence of the column decides, not its value: a row with an empty Nevra has an empty
    // key and does not fall through to the others.
    if (row.find("Nevra") != nullptr) {
        return valueOf(row, "Nevra");
    }
    for (const Column& column : row) {
        if (column.isKey) {
            return column.value;
        }
    }
    return valueOf(row, "Name");
}

// The first source that holds something wins, and later ones are not merged in. The Maintainer
// columns are tested after trimming, so blanks or stray quotes do not hide a Vendor.
Contact supplierOf(const Row& row) {
    const std::string_view maintainer = valueOf(row, "Maintainer");
    const std::string_view maintainerEmail = valueOf(row, "MaintainerEmail");
    if (!trimBlanks(maintainer).empty() || !trimBlanks(maintainerEmail).empty()) {
        return personOf(maintainer, maintainerEmail);
    }
    const std::string_view vendor = valueOf(row, "Vendor");
    // Vendor comes from rpm, so "(none)" has to count as absent here or it would be written as a
    // supplier's name.
    if (isPresent(vendor)) {
        return contactOf(vendor);
    }
    const std::string_view authors = valueOf(row, "Authors");
    if (!trimBlanks(authors).empty()) {
        return contactOf(firstOfList(authors));
    }
    const std::string_view supplier = valueOf(row, "Supplier");
    if (!trimBlanks(supplier).empty()) {
        return personOf(supplier, {});
    }
    // Final for a Go row even when the path yields no publisher: Author is not consulted then.
    if (isGoRow(row)) {
        return {goPublisherOf(valueOf(row, "Name")), {}};
    }
    return personOf(valueOf(row, "Author"), valueOf(row, "AuthorEmail"));
}

bool BomExport::row(const Row& row, std::string& why) {
    // Tested before the table's name, so a row with a Purl column is a package whichever table it
    // is in, even if the value is empty.
    if (row.find("Purl") != nullptr) {
        writePackage(row);
    } else if (row.table() == MachineTable && !m_HaveMachine) {
        m_HaveMachine = true;
        m_Machine.columns.assign(row.begin(), row.end());
    } else if (row.table() == ScanTable && !m_HaveScan) {
        // Checked on arrival because timestamp() later hands this text out unchanged. An empty
        // Started is accepted and makes timestamp() fall back to the export's time.
        const std::string_view started = valueOf(row, "Started");
        if (!started.empty() && !isUtcTime(started)) {
            why = "the Scan row's Started '" + std::string(started) +
                  "' is not a UTC time (YYYY-MM-DDThh:mm:ssZ)";
            return false;
        }
        m_HaveScan = true;
        m_Scan.columns.assign(row.begin(), row.end());
    }
    m_Stream.drain();
    return true;
}

void BomExport::writeDigests(const Row& row, const DigestNames& names) {
    const std::string_view sha1 = sha1Of(row);
    const std::string_view sha256 = sha256Of(row);
    // Returns before the key is written, so a row without a valid digest leaves no empty array
    // behind.
    if (sha1.empty() && sha256.empty()) {
        return;
    }
    auto& json = m_Stream.json();
    m_Stream.key(names.array);
    json.StartArray();
    for (const auto& [algorithm, digest] :
         {std::pair{names.sha1, sha1}, std::pair{names.sha256, sha256}}) {
        if (!digest.empty()) {
            json.StartObject();
            m_Stream.member(names.algorithm, algorithm);
            m_Stream.member(names.value, digest);
            json.EndObject();
        }
    }
    json.EndArray();
}

// The view points into m_Scan or m_Info and holds as long as the exporter does and m_Scan is not
// reassigned. Without a Scan row the lookup finds nothing and the fallback applies.
std::string_view BomExport::toolVersion() const {
    const std::string_view version = m_Scan.value("ScannerVersion");
    return version.empty() ? std::string_view(m_Info.toolVersion) : version;
}

std::string_view BomExport::timestamp() const {
    const std::string_view started = m_Scan.value("Started");
    return started.empty() ? std::string_view(m_Info.timestamp) : started;
}

// Follows valueOf's contract for a saved row: a missing column reads as empty. The view points
// into columns.
std::string_view SavedRow::value(std::string_view name) const {
    for (const Column& column : columns) {
        if (column.name == name) {
            return column.value;
        }
    }
    return std::string_view();
}

// o_Source may already be partly overwritten when this returns false, so its fields count only
// after true.
bool sourceOf(const Row& row, SourcePackage& o_Source) {
    Purl::Parts parts;
    std::string why;
    if (!Purl::parse(valueOf(row, "Purl"), parts, why)) {
        return false;
    }
    std::string_view architecture;
    if (parts.type == "deb") {
        o_Source.name = valueOf(row, "Source");
        o_Source.version = valueOf(row, "SourceVersion");
        architecture = "source";
    } else if (parts.type == "rpm") {
        std::string_view file = valueOf(row, "SourceRpm");
        const std::string_view suffix = ".src.rpm";
        // "<=" also refuses a file that is nothing but the suffix, which would leave no name.
        if (file.size() <= suffix.size() || file.substr(file.size() - suffix.size()) != suffix) {
            return false;
        }
        file.remove_suffix(suffix.size());
        // Splits from the right because the name may itself hold hyphens. "foo-1.2-3" has its last
        // hyphen at 7 and the one before at 3, giving the name "foo" and the version "1.2-3". A
        // hyphen at 0 is refused, as the name would be empty.
        const std::size_t release = file.rfind('-');
        const std::size_t version = release == std::string_view::npos || release == 0
                                        ? release
                                        : file.rfind('-', release - 1);
        if (version == std::string_view::npos || version == 0) {
            return false;
        }
        o_Source.name = file.substr(0, version);
        o_Source.version = file.substr(version + 1);
        architecture = "src";
    } else {
        return false;
    }
    if (o_Source.name.empty() || o_Source.version.empty()) {
        return false;
    }
    parts.name = o_Source.name;
    parts.version = o_Source.version;
    // The binary's qualifiers are replaced, not extended: its architecture is wrong for the
    // source, and of the rest only distro carries over. The purl's remaining parts stay as parsed.
    std::vector<Purl::Qualifier> qualifiers{{"arch", std::string(architecture)}};
    for (Purl::Qualifier& qualifier : parts.qualifiers) {
        if (qualifier.key == "distro") {
            qualifiers.push_back(std::move(qualifier));
        }
    }
    parts.qualifiers = std::move(qualifiers);
    // Callers may reuse one o_Source from row to row, so the previous row's purl is dropped first.
    o_Source.purl.clear();
    return Purl::build(parts, o_Source.purl, why);
}

}  // namespace Export
