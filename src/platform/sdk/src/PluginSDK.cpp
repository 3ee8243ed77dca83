/*
 * Implements the shared base classes of plug-ins and their expressions: text and list holders,
 * property storage and the default life cycle. An expression keeps its properties in a small
 * vector and is told of each setting through onPropertySet; a plug-in keeps its own in a hash map.
 * PluginBase hands out expressions only under names registered with addExpression, making them
 * through the derived class's createExpression and deleting them in disposeExpression. Several
 * PluginBase methods catch exceptions and turn them into a result code or a default.
 */
#include <qor/PluginSDK.h>

#include <algorithm>
#include <cwchar>
#include <string_view>

namespace PluginSDK {

String::String() = default;

String::String(const wchar_t* text) : String(text, text != nullptr ? std::wcslen(text) : 0) {}

// A null text gives an empty string whatever length says; otherwise exactly length characters are
// taken, NULs included.
String::String(const wchar_t* text, std::size_t length) {
    if (text != nullptr) {
        m_Text.assign(text, length);
    }
}

String::~String() = default;

StringVector::StringVector() = default;

StringVector::~StringVector() = default;

Expression::Expression(const wchar_t* name) : m_Name(name != nullptr ? name : L"") {}

// Being the first virtual function defined outside the class, the destructor anchors the vtable
// and type information in this library. The same holds for the other polymorphic classes below.
Expression::~Expression() = default;

const wchar_t* Expression::getName() const {
    return m_Name.c_str();
}

void Expression::onPropertySet(const std::wstring&, const std::wstring&) {}

// Null means never set; a property set to empty text gives a pointer to an empty string.
const std::wstring* Expression::getProperty(const std::wstring& name) const {
    for (const auto& property : m_Properties) {
        if (property.first == name) {
            return &property.second;
        }
    }
    return nullptr;
}

// Called per code and column: an existing property takes the value into its own buffer, so
// that setting it again allocates nothing.
void Expression::setProperty(const wchar_t* name, const wchar_t* value) {
    setProperty(std::wstring_view(name != nullptr ? name : L""),
                std::wstring_view(value != nullptr ? value : L""));
}

void Expression::setProperty(std::wstring_view key, std::wstring_view text) {
    auto found = std::find_if(m_Properties.begin(), m_Properties.end(),
                              [key](const auto& property) { return property.first == key; });
    if (found != m_Properties.end()) {
        // The code is set again for every column of a row: an equal text is not copied again.
        if (found->second != text) {
            found->second.assign(text);
        }
    } else {
        // emplace may reallocate the vector, so found takes the iterator it returns and is valid
        // for the call below.
        found = m_Properties.emplace(m_Properties.end(), key, text);
    }
    // Runs even when the text was equal, so an override sees every setting. It gets the stored
    // strings, not the caller's views, and the value is already in place if it throws.
    onPropertySet(found->first, found->second);
}

const std::wstring& Expression::getPropertyOr(const std::wstring& name,
                                              const std::wstring& defaultValue) const {
    const std::wstring* value = getProperty(name);
    return value != nullptr ? *value : defaultValue;
}

// Returns by value because the default may be a literal, which has no std::wstring to refer to. A
// null default counts as empty text.
std::wstring Expression::getPropertyOr(const std::wstring& name,
                                       const wchar_t* defaultValue) const {
    const std::wstring* value = getProperty(name);
    if (value != nullptr) {
        return *value;
    }
    return defaultValue != nullptr ? defaultValue : L"";
}

VectorExpression::~VectorExpression() = default;

int VectorExpression::getType() const {
    return Vector;
}

ScalarExpression::~ScalarExpression() = default;

int ScalarExpression::getType() const {
    return Scalar;
}

Plugin::Plugin() = default;

Plugin::~Plugin() = default;

PluginBase::PluginBase(const wchar_t* name) : m_Name(name != nullptr ? name : L"") {}

PluginBase::~PluginBase() = default;

void PluginBase::setProperty(const wchar_t* name, const wchar_t* value) {
    try {
        // Null name or value is stored as empty text, and a later value replaces an earlier one.
        m_Properties.insert_or_assign(name != nullptr ? name : L"", value != nullptr ? value : L"");
    } catch (...) {
        // Out of memory: the property is lost, the plug-in goes on with its default.
    }
}

void PluginBase::setInterruptSignaler(InterruptSignaler signaler) {
    m_Signaler = signaler;
}

const wchar_t* PluginBase::getName() const {
    return m_Name.c_str();
}

long PluginBase::initialize() {
    return 0;
}

const StringVector& PluginBase::listExpressions() const {
    return m_ExpressionNames;
}

// o_Expression is written only on success; after -1 or -2 it still holds what the caller had in
// it.
long PluginBase::getExpression(const wchar_t* name, Expression*& o_Expression) {
    if (name == nullptr) {
        return -1;
    }
    bool listed = false;
    for (int i = 0; i < m_ExpressionNames.size() && !listed; ++i) {
        // Compares the characters, not the pointers, so the caller may pass its own copy of the
        // name.
        listed = m_ExpressionNames[i].text() == name;
    }
    if (!listed) {
        return -1;
    }
    Expression* expression = nullptr;
    try {
        // createExpression is foreign code from a derived class: whatever it throws ends here as
        // -2 and does not cross into the caller.
        expression = createExpression(name);
    } catch (...) {
        return -2;
    }
    if (expression == nullptr) {
        return -2;
    }
    o_Expression = expression;
    return 0;
}

long PluginBase::disposeExpression(Expression* expression) {
    // The virtual destructor lets the derived object be deleted through its base, and null is
    // harmless. The expression must come from new, as createExpression is expected to make it.
    delete expression;
    return 0;
}

long PluginBase::cleanup() {
    return 0;
}

void PluginBase::addExpression(const wchar_t* name) {
    try {
        m_ExpressionNames.add(name);
    } catch (...) {
        // Out of memory: the expression is not offered.
    }
}

const std::wstring& PluginBase::getProperty(const std::wstring& name,
                                            const std::wstring& defaultValue) const {
    const auto found = m_Properties.find(name);
    return found != m_Properties.end() ? found->second : defaultValue;
}

std::wstring PluginBase::getProperty(const std::wstring& name, const wchar_t* defaultValue) const {
    static const std::wstring none;
    const std::wstring& value = getProperty(name, none);
    // The address, not the content, tells a missing property from one set to empty text: only a
    // missing one yields none itself. With a value of "" and a default of L"x", the result is
    // therefore "".
    if (&value != &none) {
        return value;
    }
    return defaultValue != nullptr ? defaultValue : L"";
}

bool PluginBase::isInterrupted() const {
    try {
        // The signaler is asked anew on each call, and one that throws counts as not interrupted.
        return m_Signaler != nullptr && m_Signaler();
    } catch (...) {
        return false;
    }
}

}  // namespace PluginSDK
