// The core metadata of a Python distribution (METADATA of a .dist-info, PKG-INFO of an
// .egg-info): RFC 822 style headers, then the body, read as Python's own importlib.metadata
// reads them, so that every value is the one that Python reports.
//
//   - Line ends are CR LF, CR or LF. The headers end at the first empty line (which is dropped)
//     or at the first line that is neither a header ("Name: value", the name printable ASCII
//     without ':' or blanks) nor a continuation (a line that begins with a blank); such a line
//     starts the body.
//   - A value is the text after the colon without its leading blanks, followed by its
//     continuation lines, without the final line end. A value of several lines loses the
//     indentation its lines have in common (the first line counted as indented by eight).
//   - A non-empty body is one more Description header after the others.
//   - Names compare without regard to ASCII case. A name that the packaging specifications let
//     occur more than once (Classifier, Requires-Dist, Project-URL, ...) gives all its values
//     joined by line feeds; any other name its first value.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Python {

class CoreMetadata {
public:
    // text: the file's bytes (UTF-8 by convention; bytes are kept as they are).
    explicit CoreMetadata(std::string_view text);

    // The value of the header (see above); false when it does not occur.
    bool get(std::string_view name, std::string& o_Value) const;
    // The first value, or null.
    const std::string* first(std::string_view name) const;

private:
    std::vector<std::pair<std::string, std::string>> m_Headers;
};

}  // namespace Python
