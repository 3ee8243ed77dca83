/*
 * Holds text as wide characters and converts it to and from locale bytes, file names and UTF-8.
 * The locale conversions all run through appendMultibyte and appendWide, whose last argument
 * selects the file-name mode that carries undecodable bytes along. The member functions compare,
 * search and edit the one buffer m_Text, and the editing ones return the object so that calls can
 * be chained. The free functions at the end return malloc memory, which the caller releases with
 * free.
 */
#include <qor/String.h>
#include <qor/Utf8.h>

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace {

constexpr wchar_t Replacement = 0xFFFD;

// Undecodable bytes of a file name become U+DC80..U+DCFF and back, so that a path survives the
// round trip through wide text whatever the locale.
constexpr wchar_t EscapeBase = 0xDC00;

// The range starts at 0x80 because bytes below that are plain ASCII and are not escaped on their
// own.
bool isEscapedByte(wchar_t wc) {
    return wc >= EscapeBase + 0x80 && wc <= EscapeBase + 0xFF;
}

// Appends the multibyte text [text, text + length) in the current locale's encoding. An invalid
// or incomplete sequence yields, for its first byte, U+FFFD or (escapeBytes) that byte's escape;
// decoding resumes at the next byte. With escapeBytes a decoded character that looks like an
// escape is escaped byte by byte too, so that toPath gives back exactly these bytes.
void appendMultibyte(std::wstring& out, const char* text, std::size_t length, bool escapeBytes) {
    std::mbstate_t state{};
    std::size_t pos = 0;
    while (pos < length) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        // Every supported locale is ASCII-compatible: plain ASCII needs no library call.
        if (byte < 0x80 && std::mbsinit(&state)) {
            // A NUL byte ends a file name short: it names no file at all.
            out.push_back(escapeBytes && byte == 0 ? Replacement : static_cast<wchar_t>(byte));
            ++pos;
            continue;
        }
        wchar_t wc = 0;
        // Returns -1 for an invalid sequence and -2 for one that the end of the text cuts off;
        // both are handled as undecodable.
        std::size_t used = std::mbrtowc(&wc, text + pos, length - pos, &state);
        const bool invalid =
            used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2);
        if (invalid || (escapeBytes && isEscapedByte(wc))) {
            // An invalid sequence gives up one byte, a decoded look-alike all of its bytes. If the
            // locale decodes ED B2 80 to U+DC80, the output is U+DCED U+DCB2 U+DC80, which toPath
            // turns back into those three bytes.
            used = invalid ? 1 : used;
            for (std::size_t i = 0; i < used; ++i) {
                const auto escaped = static_cast<unsigned char>(text[pos + i]);
                out.push_back(escapeBytes ? static_cast<wchar_t>(EscapeBase + escaped)
                                          : Replacement);
            }
            // After a failed call the state is unspecified or holds half a character, which would
            // spoil the decoding of the next byte.
            state = std::mbstate_t{};
            pos += used;
        } else if (used == 0) {
            // A result of 0 means a NUL was decoded and gives no byte count, so the position is
            // advanced by hand.
            out.push_back(L'\0');
            ++pos;
        } else {
            out.push_back(wc);
            pos += used;
        }
    }
}

// Appends the current locale's multibyte form of [text, text + length). A character the
// encoding cannot represent becomes '?', or (forPath) an escaped byte becomes that byte and any
// other such character its UTF-8 form, the likeliest encoding of a file name.
void appendWide(std::string& out, const wchar_t* text, std::size_t length, bool forPath) {
    std::mbstate_t state{};
    // Whether state is the initial shift state, which only wcrtomb changes: asked of mbsinit
    // after each call instead of before each character.
    bool initial = true;
    char buffer[MB_LEN_MAX];
    for (std::size_t i = 0; i < length; ++i) {
        if (initial) {
            // A run of ASCII characters, the common case, appended at once.
            std::size_t end = i;
            // wchar_t is signed on some platforms, hence the test against 0.
            while (end < length && text[end] >= 0 && text[end] < 0x80) {
                ++end;
            }
            if (end != i) {
                const std::size_t at = out.size();
                out.resize(at + (end - i));
                for (std::size_t k = i; k < end; ++k) {
                    out[at + k - i] = static_cast<char>(text[k]);
                }
                // The loop's own ++i then moves on to the first character after the run.
                i = end - 1;
                continue;
            }
        }
        const wchar_t wc = text[i];
        if (forPath && isEscapedByte(wc)) {
            // Undoes the escape of appendMultibyte: U+DCE9 minus 0xDC00 is the byte E9.
            out.push_back(static_cast<char>(wc - EscapeBase));
            continue;
        }
        const std::size_t size = std::wcrtomb(buffer, wc, &state);
        if (size != static_cast<std::size_t>(-1)) {
            out.append(buffer, size);
            initial = std::mbsinit(&state) != 0;
        } else if (forPath) {
            encodeUtf8(std::wstring_view(&wc, 1), out);
            // wcrtomb leaves the state unspecified after an error, so it starts afresh for the
            // next character.
            state = std::mbstate_t{};
            initial = true;
        } else {
            out.push_back('?');
            state = std::mbstate_t{};
            initial = true;
        }
    }
    if (!std::mbsinit(&state)) {
        // Return a stateful encoding to its initial shift state; drop the terminating NUL.
        const std::size_t size = std::wcrtomb(buffer, L'\0', &state);
        if (size != static_cast<std::size_t>(-1) && size > 1) {
            out.append(buffer, size - 1);
        }
    }
}

