// Properties: the key=value text shared by the properties file and the trace properties file.
// One key=value per line; a line whose first non-blank character is '#' or '!' is a comment;
// blanks (space, tab, CR, FF, VT) around key and value are trimmed; a line without '=' or with
// an empty key is ignored; the last occurrence of a key wins. Keys and values are kept as bytes.
#pragma once

#include <qor/Export.h>

#include <cstddef>
#include <map>
#include <string>

class QOR_EXPORT Properties {
public:
    // Replaces the entries with those of text.
    void parse(const char* text, std::size_t length);
    // Replaces the entries with those of the file; returns 0, or the errno value when the file
    // cannot be opened or read (the entries are then empty), as FileRead::readAt tells it:
    // EISDIR or ENOTSUP for anything but a regular file, EFBIG past MaxFileSize.
    int readFile(const char* path);
    // Properties files are small: more is a mistake, not a reason to allocate without end.
    static constexpr std::size_t MaxFileSize = 1048576;
    void clear() { m_Entries.clear(); }

    // The value of key, or null when absent.
    const std::string* find(const std::string& key) const;
    std::size_t getCount() const { return m_Entries.size(); }

private:
    std::map<std::string, std::string> m_Entries;
};
