// Loads a shipped plug-in library the way ravlon does and drives its expressions.
#pragma once

#include "../../plugins/common/PluginFailure.h"

#include <qor/PluginSDK.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace PluginTest {

// ASCII text between the plug-in's wide strings and the tests' own.
inline std::wstring wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

inline std::string narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

// What Info::get gives for a failed evaluation.
inline std::wstring failed(long failure) {
    return L"[" + std::to_wstring(failure) + L"]";
}

class LoadedPlugin {
public:
    LoadedPlugin(const std::string& path,
                 const std::vector<std::pair<std::wstring, std::wstring>>& properties,
                 PluginSDK::InterruptSignaler signaler = nullptr) {
        m_Library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_Library == nullptr) {
            throw std::runtime_error(::dlerror());
        }
        auto create = reinterpret_cast<CreatePluginFunction>(::dlsym(m_Library, "createPlugin"));
        m_Destroy = reinterpret_cast<DestroyPluginFunction>(::dlsym(m_Library, "destroyPlugin"));
        if (create == nullptr || m_Destroy == nullptr || (m_Plugin = create()) == nullptr) {
            throw std::runtime_error("no plug-in in " + path);
        }
        for (const auto& [name, value] : properties) {
            m_Plugin->setProperty(name.c_str(), value.c_str());
        }
        m_Plugin->setInterruptSignaler(signaler);
        if (m_Plugin->initialize() != 0) {
            throw std::runtime_error("initialize failed");
        }
    }
    ~LoadedPlugin() {
        m_Plugin->cleanup();
        m_Destroy(m_Plugin);
        ::dlclose(m_Library);
    }
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    PluginSDK::Plugin& plugin() { return *m_Plugin; }

    // Evaluates a list expression; its result code, the codes in o_Codes.
    long list(const wchar_t* expression, const wchar_t* type, std::vector<std::wstring>& o_Codes) {
        PluginSDK::Expression* made = nullptr;
        if (m_Plugin->getExpression(expression, made) != 0) {
            throw std::runtime_error("no such expression");
        }
        auto* vector = dynamic_cast<PluginSDK::VectorExpression*>(made);
        if (type != nullptr) {
            vector->setProperty(L"type", type);
        }
        PluginSDK::StringVector codes;
        const long result = vector->evaluate(codes);
        o_Codes.clear();
        for (int i = 0; i < codes.size(); ++i) {
            o_Codes.emplace_back(codes[i].c_str());
        }
        m_Plugin->disposeExpression(made);
        return result;
    }

    // An info expression kept for many lookups, as the processor keeps it for a provider.
    class Info {
    public:
        Info(PluginSDK::Plugin& plugin, const wchar_t* expression) : m_Plugin(plugin) {
            PluginSDK::Expression* made = nullptr;
            if (plugin.getExpression(expression, made) != 0) {
                throw std::runtime_error("no such expression");
            }
            m_Expression = dynamic_cast<PluginSDK::ScalarExpression*>(made);
        }
        ~Info() { m_Plugin.disposeExpression(m_Expression); }
        Info(const Info&) = delete;
        Info& operator=(const Info&) = delete;

        // The value, or the failure code as text in brackets.
        std::wstring get(const std::wstring& code, const std::wstring& field) {
            m_Expression->setProperty(L"code", code.c_str());
            m_Expression->setProperty(L"field", field.c_str());
            PluginSDK::String value;
            const long result = m_Expression->evaluate(value);
            return result == 0 ? value.text() : failed(result);
        }

    private:
        PluginSDK::Plugin& m_Plugin;
        PluginSDK::ScalarExpression* m_Expression;
    };

private:
    void* m_Library = nullptr;
    PluginSDK::Plugin* m_Plugin = nullptr;
    DestroyPluginFunction m_Destroy = nullptr;
};

// The plug-in at path, named name (its expressions name.packages and name.field), set up with
// the properties: what line makes of each code and the info expression, sorted.
template <typename Line>
std::vector<std::string> scannedRows(
    const std::string& path, const std::wstring& name,
    const std::vector<std::pair<std::wstring, std::wstring>>& properties, Line line) {
    LoadedPlugin loaded(path, properties);
    std::vector<std::wstring> codes;
    EXPECT_EQ(loaded.list((name + L".packages").c_str(), nullptr, codes), 0);
    LoadedPlugin::Info info(loaded.plugin(), (name + L".field").c_str());
    std::vector<std::string> rows;
    rows.reserve(codes.size());
    for (const std::wstring& code : codes) {
        rows.push_back(line(code, info));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

}  // namespace PluginTest
