// The "system" plug-in: this machine (or the tree under the property "root") as one product.
//
//   plug-in property:  "root"         put in front of every path read (default: the run's
//                                     root, ScanRoot.h)
//   "system.host"      list expression: one code, the host name
//   "system.info"      info expression; property "field": one of Fields below, read from
//                      SystemInfo.h or ScanInfo.h. There is one host, so the "code" property is not
//                      examined.
//
// One SystemInfo serves the run, so each file is read once; a file that is there but cannot be
// read gives one information record with the field, the path and the reason. Under a root
// other than "/" (an image, a mounted system) the row describes that tree, never the machine
// that scans it: the fields only a running kernel knows (SystemInfo::isHostField) stay empty,
// which one information record says.
#include "Catalogue.h"
#include "ScanInfo.h"
#include "ScanRoot.h"
#include "SystemInfo.h"

#include <qor/Trace.h>
#include <qor/Utf8.h>

#include <ctime>
#include <memory>
#include <string>
#include <string_view>

namespace {

// Meanings and sources that a few fields share, documented together.
constexpr const char* OsRelease = "`etc/os-release`, else `usr/lib/os-release`";
constexpr const char* Kernel = "the kernel's name, release, version and hardware type";
constexpr const char* Uname =
    "uname(2); under another root `proc/sys/kernel` (`ostype`, `osrelease`, `version`, `arch`)";
constexpr const char* Dmi = "the firmware's DMI tables";
constexpr const char* DmiTables = "`sys/class/dmi/id`";
constexpr const char* Image =
    "the container image unpacked at the root (name, manifest digest, id, tags, architecture, "
    "os); absent on `/`";
constexpr const char* ImageRecord = "what the command that unpacked it wrote";

class Machine : public Catalogue::Catalogue {
public:
    Machine(const std::string& root, std::time_t start)
        : m_Root(root), m_Info(root, traceUnreadable), m_Scan(start) {}

    std::size_t size() const override { return 1; }
    // The host name; under another root without one, the image's name, else the root itself.
    const std::wstring& code(std::size_t /*package*/) const override {
        if (!m_HostRead) {
            std::string hostName;
            if (!m_Info.getField("hostname", hostName) && !m_Info.isRunningSystem() &&
                !m_Info.getField("image.name", hostName)) {
                hostName = m_Root;
            }
            m_Host = toWide(hostName);
            m_HostRead = true;
        }
        return m_Host;
    }
    std::size_t find(const std::wstring& /*code*/, std::size_t /*hint*/) const override {
        return 0;
    }
    std::unique_ptr<::Catalogue::Field> resolve(const std::wstring& name) const override;
    bool field(std::size_t /*package*/, std::string_view name,
               std::wstring& o_Value) const override {
        if (System::ScanInfo::isScanField(name)) {
            if (!m_Scan.getField(name, m_Value)) {
                return false;
            }
        } else if ((!m_Info.isRunningSystem() && System::SystemInfo::isHostField(name)) ||
                   !m_Info.getField(name, m_Value)) {
            return false;
        }
        decodeUtf8(m_Value, o_Value, NulByte::Keep);
        return true;
    }

private:
    static void traceUnreadable(std::string_view field, const std::string& path,
                                const std::string& reason) {
        Trace trace(Tracer::getInstance(Tracer::System), "SystemPlugin::traceUnreadable()");
        TRACE_INFO(trace) << "unable to read " << toWide(path).c_str() << " for the field "
                          << toWide(field).c_str() << ": " << toWide(reason).c_str();
    }

