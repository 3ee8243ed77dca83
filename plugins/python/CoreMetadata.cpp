/*
 * Turns the bytes of a metadata file into an ordered list of name and value pairs and answers
 * lookups in it. The constructor does all the parsing: it unifies the line ends, collects the
 * header block as views into that text, folds those lines into headers and adds what remains as a
 * last Description. Lookups then search the list from front to back, and a missing name is a
 * normal result.
 */
#include "CoreMetadata.h"

#include "Ascii.h"

namespace Python {

namespace {

constexpr std::string_view MultipleUse[] = {
    "Classifier",     "Obsoletes-Dist", "Platform",          "Project-URL",        "Provides-Dist",
    "Provides-Extra", "Requires-Dist",  "Requires-External", "Supported-Platform", "Dynamic"};

// A line that the header block may hold: an envelope line, a continuation, or a name (printable
// ASCII other than ':') followed by ':'.
bool isHeaderLine(std::string_view line) {
    if (line.substr(0, 5) == "From " || (!line.empty() && Ascii::isBlank(line[0]))) {
        return true;
    }
    // Blanks lie outside the accepted range, so "Some text: more" stops at the space and is no
    // header, while "Name:" stops at the colon and is one. A byte above 0x7e, as in UTF-8 text,
    // ends the scan too, whether char is signed or not.
    std::size_t i = 0;
    while (i < line.size() && line[i] >= '\x21' && line[i] <= '\x7e' && line[i] != ':') {
        ++i;
    }
    return i < line.size() && line[i] == ':';
}

// CR LF and CR become LF. The text between carriage returns is copied as a whole: most files
// have none, and a description can be long.
std::string withLineFeeds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t cr = text.find('\r'); cr != std::string_view::npos;
         cr = text.find('\r', start)) {
        out.append(text, start, cr - start);
        out += '\n';
        start = cr + 1;
        // CR LF must give one line feed, not two, or the extra empty line would end the headers:
        // "a\r\nb\rc" becomes "a\nb\nc".
        if (start < text.size() && text[start] == '\n') {
            ++start;
        }
    }
    out.append(text, start, std::string_view::npos);
    return out;
}

// Removes the indentation that the lines with text have in common; lines of blanks only
// become empty.
std::string dedented(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t feed = text.find('\n', start);
        lines.push_back(text.substr(start, feed == std::string::npos ? feed : feed - start));
        if (feed == std::string::npos) {
            break;
        }
        start = feed + 1;
    }
    bool haveMargin = false;
    std::string margin;
    for (std::string& line : lines) {
        const std::size_t content = line.find_first_not_of(" \t");
        if (content == std::string::npos) {
            // Cleared lines take no part in the margin; otherwise one empty line would reduce it
            // to nothing.
            line.clear();
            continue;
        }
        if (!haveMargin) {
            margin = line.substr(0, content);
            haveMargin = true;
            continue;
        }
        std::size_t common = 0;
        while (common < margin.size() && common < content && margin[common] == line[common]) {
            ++common;
        }
        // The margin can only shrink, to the blanks this line shares with it character by
        // character; a tab and a space do not match.
        margin.resize(common);
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            out += '\n';
        }
        const std::string& line = lines[i];
        // A cleared line does not begin with a non-empty margin and is appended from 0; a start
        // beyond its end would make append throw.
        out.append(line, line.compare(0, margin.size(), margin) == 0 ? margin.size() : 0);
    }
    return out;
}

}  // namespace

CoreMetadata::CoreMetadata(std::string_view bytes) {
    const std::string text = withLineFeeds(bytes);
    // The header block: lines with their line feeds, up to the separator or the first line
    // that cannot be a header.
    std::vector<std::string_view> lines;
    std::size_t position = 0;
    std::size_t body = text.size();
    while (position < text.size()) {
        const std::size_t feed = text.find('\n', position);
        const std::size_t end = feed == std::string::npos ? text.size() : feed + 1;
        const std::string_view line(text.data() + position, end - position);
        const std::string_view bare = line.substr(0, line.size() - (feed != std::string::npos));
        if (bare.empty()) {
            body = end;
            break;
        }
        if (!isHeaderLine(bare)) {
            body = position;
            break;
        }
        lines.push_back(line);
        position = end;
    }

    std::string name;
    std::string value;
    bool open = false;
    auto flush = [&] {
        if (!open) {
            return;
        }
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) {
            value.pop_back();
        }
        // The first line has lost its blanks after the colon, so eight spaces stand in for them.
        // For "a\n    b" the indentations are 8 and 4, which gives "    a\nb"; with eight blanks
        // before b, both lines come out flush.
        m_Headers.emplace_back(std::move(name), value.find('\n') == std::string::npos
                                                    ? std::move(value)
                                                    : dedented(std::string(8, ' ') + value));
        // Both strings may have been moved from. value must be empty here, as a header whose text
        // ends right after the colon assigns none.
        name.clear();
        value.clear();
        open = false;
    };
    for (std::size_t number = 0; number < lines.size(); ++number) {
        const std::string_view line = lines[number];
        if (Ascii::isBlank(line[0])) {
            // A continuation before any header belongs to nothing.
            if (open) {
                value += line;
            }
            continue;
        }
        flush();
        if (line.substr(0, 5) == "From ") {
            // An envelope line: skipped, except as the last line, where it starts the body.
            if (number > 0 && number + 1 == lines.size()) {
                // line still points into text, so the difference is its offset, and the body
                // begins with this very line.
                body = static_cast<std::size_t>(line.data() - text.data());
            }
            continue;
        }
        const std::size_t colon = line.find(':');
        // isHeaderLine accepts a line that starts with the colon, but it names nothing. open is
        // still false after flush, so its continuations are dropped too.
        if (colon == 0) {
            continue;
        }
        name.assign(line.substr(0, colon));
        const std::size_t valueStart = line.find_first_not_of(" \t", colon + 1);
        if (valueStart != std::string_view::npos) {
            value.assign(line.substr(valueStart));
        }
        open = true;
    }
    flush();
    if (body < text.size()) {
        m_Headers.emplace_back("Description", text.substr(body));
    }
}

const std::string* CoreMetadata::first(std::string_view name) const {
    for (const auto& header : m_Headers) {
        if (Ascii::equalsIgnoringCase(header.first, name)) {
            return &header.second;
        }
    }
    return nullptr;
}

bool CoreMetadata::get(std::string_view name, std::string& o_Value) const {
    bool multiple = false;
    for (const std::string_view key : MultipleUse) {
        multiple = multiple || Ascii::equalsIgnoringCase(key, name);
    }
    // A single-use name that is missing leaves o_Value as it was; a multiple-use one clears it
    // first.
    if (!multiple) {
        const std::string* value = first(name);
        if (value != nullptr) {
            o_Value = *value;
        }
        return value != nullptr;
    }
    bool found = false;
    o_Value.clear();
    for (const auto& header : m_Headers) {
        if (Ascii::equalsIgnoringCase(header.first, name)) {
            if (found) {
                o_Value += '\n';
            }
            o_Value += header.second;
            found = true;
        }
    }
    return found;
}

}  // namespace Python
