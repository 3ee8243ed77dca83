// The "gem" plug-in: the Ruby gems of the gem folders, from their gemspecs (Gemspecs.h), as
// `gem list --local` lists them. Ruby is never run.
//
//   plug-in properties: "root", "paths" (gem folders, or folders of them: /var/lib/gems holds
//                       /var/lib/gems/3.1.0), "users" (whose ~/.local/share/gem/ruby and
//                       ~/.gem/ruby are read too, as FileWalk::homes() takes it), "maxFiles"
//                       (gemspecs), "maxSeconds": where to look and at what cost (FileWalk.h);
//                       paths default to DefaultPaths below
//   "gem.packages"  list expression: one code per gemspec, its path, in folder and name order
//   "gem.field"     info expression; properties "code" and "field":
//       name, version, platform, summary, homepage   the gemspec's
//       licenses, authors, dependencies   its lists, separated by ", " (dependencies: the
//                                         runtime ones, by name)
//       default         "true" for a default gem (specifications/default), else "false"
//       gem_folder, path  the gem folder and the gemspec
//       purl            pkg:gem/<name>@<version>, with ?platform= where it is not "ruby"
#include "Catalogue.h"
#include "FileWalk.h"
#include "Gemspecs.h"
#include "Purl.h"

#include <qor/Trace.h>
#include <qor/Utf8.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The folders of Debian's ruby and of gem install; /usr/lib/<triplet> for the gems with
// compiled extensions.
constexpr std::string_view DefaultPaths =
    "/var/lib/gems:/usr/local/lib/ruby/gems:/usr/lib/ruby/gems:/usr/share/rubygems-integration:"
    "/usr/lib/x86_64-linux-gnu/ruby/gems:/usr/lib/x86_64-linux-gnu/rubygems-integration:"
    "/usr/lib/aarch64-linux-gnu/ruby/gems:/usr/lib/aarch64-linux-gnu/rubygems-integration";

std::string joined(const std::vector<std::string>& list) {
    std::string text;
    for (const std::string& item : list) {
        text += text.empty() ? "" : ", ";
        text += item;
    }
    return text;
}

class Installed : public Catalogue::Catalogue {
public:
    explicit Installed(std::vector<Gem::Spec> specs) : m_Specs(std::move(specs)) {
        m_Codes.reserve(m_Specs.size());
        for (const Gem::Spec& spec : m_Specs) {
            m_Codes.push_back(toWide(spec.path));
        }
    }

    std::size_t size() const override { return m_Codes.size(); }
    const std::wstring& code(std::size_t package) const override { return m_Codes[package]; }

    bool field(std::size_t index, std::string_view name, std::wstring& o_Value) const override {
        const Gem::Spec& spec = m_Specs[index];
        std::string value;
        if (name == "name") {
            value = spec.name;
        } else if (name == "version") {
            value = spec.version;
        } else if (name == "platform") {
            value = spec.platform;
        } else if (name == "summary") {
            value = spec.summary;
        } else if (name == "homepage") {
            value = spec.homepage;
        } else if (name == "licenses") {
            value = joined(spec.licenses);
        } else if (name == "authors") {
            value = joined(spec.authors);
        } else if (name == "dependencies") {
            value = joined(spec.dependencies);
        } else if (name == "default") {
            value = spec.isDefault ? "true" : "false";
        } else if (name == "gem_folder") {
            value = spec.gemFolder;
        } else if (name == "path") {
            value = spec.path;
        } else if (name == "purl") {
            value = purl(spec);
        }
        if (value.empty()) {
            return false;
        }
        decodeUtf8(value, o_Value, NulByte::Keep);
        return true;
    }

private:
    static std::string purl(const Gem::Spec& spec) {
        Purl::Parts parts;
        parts.type = "gem";
        parts.name = spec.name;
        parts.version = spec.version;
        if (spec.platform != "ruby") {
            parts.qualifiers.push_back({"platform", spec.platform});
        }
        std::string value;
        std::string why;
        Purl::build(parts, value, why);
        return value;
    }

    std::vector<Gem::Spec> m_Specs;
    std::vector<std::wstring> m_Codes;
};

class GemPlugin : public Catalogue::CataloguePlugin {
public:
    GemPlugin() : CataloguePlugin(L"gem") {}

protected:
    std::unique_ptr<Catalogue::Catalogue> load(long& /*o_Failure*/) override {
        Trace trace(Tracer::getInstance(Tracer::System), "GemPlugin::load()");
        // Homes are no gem folders: their gem folders are added below.
        FileWalk::Settings settings = FileWalk::settingsFrom(
            [this](const wchar_t* name, std::string_view fallback) {
                return std::wstring_view(name) == L"users" ? std::string()
                                                           : utf8Property(name, fallback);
            },
            DefaultPaths, FileWalk::Limits(), trace);
        for (const std::string& home : FileWalk::homes(settings.root, utf8Property(L"users", ""))) {
            settings.paths.push_back(home + "/.local/share/gem/ruby");
            settings.paths.push_back(home + "/.gem/ruby");
        }
        std::vector<Gem::Spec> specs;
        const bool complete = Gem::readGemspecs(
            settings, specs,
            [&trace](const FileWalk::Problem& problem) { FileWalk::record(trace, problem); },
            [this]() { return isInterrupted(); });
        if (!complete) {
            TRACE_WARNING(trace) << "reading the gemspecs was interrupted";
            return nullptr;
        }
        TRACE_INFO(trace) << "found " << static_cast<unsigned long>(specs.size()) << " gems";
        return std::make_unique<Installed>(std::move(specs));
    }
};

}  // namespace

PLUGIN_DEFINE_ENTRY_POINTS(GemPlugin)
