#include "Exporters.h"

#include "Components.h"
#include "Graph.h"
#include "Licenses.h"

#include <map>
#include <set>
#include <unordered_map>
#include <vector>

namespace Export {

namespace {

const char NoAssertion[] = "NOASSERTION";
const char DocumentId[] = "SPDXRef-DOCUMENT";
const char MachineId[] = "SPDXRef-machine";
const char OperatingSystemId[] = "SPDXRef-operating-system";
const char PackagePrefix[] = "SPDXRef-package-";

bool isIdCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
}

// A component's declared licences as one expression: the entries joined by AND (a package
// whose files carry several licences carries all of them), a name as a LicenseRef.
class LicenceRefs {
public:
    // The LicenseRef that stands for name; one per distinct name, kept for the document's
    // hasExtractedLicensingInfos.
    const std::string& refOf(const std::string& name) {
        // A name met before keeps its ref, so every package that declares it points to the same
        // extracted licence.
        const auto known = m_ByName.find(name);
        if (known != m_ByName.end()) {
            return known->second;
        }
        std::string ref = "LicenseRef-";
        for (char c : name) {
            // This goes byte by byte: "GPL v2" becomes "LicenseRef-GPL-v2", and a character of two
            // UTF-8 bytes becomes two dashes.
            ref += isIdCharacter(c) ? c : '-';
        }
        // Names that differ only in characters an id cannot hold get numbered refs.
        const std::string base = ref;
        // insert both tests and reserves the ref. After "GPL v2", the name "GPL/v2" finds
        // "LicenseRef-GPL-v2" taken and gets "LicenseRef-GPL-v2-2". Numbered refs are reserved
        // too, so a later name that spells one out is numbered in its turn.
        for (unsigned long n = 2; !m_Used.insert(ref).second; ++n) {
            ref = base + "-" + std::to_string(n);
        }
        // The returned reference stays valid while names are added, since a std::map does not move
        // its elements.
        return m_ByName.emplace(name, std::move(ref)).first->second;
    }

    // Replaces o_Text, and leaves it empty when there are no entries; the caller then writes
    // NOASSERTION. Every name in the entries is registered through refOf, so this must run for all
    // packages before the extracted licences are written.
    void expression(const Licenses& licenses, std::string& o_Text) {
        o_Text.clear();
        const bool several = licenses.entries.size() > 1;
        for (const Licence& licence : licenses.entries) {
            if (!o_Text.empty()) {
                o_Text += " AND ";
            }
            if (licence.form == Licence::Form::Name) {
                o_Text += refOf(licence.text);
                continue;
            }
            // AND binds tighter than OR, so a compound entry needs parentheses once others are
            // joined to it: "MIT OR Apache-2.0" with the name "Foo" gives "(MIT OR Apache-2.0) AND
            // LicenseRef-Foo". Without them, Foo would go with Apache-2.0 alone. A compound entry
            // that stands by itself is left as it is.
            const bool compound = licence.text.find(" AND ") != std::string::npos ||
                                  licence.text.find(" OR ") != std::string::npos;
            if (several && compound) {
                o_Text.append("(").append(licence.text).append(")");
            } else {
                o_Text += licence.text;
            }
        }
    }

    // Sorted by name, so the extracted licences come out in the same order whatever the order of
    // the rows.
    const std::map<std::string, std::string>& byName() const { return m_ByName; }

private:
    std::map<std::string, std::string> m_ByName;
    // The refs given out so far, which m_ByName cannot be searched for because its keys are the
    // names.
    std::set<std::string> m_Used;
};

class SpdxExport : public BomExport {
public:
    // Leaves the document object and the packages array open: packages are written straight into
    // them, and finish closes both.
    SpdxExport(Output& output, const BomInfo& info) : BomExport(output, info) {
        auto& json = m_Stream.json();
        json.StartObject();
        m_Stream.member("spdxVersion", "SPDX-2.3");
        m_Stream.member("dataLicense", "CC0-1.0");
        m_Stream.member("SPDXID", DocumentId);
        m_Stream.member("documentNamespace", m_Info.serialNumber);
        m_Stream.key("packages");
        json.StartArray();
    }

