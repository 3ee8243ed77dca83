/*
 * Writes a CycloneDX JSON document as the rows arrive. The constructor opens the document and its
 * components array, writePackage adds a component for each package row and one for each new source
 * package, and finish closes the array and writes dependencies and metadata. Those come last
 * because they need the complete graph and the saved System and Scan rows, which may follow the
 * packages. DependencyGraph ties it together: a component's node number gives its bom-ref, both in
 * the component and where others refer to it.
 */
#include "Exporters.h"

#include "Components.h"
#include "Graph.h"
#include "Licenses.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Export {

namespace {

// The CycloneDX version written: the newest that the CycloneDX validator library knows.
const char SpecVersion[] = "1.7";
// Put before a column's name to make a property's name: the column Section becomes
// "ravlon:Section".
const char PropertyPrefix[] = "ravlon:";
// The schema's bound on a version's length, in characters.
const std::size_t MaxVersionLength = 1024;

// Counts the bytes that do not have the form 10xxxxxx, the continuation bytes of UTF-8. The two
// bytes C3 A9 count as one character, since A9 & C0 is 80.
std::size_t characterCount(std::string_view utf8) {
    std::size_t count = 0;
    for (unsigned char c : utf8) {
        count += (c & 0xC0) != 0x80;
    }
    return count;
}

class CycloneDxExport : public BomExport {
public:
    // Leaves the document object and the components array open. Until finish closes them, whatever
    // is written must be a complete component object.
    CycloneDxExport(Output& output, const BomInfo& info) : BomExport(output, info) {
        auto& json = m_Stream.json();
        json.StartObject();
        m_Stream.member("bomFormat", "CycloneDX");
        m_Stream.member("specVersion", SpecVersion);
        m_Stream.member("serialNumber", m_Info.serialNumber);
        m_Stream.key("version");
        json.Int(1);
        m_Stream.key("components");
        json.StartArray();
    }

    // Must run once, after the last row. The nesting of the start and end calls is the document's
    // structure, so a step moved across an EndArray or EndObject lands in another part of the
    // document.
    bool finish(std::string&) override {
        auto& json = m_Stream.json();
        // A System row without an OsId gives no operating system component. The flag goes on to
        // writeDependencies so that no reference is written to a component that is not there.
        const bool haveOperatingSystem = m_HaveMachine && !m_Machine.value("OsId").empty();
        if (haveOperatingSystem) {
            writeOperatingSystem();
        }
        json.EndArray();
        writeDependencies(haveOperatingSystem);
        m_Stream.key("metadata");
        json.StartObject();
        m_Stream.member("timestamp", timestamp());
        m_Stream.key("tools");
        json.StartObject();
        m_Stream.key("components");
        json.StartArray();
        json.StartObject();
        m_Stream.member("type", "application");
        m_Stream.member("name", "ravlon");
        m_Stream.member("version", toolVersion());
        json.EndObject();
        json.EndArray();
        json.EndObject();
        if (m_HaveMachine) {
            writeMachine();
        }
        json.EndObject();
        json.EndObject();
        m_Stream.raw('\n');
        m_Stream.drain(true);
        return true;
    }

private:
    // Columns that become fields of their own (and the licences' column, see Licenses.h); every
    // other column is a property.
    static bool isMappedPackageColumn(std::string_view name) {
        return name == "Name" || name == "Version" || name == "Purl" || name == "Maintainer" ||
               name == "Summary" || name == "Homepage" || name == "Depends";
    }

