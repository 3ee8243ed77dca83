// Versions and package relations as dpkg reads, orders and prints them: the values of Depends,
// Pre-Depends, Recommends, Suggests, Enhances, Breaks, Conflicts, Replaces and Provides.
//
// A relations value is groups separated by commas, each one or more alternatives separated by
// "|"; an alternative is a package name, optionally ":<architecture>", optionally a version
// relation in parentheses. dpkg prints them in one form: names in lower case, ", " and " | "
// between them, "(<relation> <version>)" after a blank, the obsolete "<" and ">" as "<=" and
// ">=", a bare version as "=", and a version's epoch only where it is needed.
//
// Parsing is as strict as dpkg's reading of its database: text dpkg refuses (an empty group,
// an architecture restriction, a bad version) is refused with the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Dpkg {

// Parts are views into the text parsed, which must outlive them.
struct Version {
    unsigned long epoch = 0;
    std::string_view upstream;
    std::string_view revision;
};

// A version as dpkg reads one from its database: blanks around it allowed, an epoch of digits
// before a colon, the revision after the last hyphen. False with the reason when dpkg refuses
// it; characters dpkg only warns about are accepted.
bool parseVersion(std::string_view text, Version& o_Version, std::string& o_Error);
// dpkg's order: epochs as numbers, then upstream versions and revisions part by part, digits as
// numbers, "~" before everything, even the end, letters before other characters.
int compareVersions(const Version& a, const Version& b);
// As dpkg prints a version: with the epoch when it is not 0 or when a part holds a colon.
void appendVersion(const Version& version, std::string& o_Text);

enum class Relation : std::uint8_t { None, Earlier, EarlierOrEqual, Equal, LaterOrEqual, Later };

// Whether a version of a package meets the relation (always for Relation::None).
bool satisfies(const Version& installed, Relation relation, const Version& wanted);

struct Alternative {
    // As written; dpkg compares and prints names in lower case.
    std::string_view name;
    // Empty when no architecture qualifier is written.
    std::string_view architecture;
    Relation relation = Relation::None;
    Version version;
};

// The groups of a relations value, all alternatives in one vector.
struct RelationGroups {
    std::vector<Alternative> alternatives;
    // Per group, the index one past its last alternative.
    std::vector<std::size_t> ends;

    std::size_t size() const { return ends.size(); }
    std::size_t begin(std::size_t group) const { return group == 0 ? 0 : ends[group - 1]; }
    std::size_t end(std::size_t group) const { return ends[group]; }
    void clear() {
        alternatives.clear();
        ends.clear();
    }
};

// Parses a relations value (dpkg's value of the field: continuation lines after line feeds).
// alternativesAllowed is false for the fields that take none (Breaks, Conflicts, Replaces,
// Provides). An empty value has no group. False with the reason when dpkg refuses the text.
bool parseRelations(std::string_view text, bool alternativesAllowed, RelationGroups& o_Groups,
                    std::string& o_Error);

// Appends an alternative, a group or all groups as dpkg prints them.
void appendAlternative(const Alternative& alternative, std::string& o_Text);
void appendGroup(const RelationGroups& groups, std::size_t group, std::string& o_Text);
void appendRelations(const RelationGroups& groups, std::string& o_Text);

}  // namespace Dpkg
