#include "SystemInfo.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace System {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

std::string_view trimmed(std::string_view text) {
    const std::size_t begin = text.find_first_not_of(kBlanks);
    if (begin == std::string_view::npos) {
        return {};
    }
    return text.substr(begin, text.find_last_not_of(kBlanks) - begin + 1);
}

// The whole file; false when it cannot be opened or read (a directory, say).
bool readFile(const std::string& path, std::string& o_Text) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    o_Text.clear();
    char buffer[8192];
    bool good = true;
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got > 0) {
            o_Text.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            good = false;
            break;
        }
    }
    ::close(descriptor);
    return good;
}

// Calls visit(line) for each line of text until it returns true.
template <typename Visitor>
bool forEachLine(std::string_view text, Visitor visit) {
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
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    o_Key = trimmed(line.substr(0, colon));
    o_Value = trimmed(line.substr(colon + 1));
    return true;
}

struct DmiField {
    std::string_view field;
    std::string_view file;
};

constexpr DmiField kDmiFields[] = {
    {"hw.vendor", "sys_vendor"},       {"hw.product", "product_name"},
    {"hw.version", "product_version"}, {"hw.serial", "product_serial"},
    {"hw.uuid", "product_uuid"},       {"board.vendor", "board_vendor"},
    {"board.name", "board_name"},      {"bios.vendor", "bios_vendor"},
    {"bios.version", "bios_version"},  {"bios.date", "bios_date"}};

struct OsReleaseField {
    std::string_view field;
    std::string_view key;
};

constexpr OsReleaseField kOsReleaseFields[] = {{"os.id", "ID"},
                                               {"os.name", "NAME"},
                                               {"os.version", "VERSION"},
                                               {"os.version_id", "VERSION_ID"},
                                               {"os.pretty_name", "PRETTY_NAME"},
                                               {"os.codename", "VERSION_CODENAME"}};

}  // namespace

SystemInfo::SystemInfo(std::string root) : m_Root(std::move(root)) {
    if (m_Root.empty()) {
        m_Root = "/";
    }
    m_IsRunningSystem = m_Root.find_first_not_of('/') == std::string::npos;
}

std::string SystemInfo::path(std::string_view relative) const {
    std::string full = m_Root;
    if (full.back() != '/') {
        full += '/';
    }
    full += relative;
    return full;
}

bool SystemInfo::readFirstLine(std::string_view relative, std::string& o_Value) const {
    std::string text;
    if (!readFile(path(relative), text)) {
        return false;
    }
    o_Value = trimmed(std::string_view(text).substr(0, text.find('\n')));
    return true;
}

bool SystemInfo::getField(std::string_view field, std::string& o_Value) const {
    o_Value.clear();
    for (const auto& dmi : kDmiFields) {
        if (field == dmi.field) {
            std::string text;
            if (!readFile(path(std::string("sys/class/dmi/id/").append(dmi.file)), text)) {
                return false;
            }
            o_Value = trimmed(text);
            return true;
        }
    }
    for (const auto& os : kOsReleaseFields) {
        if (field == os.field) {
            return getOsRelease(os.key, o_Value);
        }
    }
    if (field == "cpu.model" || field == "cpu.count") {
        return getCpuField(field, o_Value);
    }
    if (field == "memory.total") {
        return getMemoryTotal(o_Value);
    }
    return getKernelField(field, o_Value);
}

bool SystemInfo::getOsRelease(std::string_view key, std::string& o_Value) const {
    std::string text;
    if (!readFile(path("etc/os-release"), text) && !readFile(path("usr/lib/os-release"), text)) {
        return false;
    }
    // Later assignments win, as when the file is sourced by a shell.
    bool found = false;
    forEachLine(text, [&](std::string_view line) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#') {
            return false;
        }
        const std::size_t equals = line.find('=');
        if (equals != std::string_view::npos && trimmed(line.substr(0, equals)) == key) {
            o_Value = unquoteOsReleaseValue(line.substr(equals + 1));
            found = true;
        }
        return false;
    });
    return found;
}

std::string SystemInfo::unquoteOsReleaseValue(std::string_view text) {
    text = trimmed(text);
    std::string value;
    enum class Quote { None, Single, Double } quote = Quote::None;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (quote) {
            case Quote::None:
                if (c == ' ' || c == '\t') {
                    return value;
                } else if (c == '\\' && i + 1 < text.size()) {
                    value += text[++i];
                } else if (c == '\'') {
                    quote = Quote::Single;
                } else if (c == '"') {
                    quote = Quote::Double;
                } else {
                    value += c;
                }
                break;
            case Quote::Single:
                if (c == '\'') {
                    quote = Quote::None;
                } else {
                    value += c;
                }
                break;
            case Quote::Double:
                if (c == '"') {
                    quote = Quote::None;
                } else if (c == '\\' && i + 1 < text.size() &&
                           std::string_view("$`\"\\").find(text[i + 1]) != std::string_view::npos) {
                    value += text[++i];
                } else {
                    value += c;
                }
                break;
        }
    }
    return value;
}

bool SystemInfo::getKernelField(std::string_view field, std::string& o_Value) const {
    if (m_IsRunningSystem) {
        utsname names;
        if (::uname(&names) != 0) {
            return false;
        }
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
        std::string text;
        if (readFile(path("etc/hostname"), text)) {
            const bool named = forEachLine(text, [&](std::string_view line) {
                line = trimmed(line);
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
        return readFirstLine("proc/sys/kernel/hostname", o_Value);
    }
    const char* file = field == "kernel.name"      ? "proc/sys/kernel/ostype"
                       : field == "kernel.release" ? "proc/sys/kernel/osrelease"
                       : field == "kernel.version" ? "proc/sys/kernel/version"
                       : field == "machine"        ? "proc/sys/kernel/arch"
                                                   : nullptr;
    return file != nullptr && readFirstLine(file, o_Value);
}

bool SystemInfo::getCpuField(std::string_view field, std::string& o_Value) const {
    std::string text;
    if (!readFile(path("proc/cpuinfo"), text)) {
        return false;
    }
    if (field == "cpu.model") {
        return forEachLine(text, [&](std::string_view line) {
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
    forEachLine(text, [&](std::string_view line) {
        std::string_view key;
        std::string_view value;
        if (splitProcLine(line, key, value) && key == "processor") {
            ++processors;
        }
        return false;
    });
    if (processors == 0) {
        return false;
    }
    o_Value = std::to_string(processors);
    return true;
}

bool SystemInfo::getMemoryTotal(std::string& o_Value) const {
    std::string text;
    if (!readFile(path("proc/meminfo"), text)) {
        return false;
    }
    return forEachLine(text, [&](std::string_view line) {
        std::string_view key;
        std::string_view value;
        if (!splitProcLine(line, key, value) || key != "MemTotal") {
            return false;
        }
        const std::size_t digits = value.find_first_not_of("0123456789");
        if (value.empty() || digits == 0) {
            return false;
        }
        o_Value = value.substr(0, digits);
        return true;
    });
}

}  // namespace System
