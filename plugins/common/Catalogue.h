// The shape of a plug-in whose products are a list of installed packages read from files
// under a root, so that a mounted image can be scanned as well as this machine:
//
//   plug-in property "root"   put in front of every path read (default "/")
//   "<name>.packages"         list expression: every package's code, in the catalogue's order
//   "<name>.field"            info expression; properties "code" and "field": the value of
//                             that field of that package
//
// A plug-in derives from CataloguePlugin and implements load(), which reads its source once and
// returns a Catalogue. The catalogue is loaded at the first evaluation and serves every
// expression after. A source that is not there is no error of the run: load() returns an empty
// catalogue and says why in one information record. Failures of the source (unreadable, damaged
// beyond use) are load()'s to trace; it then returns null and the list expression fails.
#pragma once

#include <qor/PluginSDK.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Catalogue {

class Catalogue {
public:
    virtual ~Catalogue();
    virtual std::size_t size() const = 0;
    // Unique per package.
    virtual const std::wstring& code(std::size_t package) const = 0;
    // Appends the value of the field (a UTF-8 name) to o_Value; false when the package has no
    // such field.
    virtual bool field(std::size_t package, std::string_view name, std::wstring& o_Value) const = 0;
};

class CataloguePlugin : public PluginSDK::PluginBase {
public:
    // name: the plug-in's name, also the first part of its two expression names.
    explicit CataloguePlugin(const std::wstring& name);

    // The loaded catalogue; null when loading failed or was interrupted (tried again next time).
    const Catalogue* catalogue();
    // The package with this code, or npos.
    std::size_t find(const std::wstring& code);

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

protected:
    // Reads the source; see the file comment.
    virtual std::unique_ptr<Catalogue> load() = 0;
    // A plug-in property as UTF-8, or defaultValue when it is not set or empty.
    std::string utf8Property(const std::wstring& name, std::string_view defaultValue) const;
    // The root property as UTF-8 ("/" by default).
    std::string root() const;
    // load() may poll this to give up early.
    using PluginBase::isInterrupted;

    PluginSDK::Expression* createExpression(const std::wstring& name) override;

private:
    std::wstring m_ListExpression;
    std::wstring m_InfoExpression;
    std::unique_ptr<Catalogue> m_Catalogue;
    std::unordered_map<std::wstring, std::size_t> m_Codes;
};

}  // namespace Catalogue
