// What the database's dependency fields resolve to: per package, the installed instances that
// satisfy its Pre-Depends and Depends as dpkg decides it, and the groups that nothing installed
// satisfies; and whether apt installed a package on request or only for another one.
//
// An instance satisfies an alternative when its status is unpacked up to installed, its name
// is the alternative's, its architecture fits and its version meets the relation; a package
// that provides the name does when its Provides entry has no version or an exact one meeting
// the relation (an unversioned entry meets no versioned relation). Architectures fit as dpkg
// has them: an unqualified alternative is met by a "Multi-Arch: foreign" instance of any
// architecture, else by one of the depending package's architecture; ":any" by a
// "Multi-Arch: allowed" instance of any architecture; any other qualifier names the
// architecture, "all" standing for the native one on either side ("native" is a name like
// another: dpkg gives it no meaning in an installed package's fields).
//
// Of each group the first alternative met gives the dependency: instances of the name, then
// providers, each in the database's order. A package is not its own
// dependency.
#pragma once

#include "Relations.h"

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Dpkg {

enum class MultiArch : std::uint8_t { No, Same, Foreign, Allowed };

// What a package offers to the relations of others.
struct RelationTarget {
    Version version;
    bool hasVersion = false;
    // Unpacked up to installed: the files are there.
    bool present = false;
    MultiArch multiArch = MultiArch::No;
    // "all" stands for the native architecture.
    std::string_view architecture;
    // Lower case, in DependencyIndex::names.
    std::string_view name;
};

struct DependencyIndex {
    struct Provision {
        std::uint32_t package;
        Alternative provided;
    };

    std::vector<RelationTarget> packages;
    // The packages' names side by side: a look-up then reads a few cache lines, not the
    // database's text.
    std::string names;
    // Names to the first package of the name; packages of one name are next to each other.
    std::unordered_map<std::string_view, std::uint32_t> firstOfName;
    std::unordered_map<std::string, std::vector<Provision>> providers;
    // The Provides values parsed; the views point into them, so they never move.
    std::deque<std::string> provideTexts;

    // <name>:<architecture> of what apt marks as automatically installed; architecture "all"
    // is written as the native one.
    std::unordered_set<std::string> automatic;
    bool haveAptStates = false;
};

}  // namespace Dpkg
