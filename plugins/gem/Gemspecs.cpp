/*
 * Walks gem folders and turns each gemspec's text into a Spec by matching a few line forms. Reader
 * tries a start folder as a gem folder and, where it is none, the folders directly in it; a
 * gemspec found there is read whole and handed to parseGemspec, which feeds its lines one by one
 * to parseLine. Lines act in file order on the same Spec, so a later assignment replaces what the
 * stub line gave. One budget and one file count run through the whole walk.
 */
#include "Gemspecs.h"

#include "Ascii.h"
#include "FileText.h"
#include "RootDir.h"

#include <qor/Utf8.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace Gem {

namespace {

// With O_DIRECTORY the open itself fails on anything but a folder, so entries of unknown type can
// simply be tried.
constexpr int FolderFlags = O_RDONLY | O_DIRECTORY;
// Installed gemspecs list the gem's files, which makes a few of them large; beyond this a
// gemspec is damage.
constexpr std::size_t MaxGemspecBytes = 4 * 1024 * 1024;

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The value of a hexadecimal digit, else -1. Setting bit 0x20 folds upper case to lower: 'A'
// (0x41) becomes 'a' (0x61) and gives 10.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const char lower = static_cast<char>(c | 0x20);
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// The escape after a backslash of a double-quoted Ruby string at text[at] (past it after).
void appendEscape(std::string_view text, std::size_t& at, std::string& o_Text) {
    const char c = text[at++];
    switch (c) {
        case 'n':
            o_Text += '\n';
            return;
        case 't':
            o_Text += '\t';
            return;
        case 'r':
            o_Text += '\r';
            return;
        case 'e':
            o_Text += '\x1b';
            return;
        case 'u': {
            const bool braced = at < text.size() && text[at] == '{';
            at += braced ? 1 : 0;
            unsigned long code = 0;
            std::size_t digits = 0;
            while (at < text.size() && digits < (braced ? 6U : 4U) && hexDigit(text[at]) >= 0) {
                code = code * 16 + static_cast<unsigned long>(hexDigit(text[at]));
                ++at;
                ++digits;
            }
            at += braced && at < text.size() && text[at] == '}' ? 1 : 0;
            // Ruby refuses a value past U+10FFFF: nothing is added for it.
            if (code < 0x110000) {
                appendUtf8Bits(static_cast<std::uint32_t>(code), o_Text);
            }
            return;
        }
        default:
            o_Text += c;
    }
}

// The string literals of a line ("...", '...' and %q<...>), decoded, in order.
std::vector<std::string> literals(std::string_view line) {
    // Looks for an opening delimiter, then copies up to its closing one; what stands between
    // literals, such as .freeze, commas and brackets, is skipped. A literal left open runs to the
    // line's end and is still returned.
    std::vector<std::string> found;
    for (std::size_t at = 0; at < line.size();) {
        char close = 0;
        bool escapes = false;
        if (line[at] == '"') {
            close = '"';
            escapes = true;
            ++at;
        } else if (line[at] == '\'') {
            close = '\'';
            ++at;
        } else if (startsWith(line.substr(at), "%q<")) {
            close = '>';
            at += 3;
        } else {
            ++at;
            continue;
        }
        std::string text;
        while (at < line.size() && line[at] != close) {
            if (line[at] == '\\' && at + 1 < line.size()) {
                ++at;
                if (escapes) {
                    appendEscape(line, at, text);
                    continue;
                }
                // In '...' and %q<...> a backslash escapes only the closing delimiter and itself:
                // 'a\n' keeps both the backslash and the n, while 'it\'s' gives it's.
                if (line[at] != close && line[at] != '\\') {
                    text += '\\';
                }
            }
            text += line[at++];
        }
        found.push_back(std::move(text));
        ++at;
    }
    return found;
}

// The attribute of "s.<name> = ..." lines, else empty.
std::string_view assigned(std::string_view line, std::string_view& o_Value) {
    if (!startsWith(line, "s.")) {
        return {};
    }
    // For s.name = "rake" equals is 6: the attribute is the 4 characters from 2 on, and the value
    // starts at 9. The match cannot begin before 2, since "s." stands there, so equals - 2 does
    // not wrap.
    const std::size_t equals = line.find(" = ");
    if (equals == std::string_view::npos) {
        return {};
    }
    o_Value = line.substr(equals + 3);
    return line.substr(2, equals - 2);
}

void addOnce(std::vector<std::string>& list, std::string value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) {
        list.push_back(std::move(value));
    }
}

