// Result codes: every code the system's operations return, and the exit status that a run
// ending with it gives the process. getCliErrorCode maps through ResultExits; the README's
// exit-code table is ExitStatuses, and a test holds the two to each other.
//
// A code lives in the namespace of the module where it starts, so that it reads as before
// (Processor::DataProviderFailed); the codes without a module namespace are in Result.
#pragma once

namespace Result {

// The command line has no words, or names an option twice.
constexpr long CommandLineNotParsed = -101;
// CommandLine::getOption: the option is absent.
constexpr long OptionAbsent = -1801;
// CommandLine::getValue: the option has no value.
constexpr long OptionValueAbsent = -1802;
// The command line was refused and the usage text printed.
constexpr long CommandLineRefused = -1803;
// The process entry's initialize failed.
constexpr long InitializeFailed = 41;
// The properties-file reader's codes, passed on unchanged (QorCfg::Unreadable, KeyAbsent).
constexpr long PropertiesUnreadable = 13;
constexpr long PropertiesKeyAbsent = 21;
// Running as root, a file or directory that the run relies on (Qor.properties, the trace
// settings, the directories on the way to them) may be changed by others than root
// (Trust::Refused, QorCfg::Untrusted).
constexpr long Untrusted = -1807;
// An allocation failed somewhere, or another exception reached the process entry: the run
// ends with an error record.
constexpr long OutOfMemory = -1808;
constexpr long UncaughtException = -1809;

}  // namespace Result

namespace Configuration {

// The output type has no section reader.
constexpr long NoSectionReader = -1101;
// The chosen output type's section is missing.
constexpr long SectionMissing = -1102;
// The section has no "TableGroup".
constexpr long NoTableGroup = -1103;
// The document has no "DataProviders".
constexpr long NoDataProviders = -1104;
// A table of the chosen section lacks exactly one "Columns" and one "DataProviderLinks".
constexpr long InvalidTable = -1105;
// A table or column name of the Xml section cannot be an element name of the XML report.
constexpr long InvalidElementName = -1106;
// The configuration document cannot be parsed (malformed, or refused).
constexpr long DocumentUnparsable = -1804;
// The configuration file does not exist.
constexpr long FileMissing = -1805;
// The configuration file cannot be read.
constexpr long FileUnreadable = -1806;

}  // namespace Configuration

namespace Manager {

// process or interrupt called on a manager that is not initialised.
constexpr long NotInitialized = -1301;

}  // namespace Manager

namespace Processor {

// A provider with failOnError "true" could not be filled; the scan completed and the report
// is written without its rows.
constexpr long DataProviderFailed = -400;
constexpr long NoPluginManager = -1002;
constexpr long ListExpressionNotVector = -1401;
constexpr long InfoExpressionNotScalar = -1402;

}  // namespace Processor

namespace PluginManager {

// Plug-ins loaded without a loaded configuration.
constexpr long NoConfiguration = -1001;
// createPlugin gave null (or threw).
constexpr long PluginNotCreated = -1601;
constexpr long DirectoryMissing = -1602;
constexpr long NoPluginsFound = -1603;
constexpr long PluginNotLoaded = -1605;
constexpr long DirectoryUnreadable = -1606;
constexpr long ExpressionUnresolved = -1607;
// A call into a plug-in ended with a C++ exception, or reported success without its result.
constexpr long PluginCallFailed = -1608;
// Running as root, the plug-in file or its directory may be changed by others than root.
constexpr long PluginUntrusted = -1609;

}  // namespace PluginManager

namespace OutputWriter {

// Output type other than XML, MIF and PIF.
constexpr long UnsupportedOutputType = -102;
// The output cannot be created.
constexpr long OpenFailed = -1501;
// The report could not be written completely (write, flush, close or rename failed).
constexpr long WriteFailed = -1502;

}  // namespace OutputWriter

namespace Result {

// The exit status of a run that ends with code.
struct ResultExit {
    long code;
    int exitStatus;
};

// Every code that does not end with OtherFailure.
inline constexpr ResultExit ResultExits[] = {
    {0, 0},
    {Processor::DataProviderFailed, 52},
    {OutputWriter::OpenFailed, 4},
    {OptionAbsent, 15},
    {OptionValueAbsent, 1},
    {CommandLineRefused, 1},
    {Configuration::DocumentUnparsable, 2},
    {Configuration::FileMissing, 5},
    {Configuration::FileUnreadable, 5},
    {PropertiesUnreadable, 13},
    {PropertiesKeyAbsent, 21},
};

// Every other result, InitializeFailed included.
constexpr int OtherFailure = 8;

// What an exit status tells the administrator: the rows of the README's exit-code table, in
// its order.
struct ExitStatus {
    int status;
    const char* meaning;
};

inline constexpr ExitStatus ExitStatuses[] = {
    {0, "The report was written."},
    {52,
     "The scan completed and the report was written, but a data provider marked "
     "`failOnError=\"true\"` failed; its rows are missing."},
    {1,
     "The command line was refused (the usage text is printed), or an option value was "
     "missing."},
    {2,
     "The configuration document cannot be parsed (malformed, or refused: a document type "
     "declaration, nesting deeper than 256)."},
    {4, "The output file cannot be opened."},
    {5, "The configuration file does not exist or cannot be read."},
    {OtherFailure,
     "Any other failure: no plug-ins, an expression of the wrong kind, a report "
     "that could not be written completely, a missing configuration section, a name "
     "that cannot be an XML element name, a plug-in that called `exit()`, and so on. "
     "The trace tells which."},
    {13, "`Qor.properties` is missing or cannot be read."},
    {15, "A required option was absent."},
    {21,
     "A key needed from `Qor.properties` is absent (for example "
     "`dalvex.default_config_file` without `-c`, or `config_dir`)."},
};

constexpr int exitStatusOf(long code) {
    for (const ResultExit& row : ResultExits) {
        if (row.code == code) {
            return row.exitStatus;
        }
    }
    return OtherFailure;
}

}  // namespace Result
