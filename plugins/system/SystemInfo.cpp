/*
 * Turns a field name into text about the machine or tree at one root. getField clears the output,
 * then tries the image fields, the tables and the single names in turn; a name that nothing claims
 * ends in getKernelField, which refuses it. File contents pass through source(), which keeps each
 * text or failure for the object's lifetime, so fields that share a file see the same content.
 * Whether the root is the running system is decided once in the constructor; it switches the
 * kernel fields between uname and files, and turns the image variables off.
 */
#include "SystemInfo.h"

#include "FileText.h"
#include "Purl.h"
#include "ScanRoot.h"

#include <qor/Blanks.h>
#include <qor/OsRelease.h>

#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace System {

namespace {

using Blanks::trimmed;

// Calls visit(line) for each line of text until it returns true.
template <typename Visitor>
bool forEachLine(std::string_view text, Visitor visit) {
    // A last line without a newline is still visited, and a closing newline adds no empty line:
    // "a\nb" and "a\nb\n" both give "a" and "b".
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t feed = text.find('\n', position);
        if (feed == std::string_view::npos) {
            feed = text.size();
        }
        if (visit(text.substr(position, feed - position))) {
            return true;
        }
        position = feed + 1;
    }
    return false;
}

// Splits a "key : value" line of the proc files.
bool splitProcLine(std::string_view line, std::string_view& o_Key, std::string_view& o_Value) {
    // The first colon splits, so a value may itself contain colons.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    o_Key = trimmed(line.substr(0, colon));
    o_Value = trimmed(line.substr(colon + 1));
    return true;
}

// Pairs a field with its file name under sys/class/dmi/id. getField and isHostField both walk this
// table, so a new row becomes a host field with no further change.
struct DmiField {
    std::string_view field;
    std::string_view file;
};

constexpr DmiField DmiFields[] = {
    {"hw.vendor", "sys_vendor"},       {"hw.product", "product_name"},
    {"hw.version", "product_version"}, {"hw.serial", "product_serial"},
    {"hw.uuid", "product_uuid"},       {"board.vendor", "board_vendor"},
    {"board.name", "board_name"},      {"bios.vendor", "bios_vendor"},
    {"bios.version", "bios_version"},  {"bios.date", "bios_date"}};

// Pairs a field with the key looked up in the os-release text.
struct OsReleaseField {
    std::string_view field;
    std::string_view key;
};

constexpr OsReleaseField OsReleaseFields[] = {{"os.id", "ID"},
                                              {"os.name", "NAME"},
                                              {"os.version", "VERSION"},
                                              {"os.version_id", "VERSION_ID"},
                                              {"os.pretty_name", "PRETTY_NAME"},
                                              {"os.codename", "VERSION_CODENAME"}};

// DMI texts that only a virtual platform shows: the file and a part of its text.
struct VirtualPlatform {
    std::string_view file;
    std::string_view text;
};

// The texts are matched as case-sensitive parts of the file named beside them, not of the other
// files. Several rows may name one file without cost, since source() reads it once.
constexpr VirtualPlatform VirtualPlatforms[] = {{"sys_vendor", "QEMU"},
                                                {"sys_vendor", "VMware"},
                                                {"sys_vendor", "innotek GmbH"},
                                                {"sys_vendor", "Xen"},
                                                {"sys_vendor", "Parallels"},
                                                {"sys_vendor", "OpenStack"},
                                                {"product_name", "KVM"},
                                                {"product_name", "VirtualBox"},
                                                {"product_name", "Virtual Machine"},
                                                {"product_name", "HVM domU"},
                                                {"product_name", "Google Compute Engine"},
                                                {"product_name", "Bochs"},
                                                {"bios_vendor", "BHYVE"},
                                                {"bios_vendor", "EFI Development Kit II / OVMF"}};

// The variable is a plain C string because getenv needs the closing NUL.
struct ImageField {
    std::string_view field;
    const char* variable;
};

constexpr ImageField ImageFields[] = {{"image.name", ScanRoot::ImageName},
                                      {"image.digest", ScanRoot::ImageDigest},
                                      {"image.id", ScanRoot::ImageId},
                                      {"image.tags", ScanRoot::ImageTags},
                                      {"image.architecture", ScanRoot::ImageArchitecture},
                                      {"image.os", ScanRoot::ImageOs}};

}  // namespace