    // Writes the package's component, then its source package's if that is new. A column that
    // found a field of its own is left out of the properties, and the others follow there unless
    // empty.
    void writePackage(const Row& row) override {
        auto& json = m_Stream.json();
        json.StartObject();
        m_Stream.member("type", "library");
        // The node comes first because the bom-ref is made from it. The key and the Depends text
        // are handed over here, and the graph is resolved in finish, when the other packages are
        // known too.
        const std::size_t node = m_Graph.addPackage(
            row.table(), keyOf(row), valueOf(row, "Depends"), valueOf(row, "Manual") == "yes");
        m_Ref.clear();
        m_Graph.appendRef(node, m_Ref);
        m_Stream.member("bom-ref", m_Ref);
        m_Stream.member("name", componentName(row));
        // The view may point into m_Version, so that string must stay unchanged until the version
        // is written.
        const std::string_view version = componentVersion(row, m_Version);
        // A version of more than 1024 characters is not written as a field. The row's Version
        // column then goes to the properties instead, so the value is kept.
        const bool versionFits = characterCount(version) <= MaxVersionLength;
        if (!version.empty() && versionFits) {
            m_Stream.member("version", version);
        }
        const Contact supplier = supplierOf(row);
        writeSupplier(supplier);
        // The publisher is the Maintainer text unchanged, address included, whereas the supplier
        // above holds the name parsed out of it.
        writeIfPresent("publisher", valueOf(row, "Maintainer"));
        writeDigests(row, {"hashes", "alg", "content", "SHA-1", "SHA-256"});
        // These decide below whether the digest columns count as written. A Sha256 of 63 digits is
        // refused by sha256Of, so it appears as the property "ravlon:Sha256" rather than
        // vanishing.
        const bool hasSha1 = !sha1Of(row).empty();
        const bool hasSha256 = !sha256Of(row).empty();
        writeIfPresent("description", valueOf(row, "Summary"));
        const std::string_view purl = valueOf(row, "Purl");
        writeIfPresent("purl", purl);
        // The last argument says whether the row has a LicenseExpression column at all, which its
        // value alone cannot tell when it is empty.
        const Licenses licenses =
            licensesOf(purl, valueOf(row, "License"), valueOf(row, "LicenseExpression"),
                       row.find("LicenseExpression") != nullptr);
        writeLicenses(licenses);
        const std::string_view homepage = valueOf(row, "Homepage");
        if (!homepage.empty()) {
            m_Stream.key("externalReferences");
            json.StartArray();
            json.StartObject();
            m_Stream.member("type", "website");
            m_Stream.member("url", homepage);
            json.EndObject();
            json.EndArray();
        }
        const bool haveSource = sourceOf(row, m_Source);
        if (haveSource) {
            // The source package the binary is derived from, also a component of its own.
            m_Stream.key("pedigree");
            json.StartObject();
            m_Stream.key("ancestors");
            json.StartArray();
            writeSourceFields(m_Source);
            json.EndArray();
            json.EndObject();
        }
        // Becomes true with the first property, so a package with nothing left over gets no
        // properties array.
        bool open = false;
        for (const Column& column : row) {
            const bool mapped =
                column.name == licenses.column || (column.name == "Sha256" && hasSha256) ||
                (column.name == "Sha1" && hasSha1) ||
                (isMappedPackageColumn(column.name) && (column.name != "Version" || versionFits));
            // licenses.column names the column the licences were taken from, and that one is not
            // repeated here.
            if (!mapped && !column.value.empty()) {
                writeProperty(open, column);
            }
        }
        if (open) {
            json.EndArray();
        }
        json.EndObject();
        // Done after the package's object is closed, because the source is a sibling in the same
        // components array.
        if (haveSource) {
            // Binaries built from one source share its purl, so the source is written when it is
            // first met and later rows only link to it. Three binaries of one source make one
            // source component and three setSource calls. The 0 holds the place until addSource
            // gives the node.
            const auto [known, isNew] = m_SourceNodes.try_emplace(m_Source.purl, 0);
            if (isNew) {
                known->second = m_Graph.addSource();
                writeSource(known->second, m_Source, supplier);
            }
            m_Graph.setSource(node, known->second);
        }
    }

    // The copy nested under a binary's pedigree. It has no bom-ref, because the reference belongs
    // to the component that writeSource writes and must be unique in the document.
    void writeSourceFields(const SourcePackage& source) {
        auto& json = m_Stream.json();
        json.StartObject();
        m_Stream.member("type", "library");
        m_Stream.member("name", source.name);
        // A source version over the limit is simply left out, as a source component has no
        // properties to hold it.
        if (characterCount(source.version) <= MaxVersionLength) {
            m_Stream.member("version", source.version);
        }
        m_Stream.member("purl", source.purl);
        json.EndObject();
    }

    // A source package's supplier is its first binary's: the one maintainer or vendor of both.
    void writeSource(std::size_t node, const SourcePackage& source, const Contact& supplier) {
        auto& json = m_Stream.json();
        json.StartObject();
        m_Stream.member("type", "library");
        // m_Ref is shared scratch. The package's own reference was written before this, so it may
        // be overwritten.
        m_Ref.clear();
        m_Graph.appendRef(node, m_Ref);
        m_Stream.member("bom-ref", m_Ref);
        m_Stream.member("name", source.name);
        if (characterCount(source.version) <= MaxVersionLength) {
            m_Stream.member("version", source.version);
        }
        writeSupplier(supplier);
        m_Stream.member("purl", source.purl);
        json.EndObject();
    }

    // Writes the name alone. A contact known by its address still appears where personOf has
    // copied that address into the name.
    void writeSupplier(const Contact& supplier) {
        if (!supplier.name.empty()) {
            auto& json = m_Stream.json();
            m_Stream.key("supplier");
            json.StartObject();
            m_Stream.member("name", supplier.name);
            json.EndObject();
        }
    }

    void writeLicenses(const Licenses& licenses) {
        if (licenses.entries.empty()) {
            return;
        }
        auto& json = m_Stream.json();
        m_Stream.key("licenses");
        json.StartArray();
        for (const Licence& licence : licenses.entries) {
            json.StartObject();
            // An expression stands directly in the entry, while an id or a name is wrapped in a
            // "license" object: {"expression": ...} against {"license": {"id": ...}}.
            if (licence.form == Licence::Form::Expression) {
                m_Stream.member("expression", licence.text);
            } else {
                m_Stream.key("license");
                json.StartObject();
                m_Stream.member(licence.form == Licence::Form::Id ? "id" : "name", licence.text);
                json.EndObject();
            }
            json.EndObject();
        }
        json.EndArray();
    }

