// Helpers for the output writer tests: tables built from literals, a scratch directory, whole
// file reads and a format writer attached to a Writer the way initialize attaches it.
#pragma once

#include "Common/Table.h"
#include "OutputWriter/OutputWriter.h"

#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"

namespace reporttest {

struct ColumnShape {
    const wchar_t* name;
    const wchar_t* id;
    const wchar_t* type;
    const wchar_t* value;
    bool isKey;
};

// Owns its tables; group() is the view the output writer takes.
class Group {
public:
    Data::Table& add(const wchar_t* name, const std::vector<ColumnShape>& columns,
                     const std::vector<std::vector<std::wstring>>& rows);
    Data::Table::TableGroup& group() { return m_Group; }

private:
    std::vector<std::unique_ptr<Data::Table>> m_Tables;
    Data::Table::TableGroup m_Group;
};

class ScratchDirectory : public testsupport::TempDir {
public:
    ScratchDirectory() : TempDir("ravlon-output") {}
    // Names of the entries, sorted, without "." and "..".
    std::vector<std::string> entries() const;
};

using testsupport::readFile;
using testsupport::writeFile;
std::string golden(const std::string& name);

template <class Format>
class Attached : public Format {
public:
    explicit Attached(OutputWriter::Writer* writer) { this->m_Writer = writer; }
};

// Writes the group as one document of Format into a scratch file and returns its bytes.
template <class Format>
std::string render(Data::Table::TableGroup& group, OutputWriter::Writer::Encoding encoding,
                   long* result = nullptr) {
    ScratchDirectory directory;
    const std::string path = directory.file("report");
    auto* writer = new OutputWriter::Writer(String(path.c_str()));
    writer->setEncoding(encoding);
    if (writer->open() != 0) {
        delete writer;
        return "<open failed>";
    }
    Attached<Format> format(writer);
    const long r = format.writeTableGroup(group);
    if (result != nullptr) {
        *result = r;
    }
    return readFile(path);
}

// True when xmllint is installed and accepts the document; true as well without xmllint.
bool wellFormed(const std::string& document);

}  // namespace reporttest