// The root is copied into m_Root, not moved, because isRunningSystem still reads it on the next
// line.
SystemInfo::SystemInfo(std::string root, UnreadableHandler onUnreadable)
    : m_Root(root),
      m_IsRunningSystem(ScanRoot::isRunningSystem(root)),
      m_OnUnreadable(std::move(onUnreadable)) {}

// The pointer stays valid as long as the object: map nodes do not move, and entries are neither
// erased nor replaced. The field serves only the report to the handler and is not part of the key.
// Although const, the call may add to the cache, so threads that share an object need a lock of
// their own.
const std::string* SystemInfo::source(std::string_view relative, std::string_view field) const {
    auto found = m_Sources.find(relative);
    if (found == m_Sources.end()) {
        std::string text;
        int error = 0;
        std::optional<std::string> read;
        const FileText::Read result = FileText::readFile(m_Root, relative, text, error);
        if (result == FileText::Read::Done) {
            read = std::move(text);
        } else if (result == FileText::Read::Unreadable && m_OnUnreadable) {
            // Only a file that exists but cannot be read is reported. The failure is stored below
            // like any other result, so later fields that need the same file do not report it
            // again.
            m_OnUnreadable(field, m_Root.show(relative), std::strerror(error));
        }
        found = m_Sources.emplace(std::string(relative), std::move(read)).first;
    }
    // Null means that the file could not be had; an empty file gives a pointer to an empty string.
    return found->second ? &*found->second : nullptr;
}

bool SystemInfo::readFirstLine(std::string_view relative, std::string_view field,
                               std::string& o_Value) const {
    const std::string* text = source(relative, field);
    if (text == nullptr) {
        return false;
    }
    // Without a newline find returns npos and substr takes the whole text. An empty first line
    // still counts as read and gives an empty value.
    o_Value = trimmed(std::string_view(*text).substr(0, text->find('\n')));
    return true;
}

// The host name, the os fields and machine.id are left out because a tree can hold them in its own
// files. getField does not apply this test itself; a caller that wants host fields empty under
// another root has to ask here first.
bool SystemInfo::isHostField(std::string_view field) {
    for (const auto& dmi : DmiFields) {
        if (field == dmi.field) {
            return true;
        }
    }
    return field == "kernel.name" || field == "kernel.release" || field == "kernel.version" ||
           field == "machine" || field == "machine.virtual" || field == "cpu.model" ||
           field == "cpu.count" || field == "memory.total";
}

bool SystemInfo::getImagePurl(std::string& o_Value) const {
    const auto variable = [this](const char* name) {
        // On the running system the variables are ignored even when set, so the host is not
        // described as an image.
        const char* value = m_IsRunningSystem ? nullptr : std::getenv(name);
        return std::string(value == nullptr ? "" : value);
    };
    const std::string repository = variable(ScanRoot::ImageName);
    const std::string manifest = variable(ScanRoot::ImageDigest);
    Purl::Parts parts;
    parts.type = "oci";
    // "docker.io/library/debian" gives "debian". Without a slash rfind returns npos, which plus
    // one wraps to 0, and the whole name is taken.
    parts.name = repository.substr(repository.rfind('/') + 1);
    // The manifest digest is preferred as the version; the image id stands in only when the digest
    // is empty. With neither there is no package URL.
    parts.version = manifest.empty() ? variable(ScanRoot::ImageId) : manifest;
    if (parts.name.empty() || parts.version.empty()) {
        return false;
    }
    const std::string architecture = variable(ScanRoot::ImageArchitecture);
    // The architecture may carry a variant after a slash: "arm64/v8" becomes "arm64".
    parts.qualifiers.push_back({"arch", architecture.substr(0, architecture.find('/'))});
    // A bare name such as "debian" tells nothing of a repository, so the qualifier is added only
    // when there is a path.
    if (repository.find('/') != std::string::npos) {
        parts.qualifiers.push_back({"repository_url", repository});
    }
    // The first tag's own part: "12" of "docker.io/library/debian:12".
    const std::string tags = variable(ScanRoot::ImageTags);
    const std::string first = tags.substr(0, tags.find(", "));
    const std::size_t colon = first.rfind(':');
    // A slash after the last colon means that the colon belongs to a registry's port:
    // "localhost:5000/app" has no tag. It fails the next test too, because of its slash, while a
    // bare "12" passes there and is the tag itself.
    if (colon != std::string::npos && first.find('/', colon) == std::string::npos) {
        parts.qualifiers.push_back({"tag", first.substr(colon + 1)});
    } else if (!first.empty() && first.find('/') == std::string::npos) {
        parts.qualifiers.push_back({"tag", first});
    }
    std::string why;
    return Purl::build(parts, o_Value, why);
}