// Copies exactly length bytes, embedded NULs included, and adds a terminator. Returns null when
// malloc fails.
char* duplicate(const char* text, std::size_t length) {
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

// Library comparisons promise only the sign of their result; this narrows it to -1, 0 or 1.
int sign(int value) {
    return (value > 0) - (value < 0);
}

}  // namespace

String::String(const char* text) {
    if (text != nullptr) {
        appendMultibyte(m_Text, text, std::strlen(text), false);
    }
}

// Null is tested before wcslen, which must not receive it, and gives an empty string.
String::String(const wchar_t* text) : String(text, text != nullptr ? std::wcslen(text) : 0) {}

String::String(const wchar_t* text, std::size_t length) {
    if (text != nullptr) {
        m_Text.assign(text, length);
    }
}

String& String::operator=(const wchar_t* text) {
    if (text != nullptr) {
        m_Text = text;
    } else {
        m_Text.clear();
    }
    return *this;
}

String String::fromUtf8(const char* text, std::size_t length) {
    String result;
    decodeUtf8(std::string_view(text, length), result.m_Text, NulByte::Replace);
    return result;
}

String String::fromPath(const char* path) {
    return path != nullptr ? fromPath(path, std::strlen(path)) : String();
}

String String::fromPath(const char* path, std::size_t length) {
    String result;
    appendMultibyte(result.m_Text, path, length, true);
    return result;
}

std::string String::toPath() const {
    std::string out;
    out.reserve(m_Text.size());
    appendWide(out, m_Text.data(), m_Text.size(), true);
    return out;
}

std::string String::toChar() const {
    std::string out;
    out.reserve(m_Text.size());
    appendWide(out, m_Text.data(), m_Text.size(), false);
    return out;
}

std::string String::toUtf8() const {
    std::string out;
    encodeUtf8(m_Text, out);
    return out;
}

// The caller must pass an index from 0 to length() - 1.
wchar_t String::charAt(int index) const {
    assert(index >= 0 && index < length());
    return m_Text[static_cast<std::size_t>(index)];
}

int String::compareTo(const wchar_t* text) const {
    return sign(m_Text.compare(text != nullptr ? text : L""));
}

int String::compareTo(const String& other, int ignoreCase) const {
    if (!ignoreCase) {
        return sign(m_Text.compare(other.m_Text));
    }
    // Characters are compared in lower case up to the shorter length, and the first difference
    // decides. If there is none, the shorter string sorts first: "ab" against "ABC" gives 0 - 1 =
    // -1.
    const std::size_t common = std::min(m_Text.size(), other.m_Text.size());
    for (std::size_t i = 0; i < common; ++i) {
        const std::wint_t a = std::towlower(static_cast<std::wint_t>(m_Text[i]));
        const std::wint_t b = std::towlower(static_cast<std::wint_t>(other.m_Text[i]));
        if (a != b) {
            return a < b ? -1 : 1;
        }
    }
    return sign(static_cast<int>(m_Text.size() > other.m_Text.size()) -
                static_cast<int>(m_Text.size() < other.m_Text.size()));
}

// A negative fromIndex searches from the start; one past the end finds nothing and gives -1.
int String::indexOf(const String& text, int fromIndex) const {
    const std::size_t found =
        m_Text.find(text.m_Text, static_cast<std::size_t>(std::max(fromIndex, 0)));
    return found == std::wstring::npos ? -1 : static_cast<int>(found);
}

int String::indexOf(wchar_t c, int fromIndex) const {
    const std::size_t found = m_Text.find(c, static_cast<std::size_t>(std::max(fromIndex, 0)));
    return found == std::wstring::npos ? -1 : static_cast<int>(found);
}

int String::startsWith(const String& text, int startIndex) const {
    // startIndex may equal length(), where only an empty text matches. This check also keeps the
    // unsigned subtraction below from wrapping.
    if (startIndex < 0 || startIndex > length()) {
        return 0;
    }
    const auto start = static_cast<std::size_t>(startIndex);
    return m_Text.size() - start >= text.m_Text.size() &&
           m_Text.compare(start, text.m_Text.size(), text.m_Text) == 0;
}

int String::endsWith(const String& text) const {
    // The size test must come first: with a longer text the start position would wrap around.
    return m_Text.size() >= text.m_Text.size() &&
           m_Text.compare(m_Text.size() - text.m_Text.size(), text.m_Text.size(), text.m_Text) == 0;
}

