// The dependency fields: the index of what can satisfy a relation is built at the first
// question, from one pass over the packages, and each package's relations are then resolved
// against it.
#include "Dependencies.h"
#include "LineReader.h"
#include "StatusDatabase.h"
#include "Text.h"

#include <algorithm>
#include <memory>

namespace Dpkg {

namespace {

// Decides whether a package can satisfy a relation at all: ConfigFiles and HalfInstalled count as
// absent, and so does an unrecognised status. There is no default label, so that a compiler's
// warning about unhandled enumerators can point out a state added later.
bool isPresent(PackageState state) {
    switch (state) {
        case PackageState::Unpacked:
        case PackageState::HalfConfigured:
        case PackageState::TriggersAwaited:
        case PackageState::TriggersPending:
        case PackageState::Installed:
            return true;
        case PackageState::NotInstalled:
        case PackageState::ConfigFiles:
        case PackageState::HalfInstalled:
        case PackageState::Unrecognised:
            break;
    }
    return false;
}

void assignLower(std::string_view text, std::string& o_Lower) {
    o_Lower.assign(text);
    lowerInPlace(&o_Lower[0], o_Lower.size());
}

}  // namespace

const DependencyIndex& StatusDatabase::dependencyIndex() {
    // The index is built once and every later call returns the same object, so the views stored in
    // it stay usable between calls.
    if (m_Dependencies) {
        return *m_Dependencies;
    }
    m_Dependencies = std::make_unique<DependencyIndex>();
    DependencyIndex& index = *m_Dependencies;
    index.packages.resize(packageCount());
    index.firstOfName.reserve(packageCount());
    std::size_t nameBytes = 0;
    for (std::size_t package = 0; package < packageCount(); ++package) {
        nameBytes += instance(package).name.size();
    }
    // The entries hold views into this string, so it must not reallocate while it grows. The sum
    // of all name lengths is enough, since a name shared by several instances is appended only
    // once.
    index.names.reserve(nameBytes);
    const Name multiArch = knownName(MultiArchName);
    const Name provides = nameOf("provides");
    m_DependencyNames = {nameOf("pre-depends"), nameOf("depends")};
    // No package has the number npos, so the first question cannot be mistaken for one already
    // resolved.
    m_ResolvedPackage = npos;
    std::string error;
    for (std::size_t package = 0; package < packageCount(); ++package) {
        const Instance& of = instance(package);
        RelationTarget& entry = index.packages[package];
        entry.present = isPresent(of.state);
        entry.architecture = of.architecture;
        // Instances of one name are neighbours, so comparing with the previous package is enough
        // to append each name once. The name is then the tail of the string for every instance:
        // after "bash" and "libc6" the string is "bashlibc6", and each libc6 instance views it
        // from offset 4.
        if (package == 0 || instance(package - 1).name != of.name) {
            index.names += of.name;
        }
        entry.name = std::string_view(index.names).substr(index.names.size() - of.name.size());
        // An existing entry is left alone, so the map keeps the first package of a name, from
        // which satisfier walks forward.
        index.firstOfName.try_emplace(entry.name, static_cast<std::uint32_t>(package));
        std::string_view text;
        // The parsed version points into its text: kept with the names, as stanza texts are
        // read again piece by piece.
        if (fieldText(package, m_Known.version, text)) {
            // A version that does not parse leaves hasVersion false, and the package then meets
            // only relations without a version; the error text is not used.
            entry.hasVersion =
                parseVersion(m_Strings.keep(cutAtNul(trimmed(text))), entry.version, error);
        }
        m_Scratch.clear();
        if (renderLowerCase(package, multiArch, m_Scratch)) {
            entry.multiArch = m_Scratch == "same"      ? MultiArch::Same
                              : m_Scratch == "foreign" ? MultiArch::Foreign
                              : m_Scratch == "allowed" ? MultiArch::Allowed
                                                       : MultiArch::No;
        }
        m_Scratch.clear();
        // Provides of an absent package are never indexed, which is why satisfier does not test a
        // provider's presence again.
        if (!entry.present || !renderPlain(package, provides, m_Scratch)) {
            continue;
        }
        // The value is copied out of m_Scratch before parsing because the parsed names and
        // versions are views, and m_Scratch is overwritten for the next package.
        index.provideTexts.push_back(m_Scratch);
        if (!parseRelations(index.provideTexts.back(), false, m_Relations, error)) {
            continue;
        }
        for (const Alternative& provided : m_Relations.alternatives) {
            assignLower(provided.name, m_LowerName);
            index.providers[m_LowerName].push_back({static_cast<std::uint32_t>(package), provided});
        }
    }
    readAptStates(index);
    return index;
}

// apt's record of automatic installations: stanzas of Package, Architecture, Auto-Installed.
void StatusDatabase::readAptStates(DependencyIndex& index) {
    if (!m_Root) {
        return;
    }
    FileBytes text;
    std::string error;
    // When the file cannot be read, haveAptStates stays false and renderManual gives no value,
    // instead of calling every package manual.
    if (readFile(*m_Root, "/var/lib/apt/extended_states", MaxLineBytes, text, error) !=
        ReadResult::Read) {
        return;
    }
    index.haveAptStates = true;
    LineReader lines(text.view());
    std::string_view line;
    std::string name;
    std::string architecture;
    bool automatic = false;
    const auto endStanza = [&] {
        // Only automatic packages are recorded, so a package missing from the set reads as manual.
        // The state is reset afterwards, which makes several blank lines in a row harmless.
        if (automatic && !name.empty()) {
            index.automatic.insert(name + ":" + architecture);
        }
        name.clear();
        architecture.clear();
        automatic = false;
    };
    while (lines.next(line)) {
        std::string_view value;
        if (isBlank(line)) {
            endStanza();
        } else if (fieldValue(line, "package", value)) {
            assignLower(trimmed(value), name);
        } else if (fieldValue(line, "architecture", value)) {
            architecture = trimmed(value);
        } else if (fieldValue(line, "auto-installed", value)) {
            automatic = trimmed(value) == "1";
        }
    }
    // The last stanza may end with the file and not with a blank line; without this call it would
    // be lost.
    endStanza();
}

// As dpkg's deparchsatisfied, for Depends and Pre-Depends.
bool StatusDatabase::architectureFits(const RelationTarget& candidate,
                                      std::string_view candidateArchitecture,
                                      const Alternative& wanted,
                                      std::string_view dependentArchitecture) const {
    // The candidate's architecture is a parameter of its own because a Provides entry may carry a
    // qualifier that differs from its package's. Example with native amd64: an "all" package that
    // depends on plain "foo" wants amd64, so foo of amd64 or "all" fits, while foo of i386 fits
    // only if it is "Multi-Arch: foreign".
    const bool implicit = wanted.architecture.empty();
    if (implicit && candidate.multiArch == MultiArch::Foreign) {
        return true;
    }
    std::string_view want = implicit ? dependentArchitecture : wanted.architecture;
    if (!implicit && want == "any") {
        return candidate.multiArch == MultiArch::Allowed;
    }
    if (want == "all") {
        want = m_NativeArchitecture;
    }
    if (candidateArchitecture == "all") {
        candidateArchitecture = m_NativeArchitecture;
    }
    return want == candidateArchitecture;
}

std::size_t StatusDatabase::satisfier(std::size_t dependent, const Alternative& wanted) {
    const DependencyIndex& index = *m_Dependencies;
    assignLower(wanted.name, m_LowerName);
    const std::string_view dependentArchitecture = index.packages[dependent].architecture;
    const auto real = index.firstOfName.find(m_LowerName);
    // Walks the neighbouring instances of the name. An unknown name starts at packageCount(), so
    // the loop is skipped and only providers are tried.
    for (std::size_t package = real != index.firstOfName.end() ? real->second : packageCount();
         package < packageCount() && index.packages[package].name == m_LowerName; ++package) {
        const RelationTarget& candidate = index.packages[package];
        if (candidate.present &&
            architectureFits(candidate, candidate.architecture, wanted, dependentArchitecture) &&
            (wanted.relation == Relation::None ||
             (candidate.hasVersion &&
              satisfies(candidate.version, wanted.relation, wanted.version)))) {
            return package;
        }
    }
    const auto virtualName = index.providers.find(m_LowerName);
    if (virtualName == index.providers.end()) {
        return npos;
    }
    for (const DependencyIndex::Provision& provision : virtualName->second) {
        const RelationTarget& provider = index.packages[provision.package];
        const Alternative& provided = provision.provided;
        const std::string_view architecture =
            provided.architecture.empty() ? provider.architecture : provided.architecture;
        if (!architectureFits(provider, architecture, wanted, dependentArchitecture)) {
            continue;
        }
        // Only an exact version provided meets a versioned relation.
        const bool versionMet =
            provided.relation == Relation::None
                ? wanted.relation == Relation::None
                : provided.relation == Relation::Equal &&
                      satisfies(provided.version, wanted.relation, wanted.version);
        if (versionMet) {
            return provision.package;
        }
    }
    return npos;
}

// Both fields come from one resolution, kept for the package asked last.
void StatusDatabase::resolveDependencies(std::size_t package) {
    // This must come first: it creates the index that satisfier dereferences, fills
    // m_DependencyNames, and resets m_ResolvedPackage when it builds.
    dependencyIndex();
    if (m_ResolvedPackage == package) {
        return;
    }
    m_ResolvedPackage = package;
    m_ResolvedCodes.clear();
    m_Unsatisfied.clear();
    m_Found.clear();
    const auto addUnsatisfied = [this] { m_Unsatisfied += m_Unsatisfied.empty() ? "" : ", "; };
    // Pre-Depends comes before Depends, and the results keep that order.
    for (const Name& field : m_DependencyNames) {
        m_Scratch.clear();
        if (!renderPlain(package, field, m_Scratch)) {
            continue;
        }
        std::string error;
        if (!parseRelations(m_Scratch, true, m_Relations, error)) {
            // dpkg refuses such a database; what cannot be read is met by nothing.
            addUnsatisfied();
            // The whole field is reported as unsatisfied, since no group of it can be told apart.
            m_Unsatisfied += m_Scratch;
            continue;
        }
        // The parsed relations view m_Scratch, so nothing called in this loop may change it;
        // satisfier uses m_LowerName for its own work.
        for (std::size_t group = 0; group < m_Relations.size(); ++group) {
            std::size_t target = npos;
            // The groups must all be met, but one alternative is enough for each: the search stops
            // at the first that has a satisfier, so for "a | b" b is tried only when nothing meets
            // a.
            for (std::size_t i = m_Relations.begin(group);
                 i < m_Relations.end(group) && target == npos; ++i) {
                target = satisfier(package, m_Relations.alternatives[i]);
            }
            if (target == npos) {
                addUnsatisfied();
                appendGroup(m_Relations, group, m_Unsatisfied);
            } else if (target != package &&
                       std::find(m_Found.begin(), m_Found.end(), target) == m_Found.end()) {
                m_Found.push_back(target);
            }
        }
    }
    for (const std::size_t target : m_Found) {
        m_ResolvedCodes += m_ResolvedCodes.empty() ? "" : ", ";
        const Instance& of = instance(target);
        m_ResolvedCodes += of.name;
        if (qualified(of)) {
            m_ResolvedCodes += ':';
            m_ResolvedCodes += of.architecture;
        }
    }
}

// Returns true even when the text is empty, so a package without dependencies has an empty value
// and not a missing one. The same holds for renderUnsatisfied, and asking both for one package
// resolves it only once.
bool StatusDatabase::renderDepends(std::size_t package, const Name&, std::string& o_Bytes) {
    resolveDependencies(package);
    o_Bytes += m_ResolvedCodes;
    return true;
}

bool StatusDatabase::renderUnsatisfied(std::size_t package, const Name&, std::string& o_Bytes) {
    resolveDependencies(package);
    o_Bytes += m_Unsatisfied;
    return true;
}

// apt writes "all" packages with the native architecture.
bool StatusDatabase::renderManual(std::size_t package, const Name&, std::string& o_Bytes) {
    const DependencyIndex& index = dependencyIndex();
    if (!index.haveAptStates) {
        return false;
    }
    const Instance& of = instance(package);
    // The key must be built just as readAptStates stores it: on amd64, foo of architecture "all"
    // is looked up as "foo:amd64".
    std::string key(of.name);
    key += ':';
    key += of.architecture == "all" ? std::string_view(m_NativeArchitecture) : of.architecture;
    o_Bytes += index.automatic.count(key) != 0 ? "no" : "yes";
    return true;
}

}  // namespace Dpkg
