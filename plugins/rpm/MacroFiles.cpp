/*
 * Works out, without running rpm, which directories the host's macro files give for _dbpath, and
 * gives up whenever the text leaves room for doubt. readConfiguredDatabase() feeds the files to
 * one Reading in a fixed order; lines and definitions pile up there, and per-target files are kept
 * as raw text. result() must come last: it expands each definition through expand() and resolve(),
 * which call each other, and then searches the per-target texts for the macros that were used. A
 * file that cannot be read, or a construct not understood, ends in a result whose known is not
 * set, which callers must test first.
 */
#include "MacroFiles.h"

#include "Ascii.h"
#include "FileText.h"
#include "RootDir.h"

#include <dirent.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

namespace Rpm {

namespace {

constexpr std::string_view DatabaseMacro = "_dbpath";
// Debian's default, and the only command a definition may run here.
constexpr std::string_view ShellPrefix = "%(bash -c 'echo ~/";
constexpr std::string_view ShellSuffix = "')";
// Deeper chains of plain macros than rpm's own files have are left to rpm.
constexpr int MaxDepth = 8;

bool isNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The characters that stand for themselves both in a macro value and in an unquoted shell word.
// Blanks, quotes, '$', '*' and '%' are left out, so a value holding one is given up, not misread.
bool isPlainPathCharacter(char c) {
    return isNameCharacter(c) || c == '/' || c == '.' || c == '-' || c == '+';
}

bool endsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

struct Definition {
    std::string value;
    bool parametric = false;
};

// name as a whole word in text.
bool mentions(std::string_view text, std::string_view name) {
    for (std::size_t at = text.find(name); at != std::string_view::npos;
         at = text.find(name, at + 1)) {
        const std::size_t after = at + name.size();
        // Both neighbours must be outside the name: "_dbpath" is found in "%{_dbpath}/x" but not
        // in "%_dbpath_rebuild", where '_' follows.
        if ((at == 0 || !isNameCharacter(text[at - 1])) &&
            (after == text.size() || !isNameCharacter(text[after]))) {
            return true;
        }
    }
    return false;
}

class Reading {
public:
    explicit Reading(const MacroSources& sources) : m_Sources(sources) {}

    // False when a file is there but cannot be read.
    bool addFile(const std::string& path);
    // Each file of directory whose name starts with prefix and ends with suffix, in rpm's order.
    bool addMatching(const std::string& directory, std::string_view prefix,
                     std::string_view suffix);
    // The file of each subdirectory of directory (one per target), kept as text: only rpm
    // knows which it reads, so a macro that matters here may not be mentioned in any.
    bool addPerTarget(const std::string& directory, const std::string& file);
    // False for an rpmrc that names further files.
    bool checkRpmrc(const std::string& path);

    ConfiguredDatabase result();

private:
    // Every mention of name is a definition at a line's start, %{name}, %{?name} or %name.
    bool onlyPlainMentions(std::string_view name) const;
    std::optional<std::string> expand(std::string_view value, int depth);
    // The one value of a plain macro, expanded.
    std::optional<std::string> resolve(const std::string& name, int depth);

