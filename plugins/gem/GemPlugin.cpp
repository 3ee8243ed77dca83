// The "gem" plug-in: the Ruby gems of the gem folders, from their gemspecs (Gemspecs.h), as
// `gem list --local` lists them. Ruby is never run.
//
//   plug-in properties: "root", "paths" (gem folders, or folders of them: /var/lib/gems holds
//                       /var/lib/gems/3.1.0), "users" (whose ~/.local/share/gem/ruby and
//                       ~/.gem/ruby are read too, as FileWalk::homes() takes it), "maxFiles"
//                       (gemspecs), "maxSeconds": where to look and at what cost (FileWalk.h);
//                       paths default to DefaultPaths below
//   "gem.packages"  list expression: one code per gemspec, its path, in folder and name order
//   "gem.field"     info expression; properties "code" and "field": a field of Fields below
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

void join(const std::vector<std::string>& list, std::string& o_Value) {
    for (const std::string& item : list) {
        o_Value += o_Value.empty() ? "" : ", ";
        o_Value += item;
    }
}

// pkg:gem/<name>@<version>, with ?platform= where it is not "ruby".
void purl(const Gem::Spec& spec, std::string& o_Value) {
    Purl::Parts parts;
    parts.type = "gem";
    parts.name = spec.name;
    parts.version = spec.version;
    if (spec.platform != "ruby") {
        parts.qualifiers.push_back({"platform", spec.platform});
    }
    std::string why;
    Purl::build(parts, o_Value, why);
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
    const Gem::Spec& spec(std::size_t package) const { return m_Specs[package]; }
    std::unique_ptr<::Catalogue::Field> resolve(const std::wstring& name) const override;

private:
    std::vector<Gem::Spec> m_Specs;
    std::vector<std::wstring> m_Codes;
};

using Field = Catalogue::TableField<Installed>;

template <std::string Gem::Spec::*Member>
void text(const Installed& gems, std::size_t gem, std::string& o_Value) {
    o_Value = gems.spec(gem).*Member;
}

template <std::vector<std::string> Gem::Spec::*Member>
void list(const Installed& gems, std::size_t gem, std::string& o_Value) {
    join(gems.spec(gem).*Member, o_Value);
}

// Meanings that a few fields share, documented together.
constexpr const char* Identity = "the gemspec's (`platform` `ruby` where it names none)";
constexpr const char* Lists = "its lists, separated by `, `";
constexpr const char* Location = "the gem folder and the gemspec";

const Field Fields[] = {
    {{"name", Identity, "the gemspec", false}, text<&Gem::Spec::name>},
    {{"version", Identity, "the gemspec", false}, text<&Gem::Spec::version>},
    {{"platform", Identity, "the gemspec", false}, text<&Gem::Spec::platform>},
    {{"licenses", Lists, "the gemspec", false}, list<&Gem::Spec::licenses>},
    {{"authors", Lists, "the gemspec", false}, list<&Gem::Spec::authors>},
    {{"summary", "the gemspec's", "the gemspec", false}, text<&Gem::Spec::summary>},
    {{"homepage", "the gemspec's", "the gemspec", false}, text<&Gem::Spec::homepage>},
    {{"dependencies", "the names of its runtime dependencies, separated by `, `", "the gemspec",
      false},
     list<&Gem::Spec::dependencies>},
    {{"default", "`true` for a default gem, else `false`", "the gemspec's folder", true},
     [](const Installed& gems, std::size_t gem, std::string& value) {
         value = gems.spec(gem).isDefault ? "true" : "false";
     }},
    {{"gem_folder", Location, "the walk", true}, text<&Gem::Spec::gemFolder>},
    {{"path", Location, "the walk", true}, text<&Gem::Spec::path>},
    {{"purl", "`pkg:gem/<name>@<version>`, with `?platform=` where it is not `ruby`",
      "name, version and platform", true},
     [](const Installed& gems, std::size_t gem, std::string& value) {
         purl(gems.spec(gem), value);
     }},
};

std::unique_ptr<Catalogue::Field> Installed::resolve(const std::wstring& name) const {
    return ::Catalogue::tableField(Fields, *this, name);
}

class GemPlugin : public Catalogue::CataloguePlugin {
public:
    GemPlugin() : CataloguePlugin(L"gem") {}

protected:
    std::unique_ptr<Catalogue::Catalogue> load(long& /*o_Failure*/) override {
        Trace trace(Tracer::getInstance(Tracer::System), "GemPlugin::load()");
        // Homes are no gem folders: their gem folders are added below.
        FileWalk::Settings settings =
            FileWalk::settingsFrom(properties(L"users"), DefaultPaths, FileWalk::Limits(), trace);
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
PLUGIN_DEFINE_FIELDS(Catalogue::Declarations("gem.field", Fields))
