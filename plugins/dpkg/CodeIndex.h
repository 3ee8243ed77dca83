// The packages of a database by code: built once after loading, then asked once per row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Dpkg {

class CodeIndex {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // Indexes the codes; codes[i] is the code of package i and each code is there once. The
    // codes are referred to, not copied: they must stay as they are while the index is used.
    void build(const std::vector<std::wstring>& codes);
    // The package of a code, or npos.
    std::size_t find(std::wstring_view code) const;

private:
    static std::uint64_t slotValue(std::size_t hash, std::size_t package);
    static std::size_t packageOf(std::uint64_t slot);
    // The slot of the code, or the empty slot where it would go.
    std::size_t findSlot(std::wstring_view code, std::size_t hash) const;

    // Each slot holds the high bits of the code's hash and the package plus one; 0 marks an
    // empty slot. At most half the slots are used.
    static constexpr std::uint64_t HashBits = 0xFFFFFFFF00000000u;
    const std::vector<std::wstring>* m_Codes = nullptr;
    std::vector<std::uint64_t> m_Slots;
};

}  // namespace Dpkg
