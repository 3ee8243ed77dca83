// rpm's database directory as its configuration names it, found by reading the macro files as
// text, without rpm's library and without running what a macro would run. Reading rpm's whole
// configuration costs millions of instructions and, with Debian's default %_dbpath
// (%(bash -c 'echo ~/.rpmdb')), a shell; a machine without an rpm database needs neither.
//
// The files are the ones rpm reads, in its order: <configdir>/macros, macros.d/macros.*,
// platform/*/macros, fileattrs/*.attr, debian/macros, /etc/rpm/macros.*, /etc/rpm/macros,
// /etc/rpm/*/macros and ~/.rpmmacros; configdir is RPM_CONFIGDIR or /usr/lib/rpm. The
// reading gives up (Unknown) on anything it cannot follow exactly: a definition of _dbpath
// that is not a plain path, %{name} or %name of plainly defined macros, or the shell default
// above; a mention of _dbpath other than as %{_dbpath} or %{?_dbpath}; a definition in a
// per-target file, whose target only rpm knows; an rpmrc with macrofiles or include; a
// BASH_ENV for the shell; a file that is there but cannot be read. Then only rpm can tell.
#pragma once

#include <string>
#include <vector>

namespace Rpm {

// Where the configuration is read from; fromEnvironment() is what rpm reads in this process.
struct MacroSources {
    std::string configDir;
    std::string etcDir;
    // The user's home: ~/.rpmmacros, ~/.rpmrc and the ~ of the shell default. Empty: none.
    std::string home;
    // False when the shell default could read a file of the caller's (BASH_ENV).
    bool plainShell = true;

    // In a run as root: root's home, the shipped configdir and no BASH_ENV, as rpm is then run.
    static MacroSources fromEnvironment();
};

struct ConfiguredDatabase {
    bool known = false;
    // What %{_dbpath} expands to.
    std::string location;
    // Every directory a definition names (location among them), for a caller that wants to
    // be sure no other could be meant.
    std::vector<std::string> named;
};

ConfiguredDatabase readConfiguredDatabase(const MacroSources& sources);

}  // namespace Rpm