    bool finish(std::string&) override {
        auto& json = m_Stream.json();
        // An operating system package needs both a machine row and an OsId. The same flag decides
        // on the package and on its relationship below, so that no relationship names an id that
        // was not written.
        const bool haveOperatingSystem = m_HaveMachine && !m_Machine.value("OsId").empty();
        if (m_HaveMachine) {
            writeMachinePackage(MachineId, "DEVICE", m_Machine.value("Hostname"), {}, {});
        }
        if (haveOperatingSystem) {
            writeMachinePackage(OperatingSystemId, "OPERATING_SYSTEM", m_Machine.value("OsId"),
                                m_Machine.value("OsVersionId"), m_Machine.value("OsPrettyName"));
        }
        // The machine and the operating system are packages too, so the array can be closed only
        // after them.
        json.EndArray();
        // The name stands after the packages because it needs the machine's hostname, which the
        // constructor does not have. The order of members in a JSON object carries no meaning.
        m_Stream.member("name", m_HaveMachine
                                    ? "ravlon scan of " + std::string(m_Machine.value("Hostname"))
                                    : std::string("ravlon scan"));
        m_Stream.key("creationInfo");
        json.StartObject();
        m_Stream.member("created", timestamp());
        m_Stream.key("creators");
        json.StartArray();
        m_Stream.string(std::string("Tool: ravlon-").append(toolVersion()));
        json.EndArray();
        json.EndObject();
        // Must follow the last package, since each declared licence may add a ref.
        writeExtractedLicences();
        m_Stream.key("relationships");
        json.StartArray();
        if (m_HaveMachine) {
            writeRelationship(DocumentId, "DESCRIBES", MachineId);
            if (haveOperatingSystem) {
                writeRelationship(MachineId, "CONTAINS", OperatingSystemId);
            }
        }
        writeGraph();
        json.EndArray();
        json.EndObject();
        m_Stream.raw('\n');
        m_Stream.drain(true);
        return true;
    }

private:
    // Package n (from 1) is the graph's node n - 1: both are numbered as they are written.
    void appendId(std::size_t node, std::string& o_Id) const {
        o_Id.assign(PackagePrefix).append(std::to_string(node + 1));
    }

    void writePackage(const Row& row) override {
        auto& json = m_Stream.json();
        json.StartObject();
        // Dependencies are only recorded here, because a row may depend on one that comes later;
        // writeGraph resolves them.
        const std::size_t node = m_Graph.addPackage(
            row.table(), keyOf(row), valueOf(row, "Depends"), valueOf(row, "Manual") == "yes");
        appendId(node, m_Id);
        m_Stream.member("SPDXID", m_Id);
        m_Stream.member("name", componentName(row));
        const std::string_view version = componentVersion(row, m_Version);
        if (!version.empty()) {
            m_Stream.member("versionInfo", version);
        }
        const Contact supplier = supplierOf(row);
        writeSupplier(supplier);
        m_Stream.member("downloadLocation", NoAssertion);
        m_Stream.key("filesAnalyzed");
        json.Bool(false);
        writeDigests(row, {"checksums", "algorithm", "checksumValue", "SHA1", "SHA256"});
        writeIfPresent("homepage", valueOf(row, "Homepage"));
        writeIfPresent("summary", valueOf(row, "Summary"));
        m_Stream.member("licenseConcluded", NoAssertion);
        // The last argument tells a row without a LicenseExpression column from a row whose
        // expression is empty.
        const Licenses licenses =
            licensesOf(valueOf(row, "Purl"), valueOf(row, "License"),
                       valueOf(row, "LicenseExpression"), row.find("LicenseExpression") != nullptr);
        // m_Text held the supplier until here. That is already written, so the buffer can be used
        // again.
        m_Licences.expression(licenses, m_Text);
        m_Stream.member("licenseDeclared",
                        m_Text.empty() ? std::string_view(NoAssertion) : std::string_view(m_Text));
        m_Stream.member("copyrightText", NoAssertion);
        m_Stream.member("primaryPackagePurpose", "LIBRARY");
        const std::string_view purl = valueOf(row, "Purl");
        if (!purl.empty()) {
            m_Stream.key("externalRefs");
            json.StartArray();
            json.StartObject();
            m_Stream.member("referenceCategory", "PACKAGE-MANAGER");
            m_Stream.member("referenceType", "purl");
            m_Stream.member("referenceLocator", purl);
            json.EndObject();
            json.EndArray();
        }
        json.EndObject();
        // A source package is an object of its own in the packages array, so it can start only
        // after the binary's object is closed.
        if (sourceOf(row, m_Source)) {
            // The 0 only holds the place until addSource gives the node. If the first two rows
            // share a source, the binaries are nodes 0 and 2 and the source is node 1: the second
            // row finds it here and only links to it.
            const auto [known, isNew] = m_SourceNodes.try_emplace(m_Source.purl, 0);
            if (isNew) {
                known->second = m_Graph.addSource();
                writeSource(known->second, supplier);
            }
            m_Graph.setSource(node, known->second);
        }
    }

    // A source package, supplied by its first binary's supplier.
    void writeSource(std::size_t node, const Contact& supplier) {
        auto& json = m_Stream.json();
        json.StartObject();
        // Overwrites the binary's id in m_Id, which is no longer needed once its object is closed.
        appendId(node, m_Id);
        m_Stream.member("SPDXID", m_Id);
        m_Stream.member("name", m_Source.name);
        m_Stream.member("versionInfo", m_Source.version);
        writeSupplier(supplier);
        m_Stream.member("downloadLocation", NoAssertion);
        m_Stream.key("filesAnalyzed");
        json.Bool(false);
        m_Stream.member("primaryPackagePurpose", "SOURCE");
        m_Stream.key("externalRefs");
        json.StartArray();
        json.StartObject();
        m_Stream.member("referenceCategory", "PACKAGE-MANAGER");
        m_Stream.member("referenceType", "purl");
        m_Stream.member("referenceLocator", m_Source.purl);
        json.EndObject();
        json.EndArray();
        json.EndObject();
    }

