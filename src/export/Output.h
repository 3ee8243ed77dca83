// Where an export goes: standard output or a file, never partly. A file is written through
// the base library's AtomicFile (a temporary file beside the name that replaces it on commit);
// standard output is spooled into an unlinked temporary file and copied out on commit, so that
// an export that fails half-way writes nothing at all.
#pragma once

#include <qor/AtomicFile.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace Export {

class Output {
public:
    Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    // Without a commit, nothing reaches the destination.
    ~Output();

    // path empty: standard output. False with error set when it cannot be created.
    bool open(const std::string& path, std::string& error);
    void write(std::string_view bytes);
    // Delivers everything; false with error set when any part of it could not be written.
    bool commit(std::string& error);

private:
    std::string m_Path;
    std::unique_ptr<AtomicFile> m_File;
    std::FILE* m_Spool = nullptr;
};

// An unlinked temporary file in TMPDIR (else /tmp); null with errno set when none can be made.
std::FILE* openSpool();

// A rapidjson writer over a buffer that drains into an Output now and then.
class JsonStream {
public:
    explicit JsonStream(Output& output) : m_Output(output), m_Writer(m_Buffer) {}

    rapidjson::Writer<rapidjson::StringBuffer>& json() { return m_Writer; }
    void key(std::string_view name) {
        m_Writer.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
    }
    void string(std::string_view value) {
        m_Writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    }
    void member(std::string_view name, std::string_view value) {
        key(name);
        string(value);
    }
    // Starts the next of several documents (JSON Lines).
    void newDocument() { m_Writer.Reset(m_Buffer); }
    void raw(char c) { m_Buffer.Put(c); }
    // Text that is JSON already, written as it is.
    void raw(std::string_view text) {
        std::memcpy(m_Buffer.Push(text.size()), text.data(), text.size());
        drain();
    }
    // Hands the buffered text on once it has grown; force hands on all of it.
    void drain(bool force = false);

private:
    Output& m_Output;
    rapidjson::StringBuffer m_Buffer;
    rapidjson::Writer<rapidjson::StringBuffer> m_Writer;
};

}  // namespace Export
