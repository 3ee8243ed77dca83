// What the machine is: host name, operating system, kernel, hardware, processor and memory,
// read from the files of a root tree so that a mounted image can be described as well.
//
// Fields:
//   hostname                      the host name
//   os.id os.name os.version os.version_id os.pretty_name os.codename
//                                 ID, NAME, VERSION, VERSION_ID, PRETTY_NAME, VERSION_CODENAME
//                                 of etc/os-release, else of usr/lib/os-release
//   os.debian_version             the first line of etc/debian_version (the point release)
//   kernel.name kernel.release kernel.version machine
//                                 the kernel's name, release, version and hardware type
//   machine.id                    the first line of etc/machine-id
//   machine.virtual               "true" when the CPU's "hypervisor" flag (proc/cpuinfo) is set
//                                 or the DMI tables name a virtual platform, "false" when a
//                                 readable source shows neither; absent when neither is readable
//   hw.vendor hw.product hw.version hw.serial hw.uuid board.vendor board.name
//   bios.vendor bios.version bios.date
//                                 the firmware's tables in sys/class/dmi/id
//   cpu.model cpu.count           from proc/cpuinfo: the first model name, the processors
//   memory.total                  MemTotal of proc/meminfo, in kB
//
//   image.name image.digest image.id image.tags image.architecture image.os
//                                 the container image unpacked at the root, as the command
//                                 that unpacked it tells (ScanRoot.h); absent on "/"
//   image.purl                    its package URL, pkg:oci/<name>@<digest>?arch=...
//
// With the root "/" the host name and kernel fields come from uname(2). Under another root
// they come from the tree, as the running system would show them from it: etc/hostname
// (else proc/sys/kernel/hostname) and proc/sys/kernel/{ostype,osrelease,version,arch}.
//
// Each file is read at most once per SystemInfo, so every field of one scan describes the same
// state. A file that exists but cannot be read (a serial number only root may read) is told to
// the unreadable-source handler once, with the field that asked and the system's reason.
#pragma once

#include "RootDir.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace System {

class SystemInfo {
public:
    // field: the field that asked first; path: the full path; reason: the system's error text.
    using UnreadableHandler = std::function<void(std::string_view field, const std::string& path,
                                                 const std::string& reason)>;

    // Every path is read inside root, as if it were "/"; "/" is the running system.
    explicit SystemInfo(std::string root, UnreadableHandler onUnreadable = nullptr);

    // The field's value as UTF-8; false for an unknown field or one whose source is absent,
    // unreadable or without the value.
    bool getField(std::string_view field, std::string& o_Value) const;

    // The fields that only a running kernel knows (kernel, machine, virtual, DMI, processor,
    // memory): an image has none of its own.
    static bool isHostField(std::string_view field);
    bool isRunningSystem() const { return m_IsRunningSystem; }

private:
    // A file's text as read the first time; null when it is absent or unreadable.
    const std::string* source(std::string_view relative, std::string_view field) const;
    bool readFirstLine(std::string_view relative, std::string_view field,
                       std::string& o_Value) const;
    bool getImagePurl(std::string& o_Value) const;
    bool getOsRelease(std::string_view field, std::string_view key, std::string& o_Value) const;
    bool getKernelField(std::string_view field, std::string& o_Value) const;
    bool getCpuField(std::string_view field, std::string& o_Value) const;
    bool getMemoryTotal(std::string& o_Value) const;
    bool getVirtual(std::string& o_Value) const;

    RootDir m_Root;
    bool m_IsRunningSystem;
    UnreadableHandler m_OnUnreadable;
    // Relative path to its text; nullopt for a file that could not be had.
    mutable std::map<std::string, std::optional<std::string>, std::less<>> m_Sources;
};

}  // namespace System
