// String: the wide-character text used for every name, value and message of the system.
// One wchar_t (32 bits) per character. Indexes are character positions; where an operation
// takes an end index, that index is included.
#pragma once

#include <qor/Export.h>

#include <cstddef>
#include <string>

class QOR_EXPORT String {
public:
    String() = default;
    // From 8-bit text in the current locale's multibyte encoding; invalid bytes become U+FFFD.
    String(const char* text);     // NOLINT(google-explicit-constructor)
    String(const wchar_t* text);  // NOLINT(google-explicit-constructor)
    String(const wchar_t* text, std::size_t length);
    explicit String(std::wstring text) : m_Text(std::move(text)) {}
    String(const String&) = default;
    String(String&&) noexcept = default;
    String& operator=(const String&) = default;
    String& operator=(String&&) noexcept = default;
    String& operator=(const wchar_t* text);
    ~String() = default;

    // Conversions. toChar gives the current locale's multibyte form (unrepresentable
    // characters become '?'); c_str and wstr give the wide text without copying.
    std::string toChar() const;
    // File names are bytes, not text: fromPath decodes like String(const char*), except that
    // a byte the locale cannot decode becomes U+DC80..U+DCFF (U+DC00 + the byte), and toPath
    // turns those back into the bytes. So toPath(fromPath(p)) == p for every path p, whatever
    // the locale. Any other character the locale cannot represent goes out as UTF-8; a NUL
    // byte (within length) becomes U+FFFD, so that it names no file instead of a shorter name.
    static String fromPath(const char* path);
    static String fromPath(const char* path, std::size_t length);
    std::string toPath() const;
    const wchar_t* c_str() const { return m_Text.c_str(); }
    const std::wstring& wstr() const { return m_Text; }
    // UTF-8, whatever the locale (encodeUtf8 of qor/Utf8.h).
    std::string toUtf8() const;
    // From UTF-8 (decodeUtf8 of qor/Utf8.h); a NUL byte becomes U+FFFD, as any invalid byte.
    static String fromUtf8(const char* text, std::size_t length);
    std::wstring& wstr() { return m_Text; }

    int length() const { return static_cast<int>(m_Text.size()); }
    bool isEmpty() const { return m_Text.empty(); }
    // Precondition: 0 <= index < length().
    wchar_t charAt(int index) const;

    // Exact comparison with wide text: 0 when equal, non-zero otherwise.
    int compareTo(const wchar_t* text) const;
    // Ordering: negative, 0 or positive; ignoreCase non-zero compares case-insensitively.
    int compareTo(const String& other, int ignoreCase) const;

    // Index of the first occurrence at or after fromIndex, or -1.
    int indexOf(const String& text, int fromIndex = 0) const;
    int indexOf(wchar_t c, int fromIndex = 0) const;
    // Non-zero when text occurs at startIndex.
    int startsWith(const String& text, int startIndex = 0) const;
    int endsWith(const String& text) const;

    // From beginIndex to the end.
    String substring(int beginIndex) const;
    // From beginIndex up to and including endIndex.
    String substring(int beginIndex, int endIndex) const;

    String& concat(const char* text);
    String& concat(const wchar_t* text);
    String& concat(const String& text);
    String& concat(wchar_t c);
    String& operator+=(const String& text) { return concat(text); }
    String& insertSubstring(int index, const String& text);
    // Cuts from index to the end.
    String& deleteSubstring(int index);
    String& toLowerCase();
    // Removes white space at both ends.
    String& trim();

    static String valueOf(unsigned long value, int radix = 10);
    static String valueOf(long value);

    bool operator==(const String& other) const { return m_Text == other.m_Text; }
    bool operator!=(const String& other) const { return m_Text != other.m_Text; }
    // Case-respecting order, the order of String-keyed maps (compareTo with flag 0).
    bool operator<(const String& other) const { return m_Text < other.m_Text; }

private:
    std::wstring m_Text;
};

// Each returns a new NUL-terminated buffer that the caller releases with free().
QOR_EXPORT char* i_strdup(const char* text);
// Wide text to the current locale's multibyte text; unrepresentable characters become '?'.
QOR_EXPORT char* i_wcstombs(const wchar_t* text);
QOR_EXPORT char* i_sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
