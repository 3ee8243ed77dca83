// The line of a reading: tokens separated by tabs, each with its backslashes, tabs and line
// feeds escaped; the file's name, then counts before the identities, the problems and each
// identity's lists.
#include "Identity.h"

#include "Ascii.h"

#include <algorithm>
#include <charconv>

namespace Java {

namespace {

// Only '/' separates folders here; a path without one is its own file name. The result is a view
// into path, so it must not outlive it.
std::string_view fileNameOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return path.substr(slash == std::string_view::npos ? 0 : slash + 1);
}

// Builds one line in the caller's string, which it empties first and keeps by reference. Tokens
// have no names or types in the line, so their order in encodeReading is the format and Parser
// must be asked for them in the same order.
class Writer {
public:
    explicit Writer(std::string& o_Line) : m_Line(o_Line) { m_Line.clear(); }

    void text(std::string_view value) {
        // A flag rather than a test for an empty line: an empty first token must still be followed
        // by a tab, or the token after it would take its place.
        if (m_First) {
            m_First = false;
        } else {
            m_Line += '\t';
        }
        for (const char c : value) {
            // The backslash itself is escaped so that the two characters "\t" inside a value, as
            // in "C:\temp", do not read back as a tab. With tabs and line feeds escaped too, a raw
            // tab can only be a separator.
            if (c == '\\') {
                m_Line += "\\\\";
            } else if (c == '\t') {
                m_Line += "\\t";
            } else if (c == '\n') {
                m_Line += "\\n";
            } else {
                m_Line += c;
            }
        }
    }
    void number(std::uint64_t value) { text(std::to_string(value)); }
    // The part of value after path; false when value does not begin with it.
    bool below(const std::string& value, const std::string& path) {
        if (value.compare(0, path.size(), path) != 0) {
            return false;
        }
        // The archive at path itself becomes an empty token; for path "/x/a.jar",
        // "/x/a.jar!/b.jar" becomes "!/b.jar". Parser::path puts the prefix back.
        text(std::string_view(value).substr(path.size()));
        return true;
    }

private:
    std::string& m_Line;
    bool m_First = true;
};

// Reads the tokens of a Writer line in order. m_At is the start of the next token: m_Line.size()
// still stands for an empty last token, and m_Line.size() + 1 means that nothing is left. After a
// call returns false the position is not to be relied on.
class Parser {
public:
    explicit Parser(std::string_view line) : m_Line(line) {}

