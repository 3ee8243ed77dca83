// OutputWriter escaping, shared by the formats: a value copied with each character that needs
// care replaced, or the value itself, without a copy, when no character needs care.
#pragma once

#include <qor/String.h>

#include <algorithm>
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

// value when no character needs care (most values), otherwise escape(value, escaped).
template <class NeedsCare>
const String& escapedWhenNeeded(const String& value, String& escaped, NeedsCare needsCare,
                                String& (*escape)(const String&, String&)) {
    const std::wstring& text = value.wstr();
    return std::none_of(text.begin(), text.end(), needsCare) ? value : escape(value, escaped);
}

}  // namespace OutputWriter
