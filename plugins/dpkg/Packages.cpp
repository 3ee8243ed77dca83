// The packages once indexed: their order and codes, field names resolved, and values read
// back from the stanzas' text.
#include "StatusDatabase.h"

#include <qor/Utf8.h>
#include "Text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Dpkg {

namespace {

// Values of an open file are read again in pieces of this size: rows come in the order of
// the file.
constexpr std::size_t WindowBytes = 256 * 1024;

// Most values are ASCII, which is widened as it stands, into the room the value has kept.
bool isAscii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void widen(std::string_view bytes, std::wstring& o_Value) {
    o_Value.resize(bytes.size());
    wchar_t* const out = &o_Value[0];
    unsigned char any = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        any |= byte;
        out[i] = byte;
    }
    if (any >= 0x80) {
        o_Value.clear();
        decodeUtf8(bytes, o_Value, NulByte::Keep);
    }
}

}  // namespace

void StatusDatabase::finish() {
    m_Dependencies.reset();
    m_Order.clear();
    for (std::uint32_t i = 0; i < m_Instances.size(); ++i) {
        if (m_Instances[i].live) {
            m_Order.push_back(i);
        }
    }
    const auto before = [this](std::uint32_t a, std::uint32_t b) {
        const Instance& left = m_Instances[a];
        const Instance& right = m_Instances[b];
        const int byName = left.name.compare(right.name);
        return byName != 0 ? byName < 0 : left.architecture < right.architecture;
    };
    // dpkg writes its status file in this order already.
    if (!std::is_sorted(m_Order.begin(), m_Order.end(), before)) {
        std::sort(m_Order.begin(), m_Order.end(), before);
    }
    // Two instances whose architectures both go unqualified (the native one and "all") have
    // one code: the installed one, else the one placed later, is the package.
    const auto better = [this](std::uint32_t a, std::uint32_t b) {
        const bool aInstalled = m_Instances[a].state != PackageState::NotInstalled;
        const bool bInstalled = m_Instances[b].state != PackageState::NotInstalled;
        return aInstalled != bInstalled ? aInstalled : a > b;
    };
    std::size_t kept = 0;
    std::wstring code;
    for (std::size_t package = 0; package < m_Order.size(); ++package) {
        std::size_t same = kept;
        for (std::size_t other = kept;
             other-- > 0 && instance(other).name == instance(package).name;) {
            code.clear();
            appendCode(package, code);
            if (isCode(other, code)) {
                same = other;
                break;
            }
        }
        if (same == kept) {
            m_Order[kept] = m_Order[package];
            ++kept;
        } else if (better(m_Order[package], m_Order[same])) {
            m_Order[same] = m_Order[package];
        }
    }
    m_Order.resize(kept);
    m_CodeIndexBuilt = false;
}

std::size_t StatusDatabase::find(std::wstring_view code) const {
    if (!m_CodeIndexBuilt) {
        m_CodeIndex.build(*this);
        m_CodeIndexBuilt = true;
    }
    return m_CodeIndex.find(code);
}

// Names are ASCII, as isValidPackageName wants them.
void StatusDatabase::appendCode(std::size_t package, std::wstring& o_Code) const {
    const Instance& of = instance(package);
    const std::size_t start = o_Code.size();
    o_Code.resize(start + of.name.size());
    std::copy(of.name.begin(), of.name.end(), o_Code.begin() + static_cast<std::ptrdiff_t>(start));
    if (qualified(of)) {
        o_Code += L':';
        decodeUtf8(of.architecture, o_Code, NulByte::Keep);
    }
}

bool StatusDatabase::isCode(std::size_t package, std::wstring_view code) const {
    const Instance& of = instance(package);
    if (code.size() < of.name.size() || !std::equal(of.name.begin(), of.name.end(), code.begin())) {
        return false;
    }
    code.remove_prefix(of.name.size());
    if (!qualified(of)) {
        return code.empty();
    }
    if (code.empty() || code[0] != L':') {
        return false;
    }
    code.remove_prefix(1);
    if (isAscii(of.architecture)) {
        return code.size() == of.architecture.size() &&
               std::equal(code.begin(), code.end(), of.architecture.begin());
    }
    std::wstring architecture;
    decodeUtf8(of.architecture, architecture, NulByte::Keep);
    return code == architecture;
}

bool StatusDatabase::hasStanzaField(std::string_view name) const {
    const Name resolved = nameOf(name);
    if (resolved.number < NamedFields) {
        return m_NameSeen[resolved.number];
    }
    return resolved.number == OtherName && m_OtherNames.count(resolved.text) > 0;
}

StatusDatabase::Name StatusDatabase::nameOf(std::string_view name) const {
    Name resolved{std::string(name), AbsentName};
    lowerInPlace(&resolved.text[0], resolved.text.size());
    // Line names are cut at a NUL: none has one.
    if (name.find('\0') != std::string_view::npos) {
        return resolved;
    }
    for (std::size_t number = 0; number < m_NameTexts.size(); ++number) {
        if (m_NameTexts[number] == resolved.text) {
            resolved.number = static_cast<std::uint8_t>(number);
            return resolved;
        }
    }
    if (m_NameTexts.size() == NamedFields) {
        resolved.number = OtherName;
    }
    return resolved;
}

