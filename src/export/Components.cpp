#include "Components.h"

namespace Export {

namespace {

// rpm prints an absent tag as "(none)".
bool isPresent(std::string_view value) {
    return !value.empty() && value != "(none)";
}

}  // namespace

std::string_view valueOf(const Row& row, std::string_view column) {
    const Column* found = row.find(column);
    return found != nullptr ? std::string_view(found->value) : std::string_view();
}

std::string_view componentName(const Row& row) {
    std::string_view name = valueOf(row, "Name");
    const std::string_view architecture = valueOf(row, "Architecture");
    if (!architecture.empty() && name.size() > architecture.size() + 1 &&
        name.substr(name.size() - architecture.size()) == architecture &&
        name[name.size() - architecture.size() - 1] == ':') {
        name.remove_suffix(architecture.size() + 1);
    }
    return name;
}

std::string_view componentVersion(const Row& row, std::string& scratch) {
    const std::string_view version = valueOf(row, "Version");
    const std::string_view release = valueOf(row, "Release");
    if (row.find("Release") == nullptr || version.empty() || !isPresent(release)) {
        return version;
    }
    scratch.clear();
    const std::string_view epoch = valueOf(row, "Epoch");
    if (isPresent(epoch)) {
        scratch.append(epoch).append(":");
    }
    scratch.append(version).append("-").append(release);
    return scratch;
}

}  // namespace Export
