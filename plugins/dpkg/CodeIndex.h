// The packages of a database by code: built once after loading, then asked once per row. The
// codes are not kept: the index asks for them.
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

    // The codes indexed, each there once; they must stay as they are while the index is used.
    class Codes {
    public:
        virtual std::size_t size() const = 0;
        // Appends the package's code.
        virtual void appendCode(std::size_t package, std::wstring& o_Code) const = 0;
        virtual bool isCode(std::size_t package, std::wstring_view code) const = 0;

    protected:
        ~Codes() = default;
    };

    void build(const Codes& codes);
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
    const Codes* m_Codes = nullptr;
    std::vector<std::uint64_t> m_Slots;
};

}  // namespace Dpkg
