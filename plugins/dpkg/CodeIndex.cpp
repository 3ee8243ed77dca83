/*
 * Finds a package by its code through a hash table that holds no codes, only package numbers and
 * part of each hash. The table is filled by build, which keeps a pointer to the Codes object; find
 * later asks that object to confirm a match, so it must outlive the look-ups. Both reach their
 * slot through findSlot.
 */
#include "CodeIndex.h"

#include <functional>

namespace Dpkg {

namespace {

std::size_t hashCode(std::wstring_view code) {
    return std::hash<std::wstring_view>{}(code);
}

}  // namespace

void CodeIndex::build(const Codes& codes) {
    m_Codes = &codes;
    // The slot count stays a power of two, which findSlot's mask needs, and at least twice the
    // packages, so that probing always meets an empty slot: 20 packages give 64 slots.
    std::size_t slots = 16;
    while (slots < 2 * codes.size()) {
        slots *= 2;
    }
    m_Slots.assign(slots, 0);
    std::wstring code;
    for (std::size_t package = 0; package < codes.size(); ++package) {
        code.clear();
        codes.appendCode(package, code);
        const std::size_t hash = hashCode(code);
        m_Slots[findSlot(code, hash)] = slotValue(hash, package);
    }
}

std::size_t CodeIndex::find(std::wstring_view code) const {
    if (m_Slots.empty()) {
        return npos;
    }
    const std::uint64_t value = m_Slots[findSlot(code, hashCode(code))];
    return value == 0 ? npos : packageOf(value);
}

std::uint64_t CodeIndex::slotValue(std::size_t hash, std::size_t package) {
    // Adding one keeps package 0 distinct from an empty slot even when the high hash bits are all
    // zero; package + 1 must fit in the low 32 bits.
    return (static_cast<std::uint64_t>(hash) & HashBits) | (package + 1);
}

std::size_t CodeIndex::packageOf(std::uint64_t slot) {
    return static_cast<std::size_t>((slot & ~HashBits) - 1);
}

// Open addressing with linear probing; a slot keeps the high bits of its code's hash beside
// the package, so that probing compares codes only when those bits agree.
std::size_t CodeIndex::findSlot(std::wstring_view code, std::size_t hash) const {
    const std::size_t mask = m_Slots.size() - 1;
    const std::uint64_t hashBits = static_cast<std::uint64_t>(hash) & HashBits;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const std::uint64_t value = m_Slots[slot];
        if (value == 0 ||
            ((value & HashBits) == hashBits && m_Codes->isCode(packageOf(value), code))) {
            return slot;
        }
    }
}

}  // namespace Dpkg
