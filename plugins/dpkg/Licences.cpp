// The License field: the licence names of a package's machine-readable copyright file, as
// SPDX names where one name stands for exactly one licence.
#include "LineReader.h"
#include "StatusDatabase.h"
#include "Text.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace Dpkg {

namespace {

// Licence short names of machine-readable copyright files that name exactly one SPDX
// licence; others are kept as they are written.
constexpr std::pair<std::string_view, std::string_view> SpdxNames[] = {
    {"AGPL-3", "AGPL-3.0-only"},
    {"AGPL-3+", "AGPL-3.0-or-later"},
    {"Apache-1.0", "Apache-1.0"},
    {"Apache-1.1", "Apache-1.1"},
    {"Apache-2.0", "Apache-2.0"},
    {"Artistic-2.0", "Artistic-2.0"},
    {"BSD-2-clause", "BSD-2-Clause"},
    {"BSD-3-clause", "BSD-3-Clause"},
    {"BSD-4-clause", "BSD-4-Clause"},
    {"CC0-1.0", "CC0-1.0"},
    {"Expat", "MIT"},
    {"GFDL-1.2", "GFDL-1.2-only"},
    {"GFDL-1.2+", "GFDL-1.2-or-later"},
    {"GFDL-1.3", "GFDL-1.3-only"},
    {"GFDL-1.3+", "GFDL-1.3-or-later"},
    {"GPL-1", "GPL-1.0-only"},
    {"GPL-1+", "GPL-1.0-or-later"},
    {"GPL-2", "GPL-2.0-only"},
    {"GPL-2+", "GPL-2.0-or-later"},
    {"GPL-3", "GPL-3.0-only"},
    {"GPL-3+", "GPL-3.0-or-later"},
    {"ISC", "ISC"},
    {"LGPL-2", "LGPL-2.0-only"},
    {"LGPL-2+", "LGPL-2.0-or-later"},
    {"LGPL-2.1", "LGPL-2.1-only"},
    {"LGPL-2.1+", "LGPL-2.1-or-later"},
    {"LGPL-3", "LGPL-3.0-only"},
    {"LGPL-3+", "LGPL-3.0-or-later"},
    {"MPL-1.1", "MPL-1.1"},
    {"MPL-2.0", "MPL-2.0"},
    {"OpenSSL", "OpenSSL"},
    {"Zlib", "Zlib"}};

void addLicence(std::string_view name, std::vector<std::string>& o_Names) {
    if (name.empty()) {
        return;
    }
    for (const auto& [short_name, spdx] : SpdxNames) {
        if (equalsIgnoringCase(name, short_name)) {
            name = spdx;
            break;
        }
    }
    if (std::find(o_Names.begin(), o_Names.end(), name) == o_Names.end()) {
        o_Names.emplace_back(name);
    }
}

bool isLicenceBracket(char c) {
    return c == ',' || c == '(' || c == ')';
}

// The licence names of a License: synopsis such as "GPL-2+ or Artistic, and
// GPL-3+ with OpenSSL exception": split at "or", "and" and commas, exceptions kept.
void addLicences(std::string_view synopsis, std::vector<std::string>& o_Names) {
    std::string name;
    std::string stripped;
    bool inException = false;
    std::string_view word;
    while (splitWords(synopsis, &word, 1) == 1) {
        synopsis.remove_prefix(word.data() + word.size() - synopsis.data());
        const bool comma = word.back() == ',';
        // Most words are names as they stand.
        std::string_view token = word;
        if (std::any_of(word.begin(), word.end(), isLicenceBracket)) {
            stripped.clear();
            std::copy_if(word.begin(), word.end(), std::back_inserter(stripped),
                         [](char c) { return !isLicenceBracket(c); });
            token = stripped;
        }
        if (!inException && (equalsIgnoringCase(token, "or") || equalsIgnoringCase(token, "and"))) {
            addLicence(name, o_Names);
            name.clear();
            continue;
        }
        if (!token.empty()) {
            name += name.empty() ? "" : " ";
            name += token;
        }
        inException = (inException || equalsIgnoringCase(token, "with")) &&
                      !equalsIgnoringCase(token, "exception");
        if (comma && !inException) {
            addLicence(name, o_Names);
            name.clear();
        }
    }
    addLicence(name, o_Names);
}

}  // namespace

