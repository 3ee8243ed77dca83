// The plug-in SDK: the classes a plug-in derives from and that ravlon calls.
//
// A plug-in is a shared library ending with PLUGIN_EXTENSION in <appdir>/plugins that exports
//     extern "C" PluginSDK::Plugin* createPlugin();
//     extern "C" void destroyPlugin(PluginSDK::Plugin*);
// (PLUGIN_DEFINE_ENTRY_POINTS below writes both; PLUGIN_ENTRY_POINTS only declares them). ravlon
// calls, per plug-in: getName, setProperty (once per configured property), setInterruptSignaler,
// initialize, listExpressions, any number of getExpression / disposeExpression, cleanup,
// destroyPlugin. An expression sees setProperty for each property, then evaluate.
//
// Exceptions must not leave a plug-in: ravlon treats one that does as a failure of the call.
// Calls return 0 for success and a negative number for a failure, which ravlon passes on
// without reading it; the shipped plug-ins share one set of such numbers, one per meaning
// (PluginFailure.h of their common code).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#define QOR_SDK_EXPORT __attribute__((visibility("default")))

#define PLUGIN_EXTENSION L".so"

namespace PluginSDK {

// Wide text handed between ravlon and plug-ins.
class QOR_SDK_EXPORT String {
public:
    String();
    String(const wchar_t* text);  // NOLINT(google-explicit-constructor)
    String(const wchar_t* text, std::size_t length);
    ~String();
    String(const String&) = default;
    String(String&&) noexcept = default;
    String& operator=(const String&) = default;
    String& operator=(String&&) noexcept = default;

    operator const wchar_t*() const { return m_Text.c_str(); }  // NOLINT
    const wchar_t* c_str() const { return m_Text.c_str(); }
    std::size_t length() const { return m_Text.size(); }
    // The text itself, for plug-ins that build values in place.
    std::wstring& text() { return m_Text; }
    const std::wstring& text() const { return m_Text; }
    void assign(const wchar_t* text, std::size_t length) { m_Text.assign(text, length); }
    void clear() { m_Text.clear(); }

private:
    std::wstring m_Text;
};

class QOR_SDK_EXPORT StringVector {
public:
    StringVector();
    ~StringVector();
    int size() const { return static_cast<int>(m_Items.size()); }
    const String& operator[](int index) const { return m_Items[static_cast<std::size_t>(index)]; }
    String& operator[](int index) { return m_Items[static_cast<std::size_t>(index)]; }
    void add(const wchar_t* text) { m_Items.emplace_back(text); }
    void add(const wchar_t* text, std::size_t length) { m_Items.emplace_back(text, length); }
    void add(String text) { m_Items.push_back(std::move(text)); }
    void reserve(std::size_t count) { m_Items.reserve(count); }
    void clear() { m_Items.clear(); }

private:
    std::vector<String> m_Items;
};

// An expression: configured through properties, then evaluated.
class QOR_SDK_EXPORT Expression {
public:
    enum Type { Scalar = 0, Vector = 1 };

    explicit Expression(const wchar_t* name);
    virtual ~Expression();
    Expression(const Expression&) = delete;
    Expression& operator=(const Expression&) = delete;

    // The expression's name, as listed by its plug-in.
    virtual const wchar_t* getName() const;
    // Vector (1) for a VectorExpression, Scalar (0) for a ScalarExpression.
    virtual int getType() const = 0;
    // Called after each setProperty, so that an expression can react to a property at once
    // (parse it, look it up) instead of at every evaluate. The default does nothing.
    virtual void onPropertySet(const std::wstring& name, const std::wstring& value);
    // The value last set for name, or null when it was never set.
    virtual const std::wstring* getProperty(const std::wstring& name) const;

