// The build information that the Go linker writes into every binary it links: the Go version
// and the module information (main module, dependency modules with version and sum, their
// replacements, build settings), read from the ELF file without running it.
//
// The information lies in the section ".go.buildinfo"; where the binary has no section headers
// (some strip tools drop them), in the first 64 KiB of its first writable PT_LOAD segment, at a
// 16-byte boundary. It begins with the 14 bytes "\xff Go buildinf:", the pointer size and a
// flags byte. Flag 2 (Go 1.18 on): the version and the module text follow at offset 32, each
// preceded by its length as an unsigned varint. Otherwise (Go 1.13 to 1.17) two pointers at
// offset 16 lead to the two strings' headers (address, length) in the loaded image, in the
// byte order flag 1 gives (1: big-endian). The module text is framed by 16 bytes before and
// after, which are dropped; without that frame it is no module text.
//
// The module text has one line per item, its fields separated by tabs:
//   path   <package path of the main package>
//   mod    <module path> <version> [<sum>]      the main module
//   dep    <module path> <version> [<sum>]      a dependency module
//   =>     <module path> <version> [<sum>]      the replacement of the module above it
//   build  <key>=<value>                         a build setting
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Go {

struct Module {
    std::string path;
    std::string version;
    std::string sum;
    // Empty when the module is not replaced.
    std::string replacementPath;
    std::string replacementVersion;
    std::string replacementSum;
};

struct BuildInfo {
    std::string goVersion;
    std::string packagePath;
    // Empty path when the binary was built outside module mode.
    Module main;
    std::vector<Module> dependencies;
    // The lines after "build\t", in order.
    std::vector<std::string> settings;
    // The module text as read, without its frame; empty without one.
    std::string moduleText;
};

enum class Read { Found, NotGo, Damaged };

// Reads the build information of the ELF file open at descriptor (size bytes long). NotGo: an
// ELF file without Go build information; Damaged: build information that cannot be read
// (o_Why tells why).
Read readBuildInfo(int descriptor, std::uint64_t size, BuildInfo& o_Info, std::string& o_Why);

// Parses a module text without its frame into o_Info.
void parseModuleText(std::string_view text, BuildInfo& o_Info);

// The Go version and module text of info as one line without '\n', and back (false for a line
// that toLine did not write): what a cache of binaries keeps.
std::string toLine(const BuildInfo& info);
bool fromLine(std::string_view line, BuildInfo& o_Info);

}  // namespace Go