    // Held by reference: the sources must outlive the Reading.
    const MacroSources& m_Sources;
    // Macro files are read from this machine's root, not from the image being examined.
    const RootDir m_Host{"/"};
    // Whole logical lines, comments and macro bodies included, since onlyPlainMentions() must also
    // see uses that are not definitions.
    std::vector<std::string> m_Lines;
    std::vector<std::string> m_TargetTexts;
    // The macros the result depends on.
    std::vector<std::string> m_Used{std::string(DatabaseMacro)};
    // The definitions of a name stay in reading order, because result() takes the last one as the
    // location. The transparent comparison allows a lookup by string_view.
    std::map<std::string, std::vector<Definition>, std::less<>> m_Definitions;
};

// False when the file is there but cannot be read; o_Text is empty for an absent file.
bool readText(const RootDir& host, const std::string& path, std::string& o_Text) {
    int error = 0;
    const FileText::Read read = FileText::readFile(host, path, o_Text, error);
    // Absence is normal, as most of the files asked for are optional; it must not look like a
    // failure, which would make the whole answer unknown.
    if (read == FileText::Read::Absent) {
        o_Text.clear();
        return true;
    }
    return read == FileText::Read::Done;
}

bool Reading::addFile(const std::string& path) {
    std::string text;
    if (!readText(m_Host, path, text)) {
        return false;
    }
    // A line ending in a backslash goes on in the next, as rpm reads it.
    std::string line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        std::string_view part(text.data() + start, end - start);
        start = end + 1;
        if (!part.empty() && part.back() == '\\') {
            part.remove_suffix(1);
            // The backslash becomes a blank, so words on both sides of the break stay apart. The
            // line stays open and is parsed once its last part is appended.
            line.append(part).append(" ");
            continue;
        }
        line.append(part);
        const std::string_view body = Ascii::trimmed(line);
        // Only a line that starts with '%' and a name character is a definition. From "%_dbpath
        // %{_var}/lib/rpm" come the name "_dbpath" and the value "%{_var}/lib/rpm".
        if (body.size() > 1 && body[0] == '%' && isNameCharacter(body[1])) {
            std::size_t nameEnd = 1;
            while (nameEnd < body.size() && isNameCharacter(body[nameEnd])) {
                ++nameEnd;
            }
            Definition definition;
            // Parameters follow the name directly, as in "%name(x) body". Such a body depends on
            // its call, so resolve() and result() refuse it.
            definition.parametric = nameEnd < body.size() && body[nameEnd] == '(';
            definition.value = Ascii::trimmed(body.substr(nameEnd));
            m_Definitions[std::string(body.substr(1, nameEnd - 1))].push_back(
                std::move(definition));
        }
        // body is a view into line, so the definition has to be copied out before this move. The
        // clear() then gives the next line a known empty start.
        m_Lines.push_back(std::move(line));
        line.clear();
    }
    return true;
}

bool Reading::addMatching(const std::string& directory, std::string_view prefix,
                          std::string_view suffix) {
    DIR* listing = m_Host.openDirectory(directory);
    if (listing == nullptr) {
        // A directory that does not exist adds nothing and is no failure; any other error is one.
        return errno == ENOENT || errno == ENOTDIR;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        // rpm skips editors' and package managers' leftovers.
        if (name.size() > prefix.size() && name.rfind(prefix, 0) == 0 && endsWith(name, suffix) &&
            !endsWith(name, "~") && !endsWith(name, ".rpmnew") && !endsWith(name, ".rpmorig") &&
            !endsWith(name, ".rpmsave")) {
            // The name is copied, as the next readdir() may overwrite the entry.
            names.emplace_back(name);
        }
    }
    ::closedir(listing);
    // readdir() gives no useful order, while the order of reading decides which definition is
    // last.
    std::sort(names.begin(), names.end());
    return std::all_of(names.begin(), names.end(),
                       [&](const std::string& name) { return addFile(directory + "/" + name); });
}

bool Reading::addPerTarget(const std::string& directory, const std::string& file) {
    DIR* listing = m_Host.openDirectory(directory);
    if (listing == nullptr) {
        return errno == ENOENT || errno == ENOTDIR;
    }
    std::vector<std::string> targets;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") {
            targets.emplace_back(name);
        }
    }
    ::closedir(listing);
    for (const std::string& target : targets) {
        std::string text;
        if (!readText(m_Host, directory + "/" + target + "/" + file, text)) {
            return false;
        }
        // Not parsed: result() searches these texts later, when m_Used is complete.
        m_TargetTexts.push_back(std::move(text));
    }
    return true;
}

bool Reading::checkRpmrc(const std::string& path) {
    std::string text;
    if (!readText(m_Host, path, text)) {
        return false;
    }
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        // The key is the text before the first colon, or the whole line without one. Either key
        // brings in macro files this reading would not know of, so the answer must be left to rpm.
        const std::string_view key = Ascii::trimmed(line.substr(0, line.find(':')));
        if (key == "macrofiles" || key == "include") {
            return false;
        }
    }
    return true;
}