// One line of a gemspec into spec.
void parseLine(std::string_view line, Spec& spec) {
    if (startsWith(line, "# stub: ")) {
        std::vector<std::string_view> words;
        std::string_view rest = line.substr(8);
        // Stops after three words, so the require paths stay unread. From "# stub: rake 13.0.6
        // ruby lib" come rake, 13.0.6 and ruby.
        while (!rest.empty() && words.size() < 3) {
            const std::size_t space = rest.find(' ');
            words.push_back(rest.substr(0, space));
            rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        }
        // The stub counts only while no name is set, and one with fewer than three words is
        // ignored, so the three fields come from it together or not at all.
        if (words.size() >= 3 && spec.name.empty()) {
            spec.name = words[0];
            spec.version = words[1];
            spec.platform = words[2];
        }
        return;
    }
    if (startsWith(line, "s.add_runtime_dependency(") || startsWith(line, "s.add_dependency(")) {
        // The first literal is the dependency's name; the version requirements after it are
        // dropped. Development dependencies use another call and so do not get here.
        const std::vector<std::string> found = literals(line);
        if (!found.empty()) {
            addOnce(spec.dependencies, found[0]);
        }
        return;
    }
    std::string_view value;
    const std::string_view attribute = assigned(line, value);
    if (attribute.empty()) {
        return;
    }
    std::vector<std::string> found = literals(value);
    // Handled before the check for an empty result: s.licenses = [] is a valid empty list and
    // replaces the earlier one.
    if (attribute == "licenses" || attribute == "authors") {
        (attribute == "licenses" ? spec.licenses : spec.authors) = std::move(found);
        return;
    }
    // A value without a literal, such as a computed one, leaves the field as the stub line or the
    // default set it.
    if (found.empty()) {
        return;
    }
    if (attribute == "name") {
        spec.name = found[0];
    } else if (attribute == "version") {
        spec.version = found[0];
    } else if (attribute == "platform") {
        spec.platform = found[0];
    } else if (attribute == "license") {
        spec.licenses = {found[0]};
    } else if (attribute == "summary") {
        spec.summary = found[0];
    } else if (attribute == "homepage") {
        spec.homepage = found[0];
    }
}

class Reader {
public:
    Reader(const FileWalk::Settings& settings,
           const std::function<void(const FileWalk::Problem&)>& report,
           const std::function<bool()>& interrupted, std::vector<Spec>& o_Specs)
        : m_Settings(settings),
          m_Report(report),
          m_Specs(o_Specs),
          m_Budget(settings.limits, interrupted, report) {}

    bool run() {
        FileWalk::forEachStart(m_Settings, m_Report, m_Budget,
                               [this](int descriptor, const std::string& path) {
                                   if (!gemFolder(descriptor, path)) {
                                       gemFolders(descriptor, path);
                                   }
                               });
        return !m_Budget.interrupted();
    }

private:
    // The gem folders among the folders of the open folder at path.
    void gemFolders(int descriptor, const std::string& path) {
        std::vector<std::pair<std::string, unsigned char>> entries;
        if (!FileWalk::listFolder(descriptor, entries)) {
            m_Report({FileWalk::Problem::Unreadable, path, std::strerror(errno)});
            return;
        }
        for (const auto& [name, type] : entries) {
            // Some file systems give no entry type (DT_UNKNOWN); opening then decides. What cannot
            // be opened as a folder is passed over without a report.
            const int inner = type == DT_DIR || type == DT_UNKNOWN
                                  ? RootDir::openEntry(descriptor, name, FolderFlags)
                                  : -1;
            if (inner >= 0) {
                gemFolder(inner, path + "/" + name);
                ::close(inner);
            }
        }
    }