    const std::string m_Root;
    System::SystemInfo m_Info;
    System::ScanInfo m_Scan;
    mutable bool m_HostRead = false;
    mutable std::wstring m_Host;
    // Reused for every value.
    mutable std::string m_Value;
};

// Read by name from SystemInfo and ScanInfo.
const Catalogue::TableField<Machine> Fields[] = {
    {{"hostname", "the host name", "`etc/hostname`, else the kernel", false}, nullptr},
    {{"os.id", "ID of the os-release file", OsRelease, false}, nullptr},
    {{"os.name", "NAME of the os-release file", OsRelease, false}, nullptr},
    {{"os.version", "VERSION of the os-release file", OsRelease, false}, nullptr},
    {{"os.version_id", "VERSION_ID of the os-release file", OsRelease, false}, nullptr},
    {{"os.pretty_name", "PRETTY_NAME of the os-release file", OsRelease, false}, nullptr},
    {{"os.codename", "VERSION_CODENAME of the os-release file", OsRelease, false}, nullptr},
    {{"os.debian_version", "the point release", "`etc/debian_version`", false}, nullptr},
    {{"kernel.name", Kernel, Uname, false}, nullptr},
    {{"kernel.release", Kernel, Uname, false}, nullptr},
    {{"kernel.version", Kernel, Uname, false}, nullptr},
    {{"machine", Kernel, Uname, false}, nullptr},
    {{"machine.id", "the machine's identity", "`etc/machine-id`", false}, nullptr},
    {{"machine.virtual", "`true` or `false`: whether the machine is virtual",
      "the CPU's hypervisor flag and the DMI tables", true},
     nullptr},
    {{"hw.vendor", Dmi, DmiTables, false}, nullptr},
    {{"hw.product", Dmi, DmiTables, false}, nullptr},
    {{"hw.version", Dmi, DmiTables, false}, nullptr},
    {{"hw.serial", Dmi, DmiTables, false}, nullptr},
    {{"hw.uuid", Dmi, DmiTables, false}, nullptr},
    {{"board.vendor", Dmi, DmiTables, false}, nullptr},
    {{"board.name", Dmi, DmiTables, false}, nullptr},
    {{"bios.vendor", Dmi, DmiTables, false}, nullptr},
    {{"bios.version", Dmi, DmiTables, false}, nullptr},
    {{"bios.date", Dmi, DmiTables, false}, nullptr},
    {{"cpu.model", "the first model name and the number of processors", "`proc/cpuinfo`", false},
     nullptr},
    {{"cpu.count", "the first model name and the number of processors", "`proc/cpuinfo`", true},
     nullptr},
    {{"memory.total", "MemTotal, in kB", "`proc/meminfo`", false}, nullptr},
    {{"image.name", Image, ImageRecord, false}, nullptr},
    {{"image.digest", Image, ImageRecord, false}, nullptr},
    {{"image.id", Image, ImageRecord, false}, nullptr},
    {{"image.tags", Image, ImageRecord, false}, nullptr},
    {{"image.architecture", Image, ImageRecord, false}, nullptr},
    {{"image.os", Image, ImageRecord, false}, nullptr},
    {{"image.purl", "the image's package URL, `pkg:oci/<name>@<digest>?arch=...`",
      "the image's name, digest and architecture", true},
     nullptr},
    {{"scan.version", "the version of ravlon", "the plug-in's build", true}, nullptr},
    {{"scan.start", "when the scan started, UTC (`YYYY-MM-DDThh:mm:ssZ`)", "the clock", true},
     nullptr},
    {{"scan.configuration", "the run's configuration document, absolute",
      "the scanner's command line and properties", true},
     nullptr},
};

std::unique_ptr<Catalogue::Field> Machine::resolve(const std::wstring& name) const {
    return ::Catalogue::tableField(Fields, *this, name);
}

class SystemPlugin : public Catalogue::CataloguePlugin {
public:
    SystemPlugin() : CataloguePlugin(L"system", L"host", L"info"), m_Start(std::time(nullptr)) {}

    long list(const PluginSDK::VectorExpression& /*expression*/,
              PluginSDK::StringVector& result) override {
        // The scope's name is part of the trace interface, kept as it is.
        Trace trace(Tracer::getInstance(Tracer::System), "HostList::evaluate(StringVector &)");
        long failure = 0;
        const std::wstring& host = catalogue(failure)->code(0);
        if (host.empty()) {
            TRACE_ERROR(trace) << "unable to find the host name";
            return PluginFailure::SourceMissing;
        }
        result.clear();
        result.add(host.c_str(), host.size());
        return 0;
    }

protected:
    std::unique_ptr<Catalogue::Catalogue> load(long& /*o_Failure*/) override {
        const std::string scanned = root();
        if (!ScanRoot::isRunningSystem(scanned)) {
            Trace trace(Tracer::getInstance(Tracer::System), "SystemPlugin::load()");
            TRACE_INFO(trace) << "the root " << toWide(scanned).c_str()
                              << " is not the running system: its kernel, machine, virtual, "
                                 "DMI, processor and memory fields are left empty";
        }
        return std::make_unique<Machine>(scanned, m_Start);
    }

private:
    // Plug-ins are loaded when the scan starts.
    const std::time_t m_Start;
};

}  // namespace

PLUGIN_DEFINE_ENTRY_POINTS(SystemPlugin)
PLUGIN_DEFINE_FIELDS(Catalogue::Declarations("system.info", Fields))
