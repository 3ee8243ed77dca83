// Package URLs (purl): the one identifier of a package that scanners and SBOM consumers share.
// The plug-ins fill in the parts; build() writes the canonical text, parse() reads one back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Purl {

struct Qualifier {
    std::string key;
    std::string value;
};

// The parts as they read, not encoded. An empty part is an absent one.
struct Parts {
    std::string type;
    // Segments separated by '/'.
    std::string space;
    std::string name;
    std::string version;
    // In any order; build() sorts them and drops those with an empty value.
    std::vector<Qualifier> qualifiers;
    // Segments separated by '/'.
    std::string subpath;
};

// Appends the canonical purl of parts: the type's own rules applied (deb's and golang's
// namespace and name, rpm's namespace and pypi's name in lower case, pypi's '_' as '-'; deb,
// rpm, golang and maven need a namespace, pypi and gem have none), each part percent-encoded,
// qualifiers sorted by key. False with why, appending nothing, when the parts make no purl.
bool build(const Parts& parts, std::string& o_Purl, std::string& o_Why);

// Reads a purl into its parts, decoded and normalised by the type's rules; qualifier keys are
// case-insensitive and read as lower case. False with why when the text is no purl.
bool parse(std::string_view purl, Parts& o_Parts, std::string& o_Why);

// The canonical form of a purl.
bool canonical(std::string_view purl, std::string& o_Purl, std::string& o_Why);

// Appends the part percent-encoded: every byte except ASCII letters, digits, ".-_~" and ':'
// becomes %XX (upper-case hex), so '+' is %2B and an epoch's ':' stays.
void appendEncoded(std::string_view part, std::string& o_Purl);

// Appends UTF-8 text in lower case by Unicode's full case mapping, whatever the locale, as
// Python's str.lower() does: a capital sigma that ends a word becomes the final sigma; bytes
// that are no UTF-8 are copied as they are.
void appendLowercase(std::string_view utf8, std::string& o_Text);

}  // namespace Purl
