// StringMap: name/value text pairs, such as the attributes of an XML element.
#pragma once

#include <qor/Export.h>
#include <qor/String.h>

#include <utility>
#include <vector>

class QOR_EXPORT StringMap {
public:
    // Sets or replaces the value of key.
    void setEntry(const String& key, const String& value);
    // Adds key without looking for an earlier entry, for callers whose keys are unique (the
    // XML parser: a document with a repeated attribute is not well-formed).
    void appendEntry(String&& key, String&& value) {
        m_Entries.emplace_back(std::move(key), std::move(value));
    }
    void reserve(int count) { m_Entries.reserve(static_cast<std::size_t>(count)); }
    // Copies the value of key into value and returns 0; for an absent key returns -1 and
    // leaves value unchanged.
    long getEntry(const String& key, String& value) const;
    int getCount() const { return static_cast<int>(m_Entries.size()); }

private:
    // Elements carry few attributes: a small vector in document order beats a tree.
    std::vector<std::pair<String, String>> m_Entries;
};
