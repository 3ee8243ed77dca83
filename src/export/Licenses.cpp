#include "Licenses.h"

#include <algorithm>

namespace Export {

namespace {

// Sorted; generated at build time from the SPDX licence list that Debian packages.
const std::string_view SpdxIds[] = {
#include "SpdxIds.inc"
};

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::vector<std::string_view> splitLicenses(std::string_view value) {
    std::vector<std::string_view> names;
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        const std::size_t conjunction = value.find(" AND ");
        const std::size_t end = std::min(comma, conjunction);
        const std::string_view name = trim(value.substr(0, end));
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
        if (end == std::string_view::npos) {
            break;
        }
        value.remove_prefix(end + (end == comma ? 1 : 5));
    }
    return names;
}

bool isSpdxLicenseId(std::string_view name) {
    return std::binary_search(std::begin(SpdxIds), std::end(SpdxIds), name);
}

}  // namespace Export
