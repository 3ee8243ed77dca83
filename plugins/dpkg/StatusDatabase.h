// The package database of a dpkg admin directory, read the way dpkg-query reads it: the
// "status" file, then the journal files of "updates/" in the order they were written, a
// later stanza of a package replacing the earlier one whole.
//
// Built for tens of thousands of packages asked field by field: loading indexes every stanza
// once (its code, its state and where its text lies) and keeps no field. Asking for a field
// reads that package's stanza once and splits it into fields; further fields of the same
// package are answered from that split stanza; asking in stanza order reads the file in
// chunks. The files are read with a bounded buffer, so memory stays at the index plus one
// chunk or stanza.
//
// Codes are what dpkg-query prints as ${binary:Package}: the package name, qualified with
// ":<architecture>" for "Multi-Arch: same" packages and for architectures that are neither the
// native one nor "all". Text is UTF-8 by convention; every byte that is not part of a
// well-formed sequence becomes U+FFFD. Like dpkg, a NUL byte ends the name or value it is in.
//
// Messes that dpkg-query refuses are read soundly instead: CRLF line ends count as LF, a
// stanza without Package is skipped, a last line without a line feed is kept, journal files
// with names of different lengths are applied in numeric order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Dpkg {

class Source;
class LineReader;

// The status word of a package (the third word of its Status field).
enum class PackageState : std::uint8_t {
    NotInstalled,
    ConfigFiles,
    HalfInstalled,
    Unpacked,
    HalfConfigured,
    TriggersAwaited,
    TriggersPending,
    Installed,
    Unrecognised
};

class StatusDatabase {
public:
    // True once the caller wants loading to stop.
    using InterruptQuery = std::function<bool()>;

    enum class LoadResult { Loaded, Failed, Interrupted };

    explicit StatusDatabase(std::string nativeArchitecture);
    ~StatusDatabase();
    StatusDatabase(const StatusDatabase&) = delete;
    StatusDatabase& operator=(const StatusDatabase&) = delete;

    // Indexes <adminDir>/status and the journals of <adminDir>/updates. A missing or unreadable
    // status file fails with the reason in o_Error; an unreadable journal is one too.
    LoadResult load(const std::string& adminDir, const InterruptQuery& interrupted,
                    std::string& o_Error);
    // Indexes text held in memory as the next database file, as load does with each file.
    LoadResult addText(std::string text, const InterruptQuery& interrupted = {});

    // Packages in the order of their first stanza: status file first, then journals.
    std::size_t packageCount() const { return m_Packages.size(); }
    const std::wstring& code(std::size_t package) const { return m_Codes[package]; }
    PackageState state(std::size_t package) const { return m_Packages[package].state; }
    // The package of a code, or npos.
    std::size_t find(const std::wstring& code) const;
    // The same, trying the package hint first: callers that walk the packages in order pass
    // the one after the last they found and spare the look-up.
    std::size_t find(const std::wstring& code, std::size_t hint) const;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // The value of a field of a package, as dpkg-query -f '${<field>}' prints it: a field of
    // its stanza or one of dpkg-query's virtual fields (binary:Package, db:Status-Abbrev, ...);
    // names are matched without regard to ASCII case. Continuation lines are joined by line
    // feeds. False when the package lacks the field or its stanza cannot be read any more.
    bool getField(std::size_t package, std::string_view field, std::wstring& o_Value);

private:
    struct Package {
        std::uint64_t offset;
        std::uint32_t length;
        std::uint32_t source;
        PackageState state;
    };
    struct Field {
        std::string_view name;
        // The raw lines of the value: the first after the colon, then the continuation lines.
        std::string_view text;
    };

    LoadResult index(LineReader& reader, const InterruptQuery& interrupted);
    void addStanza(std::string_view package, std::string_view architecture,
                   std::string_view multiArch, std::string_view status, std::uint64_t offset,
                   std::uint64_t end);
    static std::size_t hashCode(std::wstring_view code);
    static std::uint64_t slotValue(std::size_t hash, std::size_t package);
    static std::size_t packageOf(std::uint64_t slot);
    // The slot of the code in m_CodeTable, or the empty slot where it would go.
    std::size_t findSlot(std::wstring_view code, std::size_t hash) const;
    void growCodeTable();
    bool select(std::size_t package);
    bool readWindow(const Package& record);
    bool splitNextField();
    // The first field of the selected stanza with the name; valid until the next call.
    const Field* findField(std::string_view name);
    bool getStanzaField(std::string_view name, std::string& o_Bytes);
    bool getVirtualField(std::size_t package, std::string_view name, std::string& o_Bytes);
    bool getLastModified(std::string& o_Bytes);

    std::string m_NativeArchitecture;
    std::string m_AdminDir;
    bool m_MultiArchInfoLayout = false;
    std::vector<std::unique_ptr<Source>> m_Sources;
    // Per package, in the same order: its code and where its stanza lies.
    std::vector<std::wstring> m_Codes;
    std::vector<Package> m_Packages;
    // The packages by code: each slot holds the high bits of the code's hash and the package
    // plus one; 0 marks an empty slot. At most half the slots are used.
    static constexpr std::uint64_t kHashBits = 0xFFFFFFFF00000000u;
    static constexpr std::size_t kInitialCodeSlots = 1024;
    std::vector<std::uint64_t> m_CodeTable;
    // The name of the stanza being added, reused.
    std::string m_Name;

    // The package whose stanza is being split into m_Fields, or npos.
    std::size_t m_Current = npos;
    // Text of m_Sources[m_WindowSource] from m_WindowOffset on: the stanza of m_Current and
    // what followed it when it was read in sequence.
    static constexpr std::uint32_t kNoSource = static_cast<std::uint32_t>(-1);
    std::string m_Window;
    std::size_t m_WindowLength = 0;
    std::uint32_t m_WindowSource = kNoSource;
    std::uint64_t m_WindowOffset = 0;
    // Where the stanza read last ended, to tell a scan in file order.
    std::uint32_t m_LastSource = kNoSource;
    std::uint64_t m_LastEnd = 0;
    std::vector<Field> m_Fields;
    // The rest of the selected stanza, not yet split into m_Fields.
    std::string_view m_Unsplit;
    std::string m_Bytes;
};

}  // namespace Dpkg