StatusDatabase::Field StatusDatabase::resolve(std::string_view name) const {
    Field field;
    field.name = nameOf(name);
    const Rule* rule = findRule(name);
    if (rule != nullptr && rule->render == nullptr) {
        field.isCode = true;
        field.known = true;
        return field;
    }
    // dpkg-query knows no other virtual field: a name with a colon is no stanza field.
    field.render = rule != nullptr                            ? rule->render
                   : name.find(':') == std::string_view::npos ? &StatusDatabase::renderPlain
                                                              : nullptr;
    field.known = (rule != nullptr && rule->alwaysKnown) || hasStanzaField(name);
    if (!field.known) {
        field.render = nullptr;
    }
    return field;
}

bool StatusDatabase::stanzaText(const Instance& stanza, char*& o_Text) {
    File& from = m_Files[stanza.file];
    if (!from.open) {
        o_Text = from.text.data() + stanza.offset;
        return true;
    }
    if (stanza.offset < from.windowStart ||
        stanza.offset + stanza.size > from.windowStart + from.text.size()) {
        if (!m_ChangeError.empty()) {
            return false;
        }
        // Rows mostly come in the order of the file: a window ahead serves the next ones. A
        // row before the window reads its stanza alone, so that a file in another order costs
        // one read per row, not one window.
        const auto left = static_cast<std::uint64_t>(from.open->identity().size) - stanza.offset;
        const std::size_t ahead =
            stanza.offset < from.windowStart ? 0 : std::min<std::uint64_t>(WindowBytes, left);
        const std::size_t wanted = std::max<std::size_t>(stanza.size, ahead);
        from.text.clear();
        from.text.reserve(wanted);
        const long got = from.open->readAt(stanza.offset, from.text.data(), wanted);
        if (got != static_cast<long>(wanted) || !from.open->unchanged()) {
            m_ChangeError = got < 0 ? "cannot read " + from.name + " again: " + std::strerror(errno)
                                    : from.name + " changed after it was read";
            m_ChangeError += "; the values still to come from it are left out";
            from.text.clear();
            return false;
        }
        from.text.resize(wanted);
        from.windowStart = stanza.offset;
    }
    o_Text = from.text.data() + (stanza.offset - from.windowStart);
    return true;
}

bool StatusDatabase::fieldText(std::size_t package, const Name& name, std::string_view& o_Text) {
    if (name.number == AbsentName) {
        return false;
    }
    const Instance& of = instance(package);
    char* text = nullptr;
    if (!stanzaText(of, text)) {
        return false;
    }
    // The name is lower case, as in the instance.
    if (name.number == PackageName && !of.name.empty()) {
        lowerInPlace(text + of.nameOffset, of.name.size());
    }
    const std::string_view stanza(text, of.size);
    const std::uint32_t* const starts = m_LineStarts.data() + of.firstLine;
    const std::uint8_t* const numbers = m_LineNames.data() + of.firstLine;
    for (std::uint32_t line = 0; line < of.lineCount; ++line) {
        if (numbers[line] != name.number) {
            continue;
        }
        const std::size_t end = line + 1 < of.lineCount ? starts[line + 1] : stanza.size();
        std::string_view lines = stanza.substr(starts[line], end - starts[line]);
        if (!lines.empty() && lines.back() == '\n') {
            lines.remove_suffix(1);
        }
        lines = withoutCarriageReturn(lines);
        // A numbered name is the line's: the colon follows it, or a NUL and more first.
        if (name.number != OtherName) {
            const std::size_t length = name.text.size();
            o_Text = lines.substr((lines[length] == ':' ? length : lines.find(':', length)) + 1);
            return true;
        }
        if (fieldValue(lines, name.text, o_Text)) {
            return true;
        }
    }
    return false;
}

bool StatusDatabase::getField(std::size_t package, const Field& field, std::wstring& o_Value) {
    o_Value.clear();
    if (package >= m_Order.size()) {
        return false;
    }
    if (field.isCode) {
        appendCode(package, o_Value);
        return true;
    }
    if (field.render == nullptr) {
        return false;
    }
    m_Bytes.clear();
    if (!(this->*field.render)(package, field.name, m_Bytes)) {
        return false;
    }
    widen(m_Bytes, o_Value);
    return true;
}

// The package's file in info/: <name>.<suffix>, with ":<arch>" for "Multi-Arch: same"
// packages in the layout that names them so.
std::string StatusDatabase::infoFile(std::size_t package, const char* suffix) {
    const Instance& of = instance(package);
    std::string path = "/info/";
    path += of.name;
    if (m_MultiArchInfoLayout && of.same && !of.architecture.empty()) {
        path += ':';
        path += of.architecture;
    }
    path += '.';
    path += suffix;
    return path;
}

}  // namespace Dpkg