String String::substring(int beginIndex) const {
    if (beginIndex >= length()) {
        return String();
    }
    return String(m_Text.substr(static_cast<std::size_t>(std::max(beginIndex, 0))));
}

// endIndex is inclusive: on "hello", (1, 3) takes 3 - 1 + 1 = 3 characters, "ell". Indexes outside
// the string are clamped, and on an empty string end becomes -1, which gives an empty result.
String String::substring(int beginIndex, int endIndex) const {
    const int begin = std::max(beginIndex, 0);
    const int end = std::min(endIndex, length() - 1);
    if (begin > end) {
        return String();
    }
    return String(
        m_Text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin) + 1));
}

String& String::concat(const char* text) {
    if (text != nullptr) {
        appendMultibyte(m_Text, text, std::strlen(text), false);
    }
    return *this;
}

String& String::concat(const wchar_t* text) {
    if (text != nullptr) {
        m_Text.append(text);
    }
    return *this;
}

String& String::concat(const String& text) {
    m_Text.append(text.m_Text);
    return *this;
}

String& String::concat(wchar_t c) {
    m_Text.push_back(c);
    return *this;
}

String& String::insertSubstring(int index, const String& text) {
    // An index outside the string inserts at the nearer end.
    const int at = std::clamp(index, 0, length());
    m_Text.insert(static_cast<std::size_t>(at), text.m_Text);
    return *this;
}

// Removes everything from index to the end; a negative index empties the string, and one at or
// past the end changes nothing.
String& String::deleteSubstring(int index) {
    if (index < length()) {
        m_Text.erase(static_cast<std::size_t>(std::max(index, 0)));
    }
    return *this;
}

String& String::toLowerCase() {
    for (wchar_t& c : m_Text) {
        c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
    }
    return *this;
}

String& String::trim() {
    const auto isSpace = [](wchar_t c) { return std::iswspace(static_cast<std::wint_t>(c)) != 0; };
    std::size_t end = m_Text.size();
    while (end > 0 && isSpace(m_Text[end - 1])) {
        --end;
    }
    std::size_t begin = 0;
    while (begin < end && isSpace(m_Text[begin])) {
        ++begin;
    }
    // The tail goes first, because erasing the front would shift the position held in end. For
    // blank text end is 0 and this already removes everything.
    m_Text.erase(end);
    m_Text.erase(0, begin);
    return *this;
}

String String::valueOf(unsigned long value, int radix) {
    // Radix 0 would divide by zero, 1 would never finish, and above 36 the digit table runs out.
    if (radix < 2 || radix > 36) {
        radix = 10;
    }
    const auto base = static_cast<unsigned long>(radix);
    // Radix 2 needs the most room, one digit per bit.
    wchar_t digits[sizeof(unsigned long) * CHAR_BIT];
    std::size_t count = 0;
    // Digits come out lowest first: 26 in radix 16 gives 'a', then '1', reversed to "1a". Testing
    // at the end of the loop makes zero yield "0".
    do {
        digits[count++] = L"0123456789abcdefghijklmnopqrstuvwxyz"[value % base];
        value /= base;
    } while (value != 0);
    std::wstring text(digits, count);
    std::reverse(text.begin(), text.end());
    return String(std::move(text));
}

String String::valueOf(long value) {
    if (value >= 0) {
        return valueOf(static_cast<unsigned long>(value), 10);
    }
    // Negate in unsigned arithmetic so that LONG_MIN has a magnitude.
    String text = valueOf(0UL - static_cast<unsigned long>(value), 10);
    text.m_Text.insert(0, 1, L'-');
    return text;
}

// Null gives an allocated empty string, so a null result means only that memory ran out.
char* i_strdup(const char* text) {
    return text != nullptr ? duplicate(text, std::strlen(text)) : duplicate("", 0);
}

char* i_wcstombs(const wchar_t* text) {
    std::string converted;
    if (text != nullptr) {
        appendWide(converted, text, std::wcslen(text), false);
    }
    return duplicate(converted.data(), converted.size());
}

char* i_sprintf(const char* format, ...) {
    if (format == nullptr) {
        return duplicate("", 0);
    }
    std::va_list args;
    va_start(args, format);
    // Formatting takes two passes, one to measure and one to write. The first uses up its argument
    // list, so it works on a copy.
    std::va_list measure;
    va_copy(measure, args);
    const int size = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    char* buffer = nullptr;
    // A negative size reports a formatting error; the result is then null, as it is when malloc
    // fails.
    if (size >= 0) {
        buffer = static_cast<char*>(std::malloc(static_cast<std::size_t>(size) + 1));
        if (buffer != nullptr) {
            std::vsnprintf(buffer, static_cast<std::size_t>(size) + 1, format, args);
        }
    }
    va_end(args);
    return buffer;
}
