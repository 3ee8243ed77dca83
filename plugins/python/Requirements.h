// Which requirements of a distribution apply to the interpreter that owns it: Requires-Dist
// values (a name, extras, versions or a URL, then an environment marker), or the sections of an
// egg's requires.txt turned into such values as importlib.metadata turns them.
//
// A marker is evaluated as Python's packaging library evaluates it: a comparison whose right
// side (with the operator) is a valid version specifier compares versions as the packaging
// specifications order them; any other compares the texts ("in" and "not in" as substrings).
// "extra" is the empty text: a requirement of an extra only is left out. A version that is not
// one compares false. The legacy names (os.name, sys.platform, platform.machine,
// platform.python_implementation, platform.version, python_implementation) mean their
// current ones.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Python {

// The marker variables of one interpreter. Each unknown one is the empty text.
struct MarkerEnvironment {
    std::string pythonVersion;      // "3.11"
    std::string pythonFullVersion;  // "3.11.2"; pythonVersion where nothing says more
    std::string platformMachine;    // "x86_64"
    std::string platformRelease;    // the kernel's, where the scanned system is this machine
    std::string platformVersion;

    // The value of a marker variable (implementation_name "cpython", os_name "posix",
    // sys_platform "linux", ...), or null for a name that is none.
    const std::string* variable(std::string_view name) const;
};

enum class Requirement { Applies, Excluded, Invalid };

// Parses one requirement and evaluates its marker; o_Name is its name as written when it is
// valid.
Requirement evaluate(std::string_view requirement, const MarkerEnvironment& environment,
                     std::string& o_Name);

// The requirements of a requires.txt: each non-empty line of a section, with the section's
// extra and markers appended as a marker ("[test]" gives '; extra == "test"', "[:python_version
// < '3']" the marker itself).
std::vector<std::string> fromRequiresText(std::string_view text);

}  // namespace Python
