// OutputWriter escaping, shared by the formats: a value copied with each character that needs
// care replaced. (The writer escapes values in place as it writes them: Writer::writeEscaped.)
#pragma once

#include <qor/String.h>

#include <cstddef>
#include <string>

namespace OutputWriter {

// Empties escaped and fills it with value, each character c for which needsCare(c) holds
// replaced by what replace(c, out) appends to out; runs of the other characters are copied
// whole.
template <class NeedsCare, class Replace>
String& escapeRuns(const String& value, String& escaped, NeedsCare needsCare, Replace replace) {
    std::wstring& out = escaped.wstr();
    out.clear();
    const std::wstring& text = value.wstr();
    out.reserve(text.size());
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (needsCare(text[i])) {
            out.append(text, run, i - run);
            replace(text[i], out);
            run = i + 1;
        }
    }
    out.append(text, run, std::wstring::npos);
    return escaped;
}

}  // namespace OutputWriter
