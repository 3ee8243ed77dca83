// ObjectArray: an owning array of values with deep copies.
#pragma once

#include <cassert>
#include <vector>

// Keeps values in the order added, in a vector it owns, so copying the array copies the elements
// by T's own copy operations.
template <typename T>
class ObjectArray {
public:
    int getCount() const { return static_cast<int>(m_Items.size()); }
    // Growth may move the items: references and iterators taken before an add may no longer be
    // valid.
    void add(const T& item) { m_Items.push_back(item); }
    void add(T&& item) { m_Items.push_back(std::move(item)); }
    void clear() { m_Items.clear(); }
    // Precondition: 0 <= index < getCount(), so an empty array has no valid index.
    const T& operator[](int index) const {
        assert(index >= 0 && index < getCount());
        return m_Items[static_cast<std::size_t>(index)];
    }
    T& operator[](int index) {
        assert(index >= 0 && index < getCount());
        return m_Items[static_cast<std::size_t>(index)];
    }
    // Iteration is read-only; elements are changed through the non-const operator[].
    typename std::vector<T>::const_iterator begin() const { return m_Items.begin(); }
    typename std::vector<T>::const_iterator end() const { return m_Items.end(); }

private:
    std::vector<T> m_Items;
};