bool SystemInfo::getField(std::string_view field, std::string& o_Value) const {
    // Callers may reuse one string for many fields, so the previous value must not remain.
    o_Value.clear();
    if (field == "image.purl") {
        return getImagePurl(o_Value);
    }
    for (const auto& image : ImageFields) {
        if (field == image.field) {
            const char* value = m_IsRunningSystem ? nullptr : std::getenv(image.variable);
            if (value == nullptr || *value == '\0') {
                return false;
            }
            o_Value = value;
            return true;
        }
    }
    for (const auto& dmi : DmiFields) {
        if (field == dmi.field) {
            const std::string* text =
                source(std::string("sys/class/dmi/id/").append(dmi.file), field);
            if (text == nullptr) {
                return false;
            }
            // The whole text is trimmed, not just its first line, which removes the newline at the
            // end of the file. A blank file gives true with an empty value, whereas an empty image
            // variable gives false.
            o_Value = trimmed(*text);
            return true;
        }
    }
    for (const auto& os : OsReleaseFields) {
        if (field == os.field) {
            return getOsRelease(field, os.key, o_Value);
        }
    }
    if (field == "cpu.model" || field == "cpu.count") {
        return getCpuField(field, o_Value);
    }
    if (field == "memory.total") {
        return getMemoryTotal(o_Value);
    }
    if (field == "machine.id") {
        return readFirstLine("etc/machine-id", field, o_Value);
    }
    if (field == "os.debian_version") {
        return readFirstLine("etc/debian_version", field, o_Value);
    }
    if (field == "machine.virtual") {
        return getVirtual(o_Value);
    }
    return getKernelField(field, o_Value);
}

bool SystemInfo::getOsRelease(std::string_view field, std::string_view key,
                              std::string& o_Value) const {
    const std::string* text = source("etc/os-release", field);
    if (text == nullptr) {
        // The second file is used only when the first is absent or unreadable. A key missing from
        // a readable etc/os-release is not looked up here.
        text = source("usr/lib/os-release", field);
    }
    if (text == nullptr) {
        return false;
    }
    return OsRelease::find(*text, key, o_Value);
}

bool SystemInfo::getKernelField(std::string_view field, std::string& o_Value) const {
    // uname describes the kernel that runs this process, so its answers fit only the running
    // system; another root is answered from its own files below.
    if (m_IsRunningSystem) {
        utsname names;
        if (::uname(&names) != 0) {
            return false;
        }
        // This chain and the file chain below must name the same fields, apart from hostname,
        // which has its own branch there. An unknown name ends as null and gives false.
        const char* value = field == "hostname"         ? names.nodename
                            : field == "kernel.name"    ? names.sysname
                            : field == "kernel.release" ? names.release
                            : field == "kernel.version" ? names.version
                            : field == "machine"        ? names.machine
                                                        : nullptr;
        if (value == nullptr) {
            return false;
        }
        o_Value = value;
        return true;
    }
    if (field == "hostname") {
        if (const std::string* text = source("etc/hostname", field)) {
            const bool named = forEachLine(*text, [&](std::string_view line) {
                line = trimmed(line);
                // Blank and comment lines are passed over: "# name\n\nweb1\n" gives "web1".
                if (line.empty() || line[0] == '#') {
                    return false;
                }
                o_Value = line;
                return true;
            });
            if (named) {
                return true;
            }
        }
        // Reached when etc/hostname cannot be had, and also when it holds nothing but blanks and
        // comments.
        return readFirstLine("proc/sys/kernel/hostname", field, o_Value);
    }
    const char* file = field == "kernel.name"      ? "proc/sys/kernel/ostype"
                       : field == "kernel.release" ? "proc/sys/kernel/osrelease"
                       : field == "kernel.version" ? "proc/sys/kernel/version"
                       : field == "machine"        ? "proc/sys/kernel/arch"
                                                   : nullptr;
    // A tree without a filled proc folder has none of these files, and the field is then absent.
    return file != nullptr && readFirstLine(file, field, o_Value);
}

