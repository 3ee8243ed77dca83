// What the machine is: host name, operating system, kernel, hardware, processor and memory,
// read from the files of a root tree so that a mounted image can be described as well.
//
// Fields:
//   hostname                      the host name
//   os.id os.name os.version os.version_id os.pretty_name os.codename
//                                 ID, NAME, VERSION, VERSION_ID, PRETTY_NAME, VERSION_CODENAME
//                                 of etc/os-release, else of usr/lib/os-release
//   kernel.name kernel.release kernel.version machine
//                                 the kernel's name, release, version and hardware type
//   hw.vendor hw.product hw.version hw.serial hw.uuid board.vendor board.name
//   bios.vendor bios.version bios.date
//                                 the firmware's tables in sys/class/dmi/id
//   cpu.model cpu.count           from proc/cpuinfo: the first model name, the processors
//   memory.total                  MemTotal of proc/meminfo, in kB
//
// With the root "/" the host name and kernel fields come from uname(2). Under another root
// they come from the tree, as the running system would show them from it: etc/hostname
// (else proc/sys/kernel/hostname) and proc/sys/kernel/{ostype,osrelease,version,arch}.
#pragma once

#include <string>
#include <string_view>

namespace System {

class SystemInfo {
public:
    // root is put in front of every path read; "/" is the running system.
    explicit SystemInfo(std::string root);

    // The field's value as UTF-8; false for an unknown field or one whose source is absent,
    // unreadable or without the value.
    bool getField(std::string_view field, std::string& o_Value) const;

    // The value of one os-release assignment, unquoted and unescaped as a shell would.
    static std::string unquoteOsReleaseValue(std::string_view text);

private:
    std::string path(std::string_view relative) const;
    bool readFirstLine(std::string_view relative, std::string& o_Value) const;
    bool getOsRelease(std::string_view key, std::string& o_Value) const;
    bool getKernelField(std::string_view field, std::string& o_Value) const;
    bool getCpuField(std::string_view field, std::string& o_Value) const;
    bool getMemoryTotal(std::string& o_Value) const;

    std::string m_Root;
    bool m_IsRunningSystem;
};

}  // namespace System
