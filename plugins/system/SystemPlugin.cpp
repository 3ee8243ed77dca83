// The "system" plug-in: this machine (or the tree under the property "root") as one product.
//
//   plug-in property:  "root"         put in front of every path read (default "/")
//   "system.host"      list expression: one code, the host name
//   "system.info"      info expression; property "field": one of the fields of SystemInfo.h.
//                      There is one host, so the "code" property is not examined.
//
// One SystemInfo serves the run, so each file is read once; a file that is there but cannot be
// read gives one information record with the field, the path and the reason.
#include <qor/Utf8.h>
#include "SystemInfo.h"

#include <qor/PluginSDK.h>
#include <qor/Trace.h>

#include <memory>
#include <string>
#include <string_view>

namespace {

const wchar_t ListExpression[] = L"system.host";
const wchar_t InfoExpression[] = L"system.info";

enum Failure : long { NoHostName = -1, MissingField = -2, InternalError = -3 };

class SystemPlugin : public PluginSDK::PluginBase {
public:
    SystemPlugin() : PluginBase(L"system") {
        addExpression(ListExpression);
        addExpression(InfoExpression);
    }

    const System::SystemInfo& info() {
        if (!m_Info) {
            static const std::wstring kDefaultRoot = L"/";
            m_Info = std::make_unique<System::SystemInfo>(
                toUtf8(getProperty(L"root", kDefaultRoot)), traceUnreadable);
        }
        return *m_Info;
    }

protected:
    PluginSDK::Expression* createExpression(const std::wstring& name) override;

private:
    static void traceUnreadable(std::string_view field, const std::string& path,
                                const std::string& reason) {
        Trace trace(Tracer::getInstance(Tracer::System), "SystemPlugin::traceUnreadable()");
        TRACE_INFO(trace) << "unable to read " << toWide(path).c_str() << " for the field "
                          << toWide(field).c_str() << ": " << toWide(reason).c_str();
    }

    std::unique_ptr<System::SystemInfo> m_Info;
};

class HostList : public PluginSDK::VectorExpression {
public:
    explicit HostList(SystemPlugin& plugin) : VectorExpression(ListExpression), m_Plugin(plugin) {}

    long evaluate(PluginSDK::StringVector& result) override {
        try {
            Trace trace(Tracer::getInstance(Tracer::System), "HostList::evaluate(StringVector &)");
            std::string hostName;
            if (!m_Plugin.info().getField("hostname", hostName) || hostName.empty()) {
                TRACE_ERROR(trace) << "unable to find the host name";
                return NoHostName;
            }
            std::wstring code;
            decodeUtf8(hostName, code, NulByte::Keep);
            result.clear();
            result.add(code.c_str(), code.size());
            return 0;
        } catch (...) {
            return InternalError;
        }
    }

private:
    SystemPlugin& m_Plugin;
};

class HostField : public PluginSDK::ScalarExpression {
public:
    explicit HostField(SystemPlugin& plugin) : ScalarExpression(InfoExpression), m_Plugin(plugin) {}

    void onPropertySet(const std::wstring& name, const std::wstring& value) override {
        try {
            if (name == L"field") {
                m_Field.clear();
                encodeUtf8(value, m_Field);
            }
        } catch (...) {
            m_Field.clear();
        }
    }

    long evaluate(PluginSDK::String& result) override {
        try {
            if (!m_Plugin.info().getField(m_Field, m_Value)) {
                return MissingField;
            }
            result.clear();
            decodeUtf8(m_Value, result.text(), NulByte::Keep);
            return 0;
        } catch (...) {
            return InternalError;
        }
    }

private:
    SystemPlugin& m_Plugin;
    std::string m_Field;
    std::string m_Value;
};

PluginSDK::Expression* SystemPlugin::createExpression(const std::wstring& name) {
    if (name == ListExpression) {
        return new HostList(*this);
    }
    if (name == InfoExpression) {
        return new HostField(*this);
    }
    return nullptr;
}

}  // namespace

PLUGIN_DEFINE_ENTRY_POINTS(SystemPlugin)