// Synopses repeat from file to file: each is split once per run.
void StatusDatabase::addSynopsis(std::string_view synopsis, std::vector<std::string>& o_Names) {
    synopsis = trimmed(synopsis);
    auto found = m_SynopsisNames.find(std::string(synopsis));
    if (found == m_SynopsisNames.end()) {
        std::vector<std::string> split;
        addLicences(synopsis, split);
        found = m_SynopsisNames.emplace(synopsis, std::move(split)).first;
    }
    for (const std::string& name : found->second) {
        if (std::find(o_Names.begin(), o_Names.end(), name) == o_Names.end()) {
            o_Names.push_back(name);
        }
    }
}

void StatusDatabase::appendLicences(std::string_view text, std::string& o_Bytes) {
    LineReader reader(text);
    std::string_view line;
    bool machineReadable = false;
    std::vector<std::string> names;
    // The first paragraph says whether the file is machine-readable.
    while (reader.next(line) && !isBlank(line)) {
        std::string_view value;
        if (fieldValue(line, "format", value)) {
            machineReadable = value.find("copyright-format") != std::string_view::npos ||
                              value.find("dep5") != std::string_view::npos;
        } else if (machineReadable && fieldValue(line, "license", value)) {
            addSynopsis(value, names);
        }
    }
    if (!machineReadable) {
        return;
    }
    // Past it only License lines count. A field line has a colon and most lines of licence
    // texts have none: the search goes from colon to colon, back to each one's line start.
    for (std::size_t start = reader.end(); start < text.size();) {
        const std::size_t colon = text.find(':', start);
        if (colon == std::string_view::npos) {
            break;
        }
        const void* feedBefore = ::memrchr(text.data() + start, '\n', colon - start);
        const std::size_t lineStart =
            feedBefore == nullptr
                ? start
                : static_cast<std::size_t>(static_cast<const char*>(feedBefore) - text.data()) + 1;
        const std::size_t feed = text.find('\n', colon);
        const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
        std::string_view value;
        if (Ascii::lower(text[lineStart]) == 'l' &&
            fieldValue(withoutCarriageReturn(text.substr(lineStart, end - lineStart)), "license",
                       value)) {
            addSynopsis(value, names);
        }
        start = end + 1;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        o_Bytes += i > 0 ? ", " : "";
        o_Bytes += names[i];
    }
}

// The distinct licences of a machine-readable copyright file; empty for any other file. A
// file the cache knows by its identity is not read.
bool StatusDatabase::renderLicense(std::size_t package, const Name&, std::string& o_Bytes) {
    if (!m_Root) {
        return false;
    }
    std::string error;
    OpenFile file;
    if (file.open(*m_Root, "/usr/share/doc/" + std::string(instance(package).name) + "/copyright",
                  error) != ReadResult::Read) {
        return false;
    }
    if (m_LicenceCache != nullptr) {
        if (const std::string* known = m_LicenceCache->find(file.identity())) {
            o_Bytes += *known;
            return true;
        }
    }
    if (file.readAll(MaxLineBytes, m_FileText, error, StateCheck::Identity) != ReadResult::Read) {
        return false;
    }
    const std::size_t start = o_Bytes.size();
    appendLicences(m_FileText.view(), o_Bytes);
    // Only a file whose identity tells every later write is remembered.
    if (m_LicenceCache != nullptr && file.settled()) {
        m_LicenceCache->add(file.identity(), o_Bytes.substr(start));
    }
    return true;
}

}  // namespace Dpkg