bool Reading::onlyPlainMentions(std::string_view name) const {
    for (const std::string& line : m_Lines) {
        const std::string_view text(line);
        for (std::size_t at = text.find(name); at != std::string_view::npos;
             at = text.find(name, at + 1)) {
            const std::size_t after = at + name.size();
            // Part of a longer name, so another macro.
            if ((at > 0 && isNameCharacter(text[at - 1])) ||
                (after < text.size() && isNameCharacter(text[after]))) {
                continue;
            }
            const std::string_view before = text.substr(0, at);
            const bool closed = after < text.size() && text[after] == '}';
            // Plain are "%_dbpath /x" at a line's start, "%_dbpath/y", "%{_dbpath}" and
            // "%{?_dbpath}". "%define _dbpath /x" and "%{?_dbpath:/x}" are not: they could set the
            // macro elsewhere or make a value conditional.
            const bool plain =
                (endsWith(before, "%") && (Ascii::trimmed(before) == "%" || !closed)) ||
                ((endsWith(before, "%{") || endsWith(before, "%{?")) && closed);
            if (!plain) {
                return false;
            }
        }
    }
    return true;
}

std::optional<std::string> Reading::resolve(const std::string& name, int depth) {
    const auto found = m_Definitions.find(name);
    // The depth limit also ends macros that refer to themselves or to each other, which would
    // otherwise recurse without end.
    if (depth > MaxDepth || found == m_Definitions.end() || !onlyPlainMentions(name)) {
        return std::nullopt;
    }
    // Recorded before expansion, so that result() can check the per-target files for this name
    // too.
    m_Used.push_back(name);
    std::optional<std::string> value;
    for (const Definition& definition : found->second) {
        if (definition.parametric) {
            return std::nullopt;
        }
        std::optional<std::string> expanded = expand(definition.value, depth + 1);
        // Every definition has to give the same text, so it does not matter which one rpm applies.
        // "/var" twice resolves; "/var" and "/srv" do not.
        if (!expanded || (value && *value != *expanded)) {
            return std::nullopt;
        }
        value = std::move(expanded);
    }
    return value;
}

std::optional<std::string> Reading::expand(std::string_view value, int depth) {
    // With home "/home/u", "%(bash -c 'echo ~/.rpmdb')" gives "/home/u/.rpmdb" without starting a
    // shell. The prefix ends in '/' and the suffix starts with ')', so they cannot overlap and the
    // length below cannot wrap.
    if (value.rfind(ShellPrefix, 0) == 0 && endsWith(value, ShellSuffix)) {
        const std::string_view path = value.substr(
            ShellPrefix.size(), value.size() - ShellPrefix.size() - ShellSuffix.size());
        if (!m_Sources.plainShell || m_Sources.home.empty() ||
            !std::all_of(path.begin(), path.end(), isPlainPathCharacter)) {
            return std::nullopt;
        }
        return m_Sources.home + "/" + std::string(path);
    }
    std::string text;
    std::size_t at = 0;
    while (at < value.size()) {
        const char c = value[at];
        if (c != '%') {
            if (!isPlainPathCharacter(c)) {
                return std::nullopt;
            }
            text += c;
            ++at;
            continue;
        }
        const bool braced = at + 1 < value.size() && value[at + 1] == '{';
        std::size_t nameStart = at + (braced ? 2 : 1);
        std::size_t nameEnd = nameStart;
        while (nameEnd < value.size() && isNameCharacter(value[nameEnd])) {
            ++nameEnd;
        }
        // No name after the '%' covers "%%", "%(" and "%{?name}"; a braced name must close at
        // once, which rules out "%{name:...}".
        if (nameEnd == nameStart ||
            (braced && (nameEnd >= value.size() || value[nameEnd] != '}'))) {
            return std::nullopt;
        }
        const std::optional<std::string> resolved =
            resolve(std::string(value.substr(nameStart, nameEnd - nameStart)), depth);
        if (!resolved) {
            return std::nullopt;
        }
        text += *resolved;
        // Skips the closing brace. In "%{_var}/lib/rpm" the name ends at 6 and reading goes on at
        // 7; with _var as "/var" the text becomes "/var/lib/rpm".
        at = nameEnd + (braced ? 1 : 0);
    }
    return text;
}