    // Copied a run at a time between escapes: readings are read back on every scan.
    bool text(std::string& o_Value) {
        if (m_At > m_Line.size()) {
            return false;
        }
        std::size_t end = m_Line.find('\t', m_At);
        end = end == std::string_view::npos ? m_Line.size() : end;
        o_Value.clear();
        while (m_At < end) {
            std::size_t escape = m_Line.substr(m_At, end - m_At).find('\\');
            escape = escape == std::string_view::npos ? end : m_At + escape;
            o_Value.append(m_Line.substr(m_At, escape - m_At));
            m_At = escape;
            if (m_At == end) {
                break;
            }
            // A backslash that ends its token has no character to escape, so the line is refused.
            if (++m_At == end) {
                return false;
            }
            const char c = m_Line[m_At++];
            if (c == 't') {
                o_Value += '\t';
            } else if (c == 'n') {
                o_Value += '\n';
            } else if (c == '\\') {
                o_Value += '\\';
            } else {
                return false;
            }
        }
        m_At = end + 1;  // past the tab, or past the end after the last token
        return true;
    }
    // A count of items that each take at least one more token.
    bool count(std::size_t& o_Value) {
        std::uint64_t value = 0;
        // Checked before callers size a vector by it: a damaged line of 300 characters claiming
        // 4000000000 items fails here instead of allocating them. The min keeps the subtraction
        // from wrapping when m_At is one past the end.
        if (!number(value) || value > m_Line.size() - std::min(m_At, m_Line.size())) {
            return false;
        }
        o_Value = static_cast<std::size_t>(value);
        return true;
    }
    bool number(std::uint64_t& o_Value) {
        std::string token;
        if (!text(token) || token.empty()) {
            return false;
        }
        const auto [end, error] =
            std::from_chars(token.data(), token.data() + token.size(), o_Value);
        // The whole token must be digits that fit 64 bits: "12x", "-1" and an overflowing value
        // all fail.
        return error == std::errc() && end == token.data() + token.size();
    }
    bool path(const std::string& prefix, std::string& o_Value) {
        std::string rest;
        if (!text(rest)) {
            return false;
        }
        o_Value = prefix + rest;
        return true;
    }
    // With "a", tab, "b" (size 3), m_At goes from 0 to 2 to 4, which is size + 1; any unread token
    // leaves it at size or less.
    bool done() const { return m_At == m_Line.size() + 1; }

private:
    std::string_view m_Line;
    std::size_t m_At = 0;
};

// Takes the tokens in the order encodeReading writes them, so a field added or moved in one must
// be in the other. On false, o_Identity may be partly filled.
bool decodeIdentity(Parser& parser, const std::string& path, Identity& o_Identity) {
    std::uint64_t depth = 0;
    std::uint64_t source = 0;
    std::size_t attributes = 0;
    std::size_t nested = 0;
    // source is checked against the last enumerator before it is cast below; a new enumerator
    // after FileName needs this bound raised.
    if (!parser.path(path, o_Identity.archive) || !parser.number(depth) || !parser.number(source) ||
        source > static_cast<std::uint64_t>(Source::FileName) || !parser.text(o_Identity.groupId) ||
        !parser.text(o_Identity.artifactId) || !parser.text(o_Identity.name) ||
        !parser.text(o_Identity.version) || !parser.text(o_Identity.pomEntry) ||
        !parser.text(o_Identity.sha1) || !parser.text(o_Identity.sha256) ||
        !parser.count(attributes)) {
        return false;
    }
    o_Identity.depth = static_cast<unsigned>(depth);
    o_Identity.source = static_cast<Source>(source);
    o_Identity.manifest.resize(attributes);
    for (auto& [key, value] : o_Identity.manifest) {
        if (!parser.text(key) || !parser.text(value)) {
            return false;
        }
    }
    if (!parser.count(nested)) {
        return false;
    }
    o_Identity.nested.resize(nested);
    for (std::string& inner : o_Identity.nested) {
        if (!parser.path(path, inner)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The first match wins when a name occurs twice. The view points into manifest and is invalid once
// that changes.
std::string_view Identity::attribute(std::string_view name) const {
    for (const auto& [key, value] : manifest) {
        if (Ascii::equalsIgnoringCase(key, name)) {
            return value;
        }
    }
    return {};
}

bool isArchiveName(std::string_view name) {
    // Without this, size() - 4 would wrap for a short name and substr would throw.
    if (name.size() < 4) {
        return false;
    }
    const std::string_view end = name.substr(name.size() - 4);
    return Ascii::equalsIgnoringCase(end, ".jar") || Ascii::equalsIgnoringCase(end, ".war") ||
           Ascii::equalsIgnoringCase(end, ".ear");
}

std::pair<std::string, std::string> nameFromFile(std::string_view fileName) {
    std::string_view stem = fileName;
    if (isArchiveName(stem)) {
        stem.remove_suffix(4);
    }
    // Searches from the end, so the last "-<digit>" wins. The smallest index tested is 2, which
    // leaves at least one character for the name: "a-1.jar" gives "a" and "1", while "-1.jar"
    // stays whole as "-1". An empty stem never enters the loop.
    for (std::size_t at = stem.size(); at-- > 2;) {
        if (stem[at - 1] == '-' && stem[at] >= '0' && stem[at] <= '9') {
            return {std::string(stem.substr(0, at - 1)), std::string(stem.substr(at))};
        }
    }
    return {std::string(stem), std::string()};
}

// A reading of "/x/a.jar" with no identities and no problems is "a.jar", "0", "0" joined by tabs.
// On false, o_Line holds a partial line that must not be kept.
bool encodeReading(const Reading& reading, const std::string& path, std::string& o_Line) {
    Writer line(o_Line);
    line.text(fileNameOf(path));
    line.number(reading.identities.size());
    line.number(reading.problems.size());
    for (const Identity& identity : reading.identities) {
        if (!line.below(identity.archive, path)) {
            return false;
        }
        line.number(identity.depth);
        // Stored as the enumerator's number, so reordering Source changes what lines already
        // written mean.
        line.number(static_cast<std::uint64_t>(identity.source));
        for (const std::string* value :
             {&identity.groupId, &identity.artifactId, &identity.name, &identity.version,
              &identity.pomEntry, &identity.sha1, &identity.sha256}) {
            line.text(*value);
        }
        line.number(identity.manifest.size());
        for (const auto& [key, value] : identity.manifest) {
            line.text(key);
            line.text(value);
        }
        line.number(identity.nested.size());
        for (const std::string& inner : identity.nested) {
            if (!line.below(inner, path)) {
                return false;
            }
        }
    }
    for (const Problem& problem : reading.problems) {
        if (!line.below(problem.archive, path)) {
            return false;
        }
        line.text(problem.reason);
    }
    return true;
}

// On false, o_Reading may already be partly overwritten, so callers must use it only on true.
bool decodeReading(std::string_view line, const std::string& path, Reading& o_Reading) {
    Parser parser(line);
    std::string fileName;
    std::size_t identities = 0;
    std::size_t problems = 0;
    if (!parser.text(fileName) || fileName != fileNameOf(path) || !parser.count(identities) ||
        !parser.count(problems)) {
        return false;
    }
    // assign rather than resize, so that nothing of an earlier reading in o_Reading survives.
    o_Reading.identities.assign(identities, Identity());
    for (Identity& identity : o_Reading.identities) {
        if (!decodeIdentity(parser, path, identity)) {
            return false;
        }
    }
    o_Reading.problems.assign(problems, Problem());
    for (Problem& problem : o_Reading.problems) {
        if (!parser.path(path, problem.archive) || !parser.text(problem.reason)) {
            return false;
        }
    }
    // Tokens left over mean the line does not have this layout, even though everything before them
    // parsed.
    return parser.done();
}

}  // namespace Java