    // The bom-ref is a fixed word that writeDependencies repeats, so the two must change together.
    void writeOperatingSystem() {
        auto& json = m_Stream.json();
        json.StartObject();
        m_Stream.member("type", "operating-system");
        m_Stream.member("bom-ref", "operating-system");
        m_Stream.member("name", m_Machine.value("OsId"));
        writeIfPresent("version", m_Machine.value("OsVersionId"));
        writeIfPresent("description", m_Machine.value("OsPrettyName"));
        json.EndObject();
    }

    void writeMachine() {
        auto& json = m_Stream.json();
        m_Stream.key("component");
        json.StartObject();
        // A container image scanned by ravlon-image is the BOM's subject, not a machine.
        const std::string_view imagePurl = m_Machine.value("ImagePurl");
        if (imagePurl.empty()) {
            m_Stream.member("type", "device");
            m_Stream.member("bom-ref", "machine");
            m_Stream.member("name", m_Machine.value("Hostname"));
        } else {
            const std::string_view digest = m_Machine.value("ImageDigest");
            m_Stream.member("type", "container");
            m_Stream.member("bom-ref", "image");
            m_Stream.member("name", m_Machine.value("ImageName"));
            // The digest identifies the image when there is one, and the image id stands in
            // otherwise. With neither, no version is written.
            writeIfPresent("version", digest.empty() ? m_Machine.value("ImageId") : digest);
            m_Stream.member("purl", imagePurl);
        }
        bool open = false;
        // Unlike a package's, these properties include the columns already written as fields
        // above.
        for (const Column& column : m_Machine.columns) {
            if (!column.value.empty()) {
                writeProperty(open, column);
            }
        }
        if (open) {
            json.EndArray();
        }
        json.EndObject();
    }

    // Every component's entry (see Graph.h): the machine's lists the operating system and the
    // graph's roots.
    void writeDependencies(bool haveOperatingSystem) {
        // Runs once, when the nodes are complete, and before the roots and dependencies are asked
        // for.
        m_Graph.resolve();
        auto& json = m_Stream.json();
        m_Stream.key("dependencies");
        json.StartArray();
        if (m_HaveMachine) {
            json.StartObject();
            m_Stream.member("ref", "machine");
            m_Stream.key("dependsOn");
            json.StartArray();
            if (haveOperatingSystem) {
                m_Stream.string("operating-system");
            }
            for (std::size_t node = 0; node < m_Graph.size(); ++node) {
                if (m_Graph.isRoot(node)) {
                    writeRef(node);
                }
            }
            json.EndArray();
            json.EndObject();
            m_Stream.drain();
        }
        // The operating system depends on nothing listed here, but it still gets an entry with an
        // empty array.
        if (haveOperatingSystem) {
            json.StartObject();
            m_Stream.member("ref", "operating-system");
            m_Stream.key("dependsOn");
            json.StartArray();
            json.EndArray();
            json.EndObject();
        }
        // Nodes are numbered from 0 without gaps, packages and sources alike, so this loop reaches
        // every component that has a node. Draining after each keeps the pending text small on a
        // large report.
        for (std::size_t node = 0; node < m_Graph.size(); ++node) {
            json.StartObject();
            m_Stream.key("ref");
            writeRef(node);
            m_Stream.key("dependsOn");
            json.StartArray();
            m_Graph.forEachDependency(node, [this](std::size_t target) { writeRef(target); });
            json.EndArray();
            json.EndObject();
            m_Stream.drain();
        }
        json.EndArray();
    }

    // Writes the reference as a bare JSON string, so it serves both as an array element and as the
    // value after a key.
    void writeRef(std::size_t node) {
        m_Ref.clear();
        m_Graph.appendRef(node, m_Ref);
        m_Stream.string(m_Ref);
    }

    // For optional fields: the key is left out rather than written with an empty string.
    void writeIfPresent(std::string_view key, std::string_view value) {
        if (!value.empty()) {
            m_Stream.member(key, value);
        }
    }

    // Opens the properties array on the first property.
    void writeProperty(bool& open, const Column& column) {
        auto& json = m_Stream.json();
        // The caller keeps open across its loop and must end the array itself when open is true
        // afterwards.
        if (!open) {
            m_Stream.key("properties");
            json.StartArray();
            open = true;
        }
        json.StartObject();
        m_Name.assign(PropertyPrefix).append(column.name);
        m_Stream.member("name", m_Name);
        m_Stream.member("value", column.value);
        json.EndObject();
    }

    // m_Name, m_Version, m_Ref and m_Source are scratch, refilled for each use. What they hold is
    // good only until the next property, package or reference.
    std::string m_Name;
    std::string m_Version;
    DependencyGraph m_Graph;
    std::string m_Ref;
    SourcePackage m_Source;
    // The source packages' purls met, with their nodes.
    std::unordered_map<std::string, std::size_t> m_SourceNodes;
};

}  // namespace

std::unique_ptr<Exporter> makeCycloneDx(Output& output, const BomInfo& info) {
    return std::unique_ptr<Exporter>(new CycloneDxExport(output, info));
}

}  // namespace Export