ConfiguredDatabase Reading::result() {
    ConfiguredDatabase database;
    const auto found = m_Definitions.find(DatabaseMacro);
    if (found == m_Definitions.end() || !onlyPlainMentions(DatabaseMacro)) {
        return database;
    }
    for (const Definition& definition : found->second) {
        if (definition.parametric) {
            return database;
        }
        std::optional<std::string> named = expand(definition.value, 0);
        // An early return may leave named partly filled, but known stays unset. A relative path is
        // refused because the location is appended to a root.
        if (!named || named->empty() || (*named)[0] != '/') {
            return database;
        }
        database.named.push_back(std::move(*named));
    }
    for (const std::string& text : m_TargetTexts) {
        for (const std::string& name : m_Used) {
            // A target's file might redefine the macro, and which target applies is not known
            // here, so one mention spoils the answer.
            if (mentions(text, name)) {
                database.named.clear();
                return database;
            }
        }
    }
    // The last definition read wins. named is not empty: a name enters the map together with its
    // first definition.
    database.location = database.named.back();
    database.known = true;
    return database;
}

}  // namespace

MacroSources MacroSources::fromEnvironment() {
    MacroSources sources;
    sources.etcDir = "/etc";
    // What rpm sees in a root run (PackageDatabase.h): root's home, no setting of the caller's.
    if (::geteuid() == 0) {
        // The string copies pw_dir, which belongs to a static buffer of the C library.
        const passwd* root = ::getpwuid(0);
        sources.configDir = "/usr/lib/rpm";
        sources.home = root != nullptr && root->pw_dir[0] == '/' ? root->pw_dir : "/";
        return sources;
    }
    const char* configDir = std::getenv("RPM_CONFIGDIR");
    sources.configDir = configDir != nullptr && configDir[0] != '\0' ? configDir : "/usr/lib/rpm";
    const char* home = std::getenv("HOME");
    sources.home = home != nullptr ? home : "";
    // bash reads the file BASH_ENV names before it runs a command, which could change what the
    // echo prints; expand() then refuses the shell form.
    sources.plainShell = std::getenv("BASH_ENV") == nullptr;
    return sources;
}

ConfiguredDatabase readConfiguredDatabase(const MacroSources& sources) {
    Reading reading(sources);
    const std::string& config = sources.configDir;
    const std::string etc = sources.etcDir + "/rpm";
    // The order matters: later files override earlier ones, so the home's .rpmmacros comes last.
    // The chain stops at the first failure, and without a home its two files are skipped.
    const bool read =
        reading.checkRpmrc(config + "/rpmrc") && reading.checkRpmrc(config + "/debian/rpmrc") &&
        reading.checkRpmrc(sources.etcDir + "/rpmrc") &&
        (sources.home.empty() || reading.checkRpmrc(sources.home + "/.rpmrc")) &&
        reading.addFile(config + "/macros") &&
        reading.addMatching(config + "/macros.d", "macros.", "") &&
        reading.addPerTarget(config + "/platform", "macros") &&
        reading.addMatching(config + "/fileattrs", "", ".attr") &&
        reading.addFile(config + "/debian/macros") && reading.addMatching(etc, "macros.", "") &&
        reading.addFile(etc + "/macros") && reading.addPerTarget(etc, "macros") &&
        (sources.home.empty() || reading.addFile(sources.home + "/.rpmmacros"));
    return read ? reading.result() : ConfiguredDatabase();
}

}  // namespace Rpm