bool SystemInfo::getCpuField(std::string_view field, std::string& o_Value) const {
    const std::string* text = source("proc/cpuinfo", field);
    if (text == nullptr) {
        return false;
    }
    if (field == "cpu.model") {
        // The walk stops at the first "model name", so a machine with mixed processors shows the
        // first one. A cpuinfo without that key gives false.
        return forEachLine(*text, [&](std::string_view line) {
            std::string_view key;
            std::string_view value;
            if (splitProcLine(line, key, value) && key == "model name") {
                o_Value = value;
                return true;
            }
            return false;
        });
    }
    unsigned long processors = 0;
    // The visitor returns false for every line so that the whole text is counted; the result of
    // the walk has no meaning here.
    forEachLine(*text, [&](std::string_view line) {
        std::string_view key;
        std::string_view value;
        if (splitProcLine(line, key, value) && key == "processor") {
            ++processors;
        }
        return false;
    });
    // No matching line means that the count is unknown, so the field is absent instead of "0".
    if (processors == 0) {
        return false;
    }
    o_Value = std::to_string(processors);
    return true;
}

bool SystemInfo::getMemoryTotal(std::string& o_Value) const {
    const std::string* text = source("proc/meminfo", "memory.total");
    if (text == nullptr) {
        return false;
    }
    return forEachLine(*text, [&](std::string_view line) {
        std::string_view key;
        std::string_view value;
        if (!splitProcLine(line, key, value) || key != "MemTotal") {
            return false;
        }
        // For "16316412 kB" the first non-digit is at 8, which leaves "16316412". A value of
        // digits alone gives npos and is taken whole; one that does not start with a digit is
        // passed over.
        const std::size_t digits = value.find_first_not_of("0123456789");
        if (value.empty() || digits == 0) {
            return false;
        }
        o_Value = value.substr(0, digits);
        return true;
    });
}

// Without an external command: the flag that the kernel sets when it runs under a hypervisor,
// then the platform names of the DMI tables (which also show a virtual machine whose processor
// hides the flag).
bool SystemInfo::getVirtual(std::string& o_Value) const {
    constexpr std::string_view VirtualField = "machine.virtual";
    // Tells "not virtual" from "cannot tell": it becomes true once any source is readable,
    // whatever that source says.
    bool known = false;
    bool isVirtual = false;
    if (const std::string* cpu = source("proc/cpuinfo", VirtualField)) {
        known = true;
        isVirtual = forEachLine(*cpu, [](std::string_view line) {
            std::string_view key;
            std::string_view flags;
            if (!splitProcLine(line, key, flags) || key != "flags") {
                return false;
            }
            // The flag must stand as a word of its own, bounded by spaces or the ends of the list.
            // When a longer word merely contains it, the search goes on from the next character.
            for (std::size_t at = flags.find("hypervisor"); at != std::string_view::npos;
                 at = flags.find("hypervisor", at + 1)) {
                const std::size_t end = at + std::string_view("hypervisor").size();
                if ((at == 0 || flags[at - 1] == ' ') &&
                    (end == flags.size() || flags[end] == ' ')) {
                    return true;
                }
            }
            return false;
        });
    }
    for (const auto& platform : VirtualPlatforms) {
        // Once the platform is known to be virtual no further file is opened, which also avoids
        // reports about unreadable DMI files whose content would not matter.
        if (isVirtual) {
            break;
        }
        const std::string* text =
            source(std::string("sys/class/dmi/id/").append(platform.file), VirtualField);
        if (text != nullptr) {
            known = true;
            // A part of the text is enough, so "VMware, Inc." matches "VMware". Without a match
            // the value stays false and the next row is tried.
            isVirtual = text->find(platform.text) != std::string::npos;
        }
    }
    if (!known) {
        return false;
    }
    o_Value = isVirtual ? "true" : "false";
    return true;
}

}  // namespace System
