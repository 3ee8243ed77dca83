/*
 * Keeps string pairs in insertion order and searches them linearly; setting an existing key
 * replaces its value, and a failed lookup returns -1, leaving value untouched.
 */
#include <qor/StringMap.h>

void StringMap::setEntry(const String& key, const String& value) {
    for (auto& entry : m_Entries) {
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    }
    m_Entries.emplace_back(key, value);
}

long StringMap::getEntry(const String& key, String& value) const {
    for (const auto& entry : m_Entries) {
        if (entry.first == key) {
            value = entry.second;
            return 0;
        }
    }
    return -1;
}