    // Stores name = value (replacing an earlier value), then calls onPropertySet.
    void setProperty(const wchar_t* name, const wchar_t* value);
    // The same for texts whose length the caller knows, so that nothing is measured again.
    void setProperty(std::wstring_view name, std::wstring_view value);
    // getProperty's value, or defaultValue when it was never set. The reference is valid
    // while the property keeps its value and defaultValue lives.
    const std::wstring& getPropertyOr(const std::wstring& name,
                                      const std::wstring& defaultValue) const;
    // The same as a copy, for a default given as a literal (a reference to the temporary
    // text made from it would dangle).
    std::wstring getPropertyOr(const std::wstring& name, const wchar_t* defaultValue) const;

private:
    std::wstring m_Name;
    // Expressions carry a handful of properties: a small vector beats a map.
    std::vector<std::pair<std::wstring, std::wstring>> m_Properties;
};

// Lists product codes.
class QOR_SDK_EXPORT VectorExpression : public Expression {
public:
    explicit VectorExpression(const wchar_t* name) : Expression(name) {}
    ~VectorExpression() override;
    int getType() const override;
    // Fills result; 0 for success. The caller reads result only after a success.
    virtual long evaluate(StringVector& result) = 0;
};

// Yields one value.
class QOR_SDK_EXPORT ScalarExpression : public Expression {
public:
    explicit ScalarExpression(const wchar_t* name) : Expression(name) {}
    ~ScalarExpression() override;
    int getType() const override;
    // Sets result; 0 for success. The caller reads result only after a success.
    virtual long evaluate(String& result) = 0;
};

// One field of a plug-in's info expression, declared once by the plug-in: from these come the
// check of a configuration's fields at load and the field lists of the documentation. Texts are
// UTF-8; in meaning and source, `name` marks a name as it is written.
struct FieldDeclaration {
    const char* name;     // as the expression's property "field" gives it
    const char* meaning;  // what the value is
    const char* source;   // where the value comes from
    bool isVirtual;       // made by the plug-in rather than read as one value of the source
};

// The fields of one info expression. A plug-in declares them by exporting
//     extern "C" const PluginSDK::FieldTable* describeFields();
// (PLUGIN_DEFINE_FIELDS below writes it); ravlon looks for it after createPlugin and lives
// without it. The table stays valid while the library is loaded.
struct FieldTable {
    const char* expression;  // the info expression's name
    const FieldDeclaration* fields;
    std::size_t count;
    // Null when the declared fields are all there are; else what other names are fields too
    // (such as any field of the source's records), so that no name is unknown.
    const char* otherFields;
};

typedef bool (*InterruptSignaler)();

class QOR_SDK_EXPORT Plugin {
public:
    Plugin();
    virtual ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    virtual void setProperty(const wchar_t* name, const wchar_t* value) = 0;
    virtual void setInterruptSignaler(InterruptSignaler signaler) = 0;
    // The plug-in's own name; valid from creation on.
    virtual const wchar_t* getName() const = 0;
    // After the properties and before listExpressions. 0 when ready; any other result is a
    // warning record naming the plug-in and the result, and the plug-in stays in use: its
    // expressions report their own failures when they are evaluated. A plug-in that cannot
    // work at all lists no expressions, or throws (then it is unloaded).
    virtual long initialize() = 0;
    // Names of the plug-in's expressions, owned by the plug-in.
    virtual const StringVector& listExpressions() const = 0;
    // 0 with a new expression in o_Expression, or a failure code.
    virtual long getExpression(const wchar_t* name, Expression*& o_Expression) = 0;
    // Releases an expression made by getExpression.
    virtual long disposeExpression(Expression* expression) = 0;
    virtual long cleanup() = 0;
};

// A base class that keeps what most plug-ins need: the name, the properties, the interrupt
// query and the expression-name list. A plug-in registers its expressions with
// addExpression and implements createExpression.
class QOR_SDK_EXPORT PluginBase : public Plugin {
public:
    explicit PluginBase(const wchar_t* name);
    ~PluginBase() override;

    void setProperty(const wchar_t* name, const wchar_t* value) override;
    void setInterruptSignaler(InterruptSignaler signaler) override;
    const wchar_t* getName() const override;
    long initialize() override;
    const StringVector& listExpressions() const override;
    // Calls createExpression for a listed name; -1 for a name that is not listed, -2 when
    // createExpression gives null or throws.
    long getExpression(const wchar_t* name, Expression*& o_Expression) override;
    // Deletes the expression.
    long disposeExpression(Expression* expression) override;
    long cleanup() override;

protected:
    void addExpression(const wchar_t* name);
    // The configured value of a plug-in property, or defaultValue. The reference is valid
    // while the property keeps its value and defaultValue lives.
    const std::wstring& getProperty(const std::wstring& name,
                                    const std::wstring& defaultValue) const;
    // The same as a copy, for a default given as a literal.
    std::wstring getProperty(const std::wstring& name, const wchar_t* defaultValue) const;
    // True once the run is interrupted (false without a signaler).
    bool isInterrupted() const;
    // Makes the named expression (one of the listed names); null on failure.
    virtual Expression* createExpression(const std::wstring& name) = 0;

private:
    std::wstring m_Name;
    StringVector m_ExpressionNames;
    // A plug-in entry may carry any number of attributes: hashed, so that setting n costs O(n).
    std::unordered_map<std::wstring, std::wstring> m_Properties;
    InterruptSignaler m_Signaler = nullptr;
};

}  // namespace PluginSDK

// Declares the two entry points with C linkage and default visibility.
#define PLUGIN_ENTRY_POINTS                                      \
    extern "C" QOR_SDK_EXPORT PluginSDK::Plugin* createPlugin(); \
    extern "C" QOR_SDK_EXPORT void destroyPlugin(PluginSDK::Plugin* plugin);

// Declares and defines the two entry points for a plug-in class with a default constructor:
// createPlugin gives null when the constructor throws, destroyPlugin deletes the plug-in.
#define PLUGIN_DEFINE_ENTRY_POINTS(PluginClass)     \
    PLUGIN_ENTRY_POINTS                             \
    PluginSDK::Plugin* createPlugin() {             \
        try {                                       \
            return new PluginClass();               \
        } catch (...) {                             \
            return nullptr;                         \
        }                                           \
    }                                               \
    void destroyPlugin(PluginSDK::Plugin* plugin) { \
        delete plugin;                              \
    }

// Defines describeFields: the table() of the object that declarations makes, made once (null
// when making it throws).
#define PLUGIN_DEFINE_FIELDS(declarations)                                   \
    extern "C" QOR_SDK_EXPORT const PluginSDK::FieldTable* describeFields(); \
    const PluginSDK::FieldTable* describeFields() {                          \
        try {                                                                \
            static const auto fields = (declarations);                       \
            return &fields.table();                                          \
        } catch (...) {                                                      \
            return nullptr;                                                  \
        }                                                                    \
    }

typedef PluginSDK::Plugin* (*CreatePluginFunction)();
typedef void (*DestroyPluginFunction)(PluginSDK::Plugin*);
typedef const PluginSDK::FieldTable* (*DescribeFieldsFunction)();
