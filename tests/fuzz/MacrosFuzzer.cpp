// The value macro language. The input is UTF-8 text: the first line is an info name, the
// second the product code, every further line "field=value" one field the fake info expression
// knows (any other field fails to evaluate). The info name is computed as a column value, as
// a row with the fixed macros beside it, and its text as a macro list and an MD5 input.
#include "FuzzCheck.h"

#include "Processor/Processor.h"

#include <qor/PluginSDK.h>
#include <qor/String.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace {

// Left in the result of a failed evaluation: a value must never show it. Its first character
// is a noncharacter, so it is only checked when no text of the input holds that character.
const wchar_t UnreadResult[] = L"\uFDD0unread";

class FakeInfoExpression : public PluginSDK::ScalarExpression {
public:
    FakeInfoExpression(const std::wstring& code, const std::map<std::wstring, std::wstring>& fields)
        : ScalarExpression(L"fuzz.info"), m_Code(code), m_Fields(fields) {}

    long evaluate(PluginSDK::String& result) override {
        const std::wstring* code = getProperty(L"code");
        const std::wstring* field = getProperty(L"field");
        FUZZ_CHECK(code != nullptr && field != nullptr, "evaluated before code and field were set");
        FUZZ_CHECK(*code == m_Code, "evaluated for another code");
        const auto found = m_Fields.find(*field);
        if (found == m_Fields.end()) {
            result = UnreadResult;
            return 1;
        }
        result.assign(found->second.data(), found->second.size());
        return 0;
    }

private:
    const std::wstring& m_Code;
    const std::map<std::wstring, std::wstring>& m_Fields;
};

std::wstring wide(std::string_view bytes) {
    return String::fromUtf8(bytes.data(), bytes.size()).wstr();
}

// Splits off the next line (without its line feed); empty once the text is used up.
std::string_view nextLine(std::string_view& text) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return line;
}

bool startsWith(const std::wstring& text, std::wstring_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::wstring& text, std::wstring_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isSignature(const String& value) {
    if (value.length() != 32) {
        return false;
    }
    for (wchar_t c : value.wstr()) {
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) {
            return false;
        }
    }
    return true;
}

bool isListForm(const std::wstring& name) {
    return endsWith(name, L")##") &&
           (startsWith(name, L"##value(") || startsWith(name, L"##concat(") ||
            startsWith(name, L"##md5("));
}

void checkCustomValue(const std::wstring& infoName, unsigned int position, const String& provider,
                      const String& value) {
    if (infoName == L"##position(row)##") {
        FUZZ_CHECK(value == String::valueOf(static_cast<unsigned long>(position)),
                   "the position macro gives the row's position");
    } else if (infoName == L"##provider(name)##") {
        FUZZ_CHECK(value == provider, "the provider macro gives the provider's name");
    } else if (isListForm(infoName) && startsWith(infoName, L"##md5(")) {
        FUZZ_CHECK(isSignature(value), "a signature is 32 lowercase hexadecimal digits");
    } else if (!isListForm(infoName)) {
        FUZZ_CHECK(value.isEmpty(), "an unknown or malformed macro gives the empty string");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const String infoName(wide(nextLine(input)));
    const String code(wide(nextLine(input)));
    std::map<std::wstring, std::wstring> fields;
    bool unreadMarkerInInput = infoName.wstr().find(UnreadResult[0]) != std::wstring::npos ||
                               code.wstr().find(UnreadResult[0]) != std::wstring::npos;
    while (!input.empty()) {
        const std::string_view line = nextLine(input);
        const std::size_t equals = line.find('=');
        if (equals != std::string_view::npos) {
            std::wstring& value = fields[wide(line.substr(0, equals))];
            value = wide(line.substr(equals + 1));
            unreadMarkerInInput |= value.find(UnreadResult[0]) != std::wstring::npos;
        }
    }
    const String provider(L"fuzz-provider");
    // Varies with the input, up to the largest position a table can have.
    const unsigned int position = 0xFFFFFFFFu - static_cast<unsigned int>(size);
    FakeInfoExpression expression(code.wstr(), fields);

    String value;
    FUZZ_CHECK(Processor::Processor::getCustomColumnValue(provider, position, &expression, code,
                                                          infoName, value) == 0,
               "a macro never fails");
    if (startsWith(infoName.wstr(), L"##")) {
        checkCustomValue(infoName.wstr(), position, provider, value);
    }
    if (!unreadMarkerInInput) {
        FUZZ_CHECK(value.wstr().find(UnreadResult[0]) == std::wstring::npos,
                   "the result of a failed evaluation was used");
    }

    const Processor::StringVector infoNames = {infoName, L"##position(row)##",
                                               L"##provider(name)##", code, L""};
    Processor::StringVector row;
    FUZZ_CHECK(Processor::Processor::getRowValues(provider, position, &expression, code, infoNames,
                                                  row) == 0,
               "a row never fails");
    FUZZ_CHECK(row.size() == infoNames.size(), "one value per info name");
    if (startsWith(infoName.wstr(), L"##")) {
        FUZZ_CHECK(row[0] == value, "a row computes a macro as the column value does");
    } else {
        String field;
        // A failed evaluation leaves the field empty, as the row does.
        static_cast<void>(Processor::Processor::getColumnValue(&expression, code, infoName, field));
        FUZZ_CHECK(row[0] == field, "a row computes a field as the column value does");
    }
    for (const String& rowValue : row) {
        FUZZ_CHECK(
            unreadMarkerInInput || rowValue.wstr().find(UnreadResult[0]) == std::wstring::npos,
            "the result of a failed evaluation was used in a row");
    }
    checkCustomValue(L"##position(row)##", position, provider, row[1]);
    checkCustomValue(L"##provider(name)##", position, provider, row[2]);

    String list;
    Processor::Processor::getMultiValues(&expression, code, infoName, list);
    String signature;
    Processor::Processor::getMd5Signature(infoName, signature);
    FUZZ_CHECK(isSignature(signature), "a signature is 32 lowercase hexadecimal digits");
    return 0;
}
