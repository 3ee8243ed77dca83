// The Ruby gems installed in gem folders, from the specifications RubyGems keeps of them
// (<gem folder>/specifications/*.gemspec, default gems in specifications/default), read as
// the data they hold: Ruby is never run. A gemspec that RubyGems writes on installation is
// Ruby code of one assignment or call a line:
//
//   # stub: <name> <version> <platform> <require paths>
//   Gem::Specification.new do |s|
//     s.name = "<name>".freeze
//     s.licenses = ["MIT".freeze, "Ruby".freeze]
//     s.add_runtime_dependency(%q<irb>.freeze, [">= 1.3.6"])
//
// Only these literal forms are read; anything a gemspec computes is not there.
#pragma once

#include "FileWalk.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Gem {

struct Spec {
    // The gemspec file, as the scanned system names it.
    std::string path;
    // The gem folder whose specifications hold it (one of GEM_PATH's).
    std::string gemFolder;
    bool isDefault = false;
    std::string name;
    std::string version;
    // "ruby" where the gemspec names none.
    std::string platform = "ruby";
    std::vector<std::string> licenses;
    std::vector<std::string> authors;
    std::string summary;
    std::string homepage;
    // The names of its runtime dependencies, each once, in order.
    std::vector<std::string> dependencies;
};

// Fills spec from a gemspec's text; false when it names no gem (no name or no version).
bool parseGemspec(std::string_view text, Spec& spec);

// The gem folders of settings.paths: each path that has a specifications folder, and each
// folder of a path that has one (so /var/lib/gems finds /var/lib/gems/3.1.0), then every
// gemspec of them in folder and name order. The walk keeps to the root as FileWalk does;
// files counts gemspecs. False when interrupted.
bool readGemspecs(const FileWalk::Settings& settings, std::vector<Spec>& o_Specs,
                  const std::function<void(const FileWalk::Problem&)>& report,
                  const std::function<bool()>& interrupted);

}  // namespace Gem