    void writeSupplier(const Contact& supplier) {
        if (supplier.name.empty()) {
            m_Stream.member("supplier", NoAssertion);
            return;
        }
        m_Text.assign("Organization: ").append(supplier.name);
        if (!supplier.email.empty()) {
            m_Text.append(" (").append(supplier.email).append(")");
        }
        m_Stream.member("supplier", m_Text);
    }

    // What the machine holds (its binary packages), what it needs (the graph's roots), what
    // each package needs and what it was built from.
    void writeGraph() {
        // Must wait for the last package, because dependencies can point forward in the report.
        m_Graph.resolve();
        // A second buffer, since m_Id has to keep the near end of the relationships while the far
        // ends change.
        std::string target;
        for (std::size_t node = 0; node < m_Graph.size(); ++node) {
            appendId(node, m_Id);
            if (!m_Graph.isSource(node)) {
                // Without a machine, the document itself describes each binary package, so that it
                // still describes something. Source packages are left out here and are reached
                // through GENERATED_FROM.
                writeRelationship(m_HaveMachine ? MachineId : DocumentId,
                                  m_HaveMachine ? "CONTAINS" : "DESCRIBES", m_Id);
            }
            if (m_HaveMachine && m_Graph.isRoot(node)) {
                writeRelationship(MachineId, "DEPENDS_ON", m_Id);
            }
            m_Graph.forEachDependency(node, [&](std::size_t dependency) {
                appendId(dependency, target);
                writeRelationship(m_Id, "DEPENDS_ON", target);
            });
            const std::size_t source = m_Graph.sourceOf(node);
            if (source != DependencyGraph::npos) {
                appendId(source, target);
                writeRelationship(m_Id, "GENERATED_FROM", target);
            }
            m_Stream.drain();
        }
    }

    void writeMachinePackage(const char* id, const char* purpose, std::string_view name,
                             std::string_view version, std::string_view summary) {
        auto& json = m_Stream.json();
        json.StartObject();
        m_Stream.member("SPDXID", id);
        m_Stream.member("name", name);
        writeIfPresent("versionInfo", version);
        writeIfPresent("summary", summary);
        m_Stream.member("downloadLocation", NoAssertion);
        m_Stream.key("filesAnalyzed");
        json.Bool(false);
        m_Stream.member("primaryPackagePurpose", purpose);
        json.EndObject();
    }

    void writeExtractedLicences() {
        // With no named licences the member is left out rather than written as an empty array.
        if (m_Licences.byName().empty()) {
            return;
        }
        auto& json = m_Stream.json();
        m_Stream.key("hasExtractedLicensingInfos");
        json.StartArray();
        for (const auto& [name, ref] : m_Licences.byName()) {
            json.StartObject();
            m_Stream.member("licenseId", ref);
            m_Stream.member("name", name);
            // The package's metadata names the licence; its text was not read.
            m_Stream.member("extractedText", name);
            json.EndObject();
            m_Stream.drain();
        }
        json.EndArray();
    }

    // Reads from left to right: the machine CONTAINS a package, a package DEPENDS_ON another.
    void writeRelationship(std::string_view from, std::string_view type, std::string_view to) {
        auto& json = m_Stream.json();
        json.StartObject();
        m_Stream.member("spdxElementId", from);
        m_Stream.member("relationshipType", type);
        m_Stream.member("relatedSpdxElement", to);
        json.EndObject();
    }

    void writeIfPresent(std::string_view key, std::string_view value) {
        if (!value.empty()) {
            m_Stream.member(key, value);
        }
    }

    DependencyGraph m_Graph;
    // Filled by sourceOf for the current row and read by writeSource, so it holds good only within
    // one writePackage.
    SourcePackage m_Source;
    // The source packages' purls met, with their nodes.
    std::unordered_map<std::string, std::size_t> m_SourceNodes;
    LicenceRefs m_Licences;
    // m_Id and m_Text are scratch buffers shared by the writing methods. Each value must be
    // written out before the next call that fills the same buffer.
    std::string m_Id;
    std::string m_Text;
    std::string m_Version;
};

}  // namespace

// The constructor already writes the document's opening members, so finish has to follow for the
// JSON to be complete.
std::unique_ptr<Exporter> makeSpdx(Output& output, const BomInfo& info) {
    return std::unique_ptr<Exporter>(new SpdxExport(output, info));
}

}  // namespace Export