    // The gemspecs of the open folder when it is a gem folder; false when it is none.
    bool gemFolder(int descriptor, const std::string& path) {
        const int specifications = RootDir::openEntry(descriptor, "specifications", FolderFlags);
        if (specifications < 0) {
            return false;
        }
        gemspecs(specifications, path, path + "/specifications", false);
        // The listing of specifications passes over the default folder, whose name lacks the
        // suffix, so its gemspecs are read here and marked as those of default gems.
        const int defaults = RootDir::openEntry(specifications, "default", FolderFlags);
        if (defaults >= 0) {
            gemspecs(defaults, path, path + "/specifications/default", true);
            ::close(defaults);
        }
        ::close(specifications);
        return true;
    }

    void gemspecs(int descriptor, const std::string& gemFolder, const std::string& path,
                  bool isDefault) {
        std::vector<std::pair<std::string, unsigned char>> entries;
        if (!FileWalk::listFolder(descriptor, entries)) {
            m_Report({FileWalk::Problem::Unreadable, path, std::strerror(errno)});
            return;
        }
        for (const auto& [name, type] : entries) {
            if (m_Budget.stop(path)) {
                return;
            }
            // The length test drops a file named just .gemspec (8 characters) and must come before
            // the comparison: for a shorter name, size() - 8 would wrap.
            if ((type != DT_REG && type != DT_UNKNOWN) || name.size() <= 8 ||
                name.compare(name.size() - 8, 8, ".gemspec") != 0) {
                continue;
            }
            // Counts over all folders, including files that then fail to read. With a limit of 2,
            // the third gemspec is reported by its path and left unread.
            if (++m_Files > m_Settings.limits.files) {
                m_Report({FileWalk::Problem::Limit, path + "/" + name,
                          "more than " + std::to_string(m_Settings.limits.files) +
                              " gemspecs: the rest is not read"});
                m_Budget.exhaust();
                return;
            }
            gemspec(descriptor, name, gemFolder, path + "/" + name, isDefault);
        }
    }

    void gemspec(int folder, const std::string& name, const std::string& gemFolder,
                 const std::string& path, bool isDefault) {
        // O_NONBLOCK keeps the open from hanging on a FIFO, which an entry of unknown type may
        // turn out to be.
        const int file = RootDir::openEntry(folder, name, O_RDONLY | O_NONBLOCK);
        std::string text;
        int error = errno;
        if (file < 0 ||
            FileText::readOpen(file, text, error, MaxGemspecBytes) != FileText::Read::Done) {
            if (error != ELOOP) {
                m_Report({FileWalk::Problem::Unreadable, path,
                          FileText::reason(error, MaxGemspecBytes)});
            }
            return;
        }
        Spec spec;
        spec.path = path;
        spec.gemFolder = gemFolder;
        spec.isDefault = isDefault;
        if (!parseGemspec(text, spec)) {
            m_Report({FileWalk::Problem::Unreadable, path, "names no gem and version"});
            return;
        }
        m_Specs.push_back(std::move(spec));
    }

    const FileWalk::Settings& m_Settings;
    const std::function<void(const FileWalk::Problem&)>& m_Report;
    std::vector<Spec>& m_Specs;
    FileWalk::Budget m_Budget;
    std::uint64_t m_Files = 0;
};

}  // namespace

bool parseGemspec(std::string_view text, Spec& spec) {
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end;
        // Trimming matters because parseLine compares from the first character, while the
        // assignments stand indented inside the Ruby block.
        parseLine(Ascii::trimmed(text.substr(start, end - start)), spec);
        start = end + 1;
    }
    return !spec.name.empty() && !spec.version.empty();
}

// o_Specs is not cleared first, and after an interruption it still holds the gemspecs read until
// then.
bool readGemspecs(const FileWalk::Settings& settings, std::vector<Spec>& o_Specs,
                  const std::function<void(const FileWalk::Problem&)>& report,
                  const std::function<bool()>& interrupted) {
    return Reader(settings, report, interrupted, o_Specs).run();
}

}  // namespace Gem
