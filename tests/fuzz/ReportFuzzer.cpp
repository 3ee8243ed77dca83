// Any bytes read as a ravlon report: the reader accepts or refuses without a crash, and every
// row it hands on has distinct column names and valid UTF-8 throughout; written as a JSON
// object and parsed back, each row gives its values exactly.
#include "FuzzCheck.h"

#include "Report.h"

#include <rapidjson/document.h>
#include <rapidjson/encodings.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Decode moves the stream past one code point per call and fails on a malformed sequence. The loop
// ends by position, not at a NUL, so text after an embedded NUL is checked too.
bool isUtf8(const std::string& text) {
    rapidjson::MemoryStream stream(text.data(), text.size());
    while (stream.Tell() < text.size()) {
        unsigned codepoint;
        if (!rapidjson::UTF8<>::Decode(stream, &codepoint)) {
            return false;
        }
    }
    return true;
}

// Runs its checks inside the reader's call, so the rows handed on before a later refusal are
// checked as well.
class Checker : public Export::RowSink {
public:
    bool row(const Export::Row& row, std::string&) override {
        FUZZ_CHECK(isUtf8(row.table()) && isUtf8(row.version()), "table name or version");
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        writer.StartObject();
        for (std::size_t i = 0; i < row.size(); ++i) {
            const Export::Column& column = row[i];
            FUZZ_CHECK(isUtf8(column.name) && isUtf8(column.value), "column name or value");
            // Compares with the columns before this one; a repeated name would give the JSON
            // object two members of that name, and FindMember would return the first for both.
            for (std::size_t j = 0; j < i; ++j) {
                FUZZ_CHECK(row[j].name != column.name, "a column twice in a row");
            }
            // Names and values go in with their lengths, so a NUL inside one does not cut it
            // short.
            writer.Key(column.name.data(), static_cast<rapidjson::SizeType>(column.name.size()));
            writer.String(column.value.data(),
                          static_cast<rapidjson::SizeType>(column.value.size()));
        }
        writer.EndObject();
        rapidjson::Document document;
        document.Parse(buffer.GetString(), buffer.GetSize());
        FUZZ_CHECK(!document.HasParseError() && document.IsObject(), "the row's JSON");
        // The parser keeps repeated members, so the count shows a lost column as well as an added
        // one.
        FUZZ_CHECK(document.MemberCount() == row.size(), "the row's JSON members");
        for (const Export::Column& column : row) {
            const auto member = document.FindMember(column.name.c_str());
            FUZZ_CHECK(member != document.MemberEnd(), "a column missing from the JSON");
            FUZZ_CHECK(std::string(member->value.GetString(), member->value.GetStringLength()) ==
                           column.value,
                       "a value changed by the JSON");
        }
        // The sink accepts each row that passes and leaves the error string alone, so a refusal
        // seen by the caller comes from the reader.
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Checker checker;
    std::string error;
    // Being refused is a valid outcome for arbitrary bytes, provided that the reader says why.
    if (!Export::readReport(reinterpret_cast<const char*>(data), size, "fuzz.xml", checker,
                            error)) {
        FUZZ_CHECK(!error.empty(), "a refusal without a reason");
    }
    return 0;
}
