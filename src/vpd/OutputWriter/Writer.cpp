#include "OutputWriter/Writer.h"

#include <qor/ErrorManager.h>
#include <qor/Utf8.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <string>
#include <string_view>

namespace OutputWriter {

namespace {

const std::size_t BufferSize = 64 * 1024;

}  // namespace

Writer::Writer(const String& fileName) : m_FileName(fileName), m_Encoding(ANSI), m_Used(0) {}

Writer::~Writer() {
    close();
}

String Writer::getOutputName() const {
    return m_FileName.isEmpty() ? String(L"standard output") : m_FileName;
}

long Writer::open() {
    m_Buffer.resize(BufferSize);
    m_Used = 0;
    if (!m_File.open(m_FileName.isEmpty() ? std::string() : m_FileName.toPath())) {
        QOR_SET_ERROR(OpenFailed, "Writer::open()");
        return OpenFailed;
    }
    return 0;
}

Writer& Writer::operator<<(const wchar_t* text) {
    if (!m_File.isOpen() || text == nullptr || !m_File.failure().empty()) {
        return *this;
    }
    if (m_Encoding == UTF8) {
        appendUTF8(text, std::wcslen(text));
    } else {
        appendAnsi(text);
    }
    return *this;
}

Writer& Writer::operator<<(const String& text) {
    if (text.isEmpty()) {
        return *this;
    }
    if (m_Encoding == UTF8 && m_File.isOpen() && m_File.failure().empty()) {
        // The length is known: the conversion itself stops at a NUL, as for a C string.
        appendUTF8(text.wstr().data(), text.wstr().size());
        return *this;
    }
    return *this << text.c_str();
}

std::string Writer::encoded(const String& text) const {
    char* converted = nullptr;
    unsigned int size = 0;
    // The conversions fail only when their buffer cannot be had.
    if (encode(text.c_str(), converted, size) != 0) {
        throw std::bad_alloc();
    }
    const std::unique_ptr<char, void (*)(void*)> owner(converted, std::free);
    return converted != nullptr ? std::string(converted, size) : std::string();
}

// The slow path of write: past the buffer's room, or nothing to write to.
void Writer::writeAcross(const char* data, std::size_t size) {
    if (!isWritable()) {
        return;
    }
    while (size != 0) {
        reserve(1);
        const std::size_t count = std::min(size, m_Buffer.size() - m_Used);
        std::memcpy(m_Buffer.data() + m_Used, data, count);
        m_Used += count;
        data += count;
        size -= count;
    }
}

// Writes text up to its length or its first NUL, whichever comes first.
void Writer::appendUTF8(const wchar_t* text, std::size_t length) {
    const wchar_t* const end = text + length;
    while (text != end) {
        reserve(MaxUtf8BitsLength);
        // As many characters as fit even as the longest sequences: no check per character.
        char* out = m_Buffer.data() + m_Used;
        const std::size_t room = (m_Buffer.size() - m_Used) / MaxUtf8BitsLength;
        const wchar_t* const stop = text + std::min(room, static_cast<std::size_t>(end - text));
        while (text != stop) {
            // Four ASCII characters at a time, the common case.
            if (stop - text >= 4) {
                const auto a = static_cast<std::uint32_t>(text[0]);
                const auto b = static_cast<std::uint32_t>(text[1]);
                const auto c = static_cast<std::uint32_t>(text[2]);
                const auto d = static_cast<std::uint32_t>(text[3]);
                if ((a | b | c | d) < 0x80 && a != 0 && b != 0 && c != 0 && d != 0) {
                    out[0] = static_cast<char>(a);
                    out[1] = static_cast<char>(b);
                    out[2] = static_cast<char>(c);
                    out[3] = static_cast<char>(d);
                    out += 4;
                    text += 4;
                    continue;
                }
            }
            if (*text == L'\0') {
                m_Used = static_cast<std::size_t>(out - m_Buffer.data());
                return;
            }
            out += encodeUtf8Bits(static_cast<std::uint32_t>(*text), out);
            ++text;
        }
        m_Used = static_cast<std::size_t>(out - m_Buffer.data());
    }
}

// The bytes of toAnsi, without its allocation: unrepresentable characters become '?'.
void Writer::appendAnsi(const wchar_t* text) {
    std::mbstate_t state{};
    for (; *text != L'\0'; ++text) {
        reserve(MB_LEN_MAX);
        char* out = m_Buffer.data() + m_Used;
        if (*text > 0 && *text < 0x80 && std::mbsinit(&state)) {
            *out = static_cast<char>(*text);
            ++m_Used;
            continue;
        }
        const std::size_t length = std::wcrtomb(out, *text, &state);
        if (length == static_cast<std::size_t>(-1)) {
            *out = '?';
            ++m_Used;
            state = std::mbstate_t{};
        } else {
            m_Used += length;
        }
    }
    if (!std::mbsinit(&state)) {
        // Back to the initial shift state; the NUL that comes with it is not written.
        reserve(MB_LEN_MAX);
        const std::size_t length = std::wcrtomb(m_Buffer.data() + m_Used, L'\0', &state);
        if (length != static_cast<std::size_t>(-1) && length > 1) {
            m_Used += length - 1;
        }
    }
}

void Writer::reserve(std::size_t size) {
    if (m_Buffer.size() - m_Used < size) {
        flushBuffer();
    }
}

void Writer::flushBuffer() {
    m_File.write(m_Buffer.data(), m_Used);
    m_Used = 0;
}

long Writer::commit() {
    flushBuffer();
    if (!m_File.commit()) {
        QOR_SET_ERROR(WriteFailed, "Writer::commit()");
        return WriteFailed;
    }
    return 0;
}

long Writer::close() {
    // What a temporary file would still take is dropped with it.
    if (!m_File.isReplacing()) {
        flushBuffer();
    }
    m_Used = 0;
    m_File.close();
    return 0;
}

long Writer::encode(const wchar_t* i_InBuffer, char*& outBuffer, unsigned int& size) const {
    assert(i_InBuffer != 0);
    return m_Encoding == UTF8 ? toUTF8(i_InBuffer, outBuffer, size)
                              : toAnsi(i_InBuffer, outBuffer, size);
}

long Writer::toAnsi(const wchar_t* i_InBuffer, char*& outBuffer, unsigned int& size) {
    outBuffer = nullptr;
    size = 0;
    char* converted = i_wcstombs(i_InBuffer);
    if (converted == nullptr) {
        return -1;
    }
    size = static_cast<unsigned int>(std::strlen(converted));
    if (size == 0) {
        std::free(converted);
    } else {
        outBuffer = converted;
    }
    return 0;
}

// Sized for the sequences that the text needs, so that no value can overrun the buffer.
long Writer::toUTF8(const wchar_t* i_InBuffer, char*& outBuffer, unsigned int& size) {
    outBuffer = nullptr;
    size = 0;
    std::size_t length = 0;
    for (const wchar_t* c = i_InBuffer; *c != L'\0'; ++c) {
        length += utf8BitsLength(static_cast<std::uint32_t>(*c));
    }
    if (length == 0) {
        return 0;
    }
    char* buffer = static_cast<char*>(std::malloc(length + 1));
    if (buffer == nullptr) {
        return -1;
    }
    char* out = buffer;
    for (const wchar_t* c = i_InBuffer; *c != L'\0'; ++c) {
        out += encodeUtf8Bits(static_cast<std::uint32_t>(*c), out);
    }
    *out = '\0';
    outBuffer = buffer;
    size = static_cast<unsigned int>(length);
    return 0;
}

}  // namespace OutputWriter
