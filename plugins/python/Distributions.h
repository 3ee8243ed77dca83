// The Python distributions installed under a root: where they are looked for, which of two
// with the same name counts, and the fields of each.
//
// Memory: a metadata file is parsed once however many entries link to it (by device and
// inode), and the metadata kept for one read is bounded (MaxKeptBytes): past it the read stops
// with a Limit problem, the distributions read so far kept.
//
// Folders, in this order, each once and only where it exists: for each Python 3 found (a
// folder python3.N in usr/local/lib or usr/lib, newest first) usr/local/lib/python3.N/
// dist-packages and site-packages, usr/lib/python3/dist-packages, usr/lib/python3.N/
// dist-packages and site-packages; then the extra folders. All are inside the root, which
// links cannot leave.
//
// In each folder, as importlib.metadata finds them: every entry whose name ends with
// ".dist-info" or ".egg-info" (in any case), the .dist-info entries first, each in directory
// order. The metadata is the entry's METADATA, else its PKG-INFO, else the entry itself when it
// is a file; an empty or missing one is empty metadata. Two entries of the same normalised name
// (from the entry's name, else from the metadata's Name) are one distribution: the first found
// counts, as it does for Python's import system.
//
// Fields: any core-metadata header (CoreMetadata.h), and
//   location    the folder the distribution was found in, as the scanned system names it
//   installer   the entry's INSTALLER file without surrounding blanks (pip, debian, ...)
//   purl        pkg:pypi/<name>@<version>, the name in lower case with '_' as '-' (dots stay),
//               both percent-encoded; without "@<version>" when there is no Version
//   graph:Requires     the codes of the distributions read here that the requirements name
//                      (Requires-Dist, else an egg's requires.txt) whose markers hold for the
//                      folder's interpreter (Requirements.h), each once, in the order listed,
//                      separated by ", "; by name: the versions a requirement asks for are not
//                      compared
//   graph:Unsatisfied  the names of those that no distribution read here has, and the
//                      requirements that cannot be read, as written, separated by ", "
// The interpreter of a folder is the Python of its lib/pythonX.Y component (its executable
// <prefix>/bin/pythonX.Y), else the newest Python 3 under the root (usr/bin/python3.N). Its
// machine is its executable's ELF machine, its full version that of the prefix's pyvenv.cfg
// where there is one, else X.Y; the kernel's release and version only where the root is "/".
// The code of a distribution is its normalised name.
#pragma once

#include "Catalogue.h"
#include "CoreMetadata.h"
#include "Requirements.h"
#include "RootDir.h"

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Python {

// A folder that could not be read, an extra folder that does not exist, or the bound reached.
struct Problem {
    enum Kind { Missing, Unreadable, Limit } kind;
    std::string path;
    std::string reason;
};

class Distributions : public Catalogue::Catalogue {
public:
    // maxKeptBytes: the metadata one read keeps at most, in bytes of the files' text.
    explicit Distributions(std::size_t maxKeptBytes = MaxKeptBytes)
        : m_MaxKeptBytes(maxKeptBytes) {}
    static constexpr std::size_t MaxKeptBytes = std::size_t{256} << 20;

    // The standard folders of the Python 3 installations under root that exist, as the scanned
    // system names them.
    static std::vector<std::string> standardFolders(const RootDir& root);

    // Reads every distribution of the folders (as the scanned system names them) inside root.
    // interrupted is polled between distributions; true when it stopped the reading.
    bool read(const RootDir& root, const std::vector<std::string>& folders,
              const std::function<bool()>& interrupted,
              const std::function<void(const Problem&)>& report);

    std::size_t size() const override { return m_Distributions.size(); }
    const std::wstring& code(std::size_t package) const override {
        return m_Distributions[package].code;
    }
    bool field(std::size_t package, std::string_view name, std::wstring& o_Value) const override;

    // The name as the packaging specifications normalise it for comparison.
    static std::string normalizedName(std::string_view name);

    // graph:Requires as package numbers and graph:Unsatisfied as texts (see above).
    void requires(std::size_t package, std::vector<std::size_t>& o_Packages,
                  std::vector<std::string>& o_Unsatisfied) const;

private:
    struct Folder {
        std::string path;
        MarkerEnvironment environment;
    };
    struct Distribution {
        std::wstring code;
        const Folder* folder;
        std::shared_ptr<const CoreMetadata> metadata;
        std::optional<std::string> installer;
        // An egg's requires.txt, where the metadata names no Requires-Dist.
        std::vector<std::string> eggRequires;
    };

    bool readFolder(const RootDir& root, const std::string& folder, const std::string& newest,
                    const std::function<bool()>& interrupted,
                    const std::function<void(const Problem&)>& report);
    // The metadata of an entry, parsed once per file; null once the bound is passed.
    std::shared_ptr<const CoreMetadata> metadataOf(
        const RootDir& root, const std::string& path,
        const std::function<void(const Problem&)>& report);

    // Owned here so that each distribution points to its folder.
    std::vector<std::unique_ptr<Folder>> m_Folders;
    std::vector<Distribution> m_Distributions;
    // Normalised name to package number.
    std::unordered_map<std::string, std::size_t> m_Packages;
    // Metadata parsed, by the device and inode of its file.
    std::map<std::pair<dev_t, ino_t>, std::shared_ptr<const CoreMetadata>> m_Parsed;
    const std::size_t m_MaxKeptBytes;
    std::size_t m_KeptBytes = 0;
};

}  // namespace Python
