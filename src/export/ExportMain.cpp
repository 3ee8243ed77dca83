/*
 * Reads the command line and runs one of the program's modes. exportMain hands load and prune to
 * fleetMain before any option is parsed; otherwise it collects the options, checks that they suit
 * the mode and calls runDiff or runExport. An export passes rows from readReport through a
 * RowCounter to the exporter, which writes to an Output that is committed only after everything
 * has succeeded. The Formats table drives the lookup, the help text and the error messages alike.
 * Errors end in fail or usageError, whose return value becomes the exit code.
 */
#include "ExportMain.h"

#include "ConfiguredColumns.h"
#include "Diff.h"
#include "Exporters.h"
#include "Fleet.h"

#include <qor/Trust.h>

#include <getopt.h>
#include <sys/random.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Export {

namespace {

// Where the help names the formats, the table below fills in one line each.
const char UsageHead[] =
    "Usage: ravlon-export [OPTION]... [REPORT]\n"
    "       ravlon-export diff [-o FILE] OLD NEW\n"
    "       ravlon-export load [--init] [REPORT]...\n"
    "       ravlon-export prune [--keep=N] [--days=D] [--changes-days=C]\n"
    "Turn a ravlon XML report into one of the formats below, or compare two reports.\n"
    "REPORT is a file, or standard input when it is absent or \"-\".\n"
    "\n"
    "  -f, --format=FORMAT  the format written, one of:\n";

const char UsageTail[] =
    "  -t, --table=NAME     the table that csv writes (default: the report's first)\n"
    "  -c, --configuration=FILE\n"
    "                       csv: the scan's configuration, whose columns head a table\n"
    "                       without rows (default: ravlon.xml beside ravlon-export)\n"
    "      --raw-values     csv: values that start with = + - @ as they are (by\n"
    "                       default they get a leading ' against spreadsheet formulas)\n"
    "      --allow-empty    export a report without rows (a failed scan gives one);\n"
    "                       without it such a report is an error\n"
    "  -o, --output=FILE    write to FILE instead of standard output; FILE is replaced\n"
    "                       only once the whole export has been written\n"
    "  -h, --help           print this help and exit\n"
    "  -V, --version        print the version and exit\n"
    "\n"
    "diff compares OLD with NEW table by table, rows matched by their key columns, and\n"
    "writes the added, removed and changed rows as JSON.\n"
    "\n"
    "load and prune fill a PostgreSQL fleet database and keep its history short;\n"
    "see 'ravlon-export load --help'.\n"
    "\n"
    "Exit status: 0 done (diff: the reports are equal), 1 the reports differ (diff),\n"
    "2 an error.\n";

// The values E and R are missing from the short option string in exportMain, so --allow-empty and
// --raw-values have no short form. The row of zeros ends the table for getopt_long.
const option LongOptions[] = {{"format", required_argument, nullptr, 'f'},
                              {"table", required_argument, nullptr, 't'},
                              {"output", required_argument, nullptr, 'o'},
                              {"help", no_argument, nullptr, 'h'},
                              {"version", no_argument, nullptr, 'V'},
                              {"allow-empty", no_argument, nullptr, 'E'},
                              {"raw-values", no_argument, nullptr, 'R'},
                              {"configuration", required_argument, nullptr, 'c'},
                              {nullptr, 0, nullptr, 0}};

// The option that getopt_long refused, as the user wrote it: a short option by its letter (it
// may stand in a cluster), a long one by its name. A missing value is always missing from the
// last word.
std::string refusedOption(char** argv, bool missingValue) {
    // For a missing value this is the option itself, as in "-hf", which does not start with "--"
    // and is reported as -f. An unknown long option leaves optopt at 0, and --colour=red is
    // reported as --colour. For an unknown short option optind may still point into the cluster,
    // so the letter in optopt is used instead of this word.
    const std::string word = argv[optind - 1];
    const bool isLong = missingValue ? word.rfind("--", 0) == 0 : optopt == 0;
    return isLong ? word.substr(0, word.find('=')) : std::string("-") + static_cast<char>(optopt);
}

// Makes a random UUID as a URN. The masks replace only the fixed bits: 0xAB in byte 6 becomes
// 0x4B, and 0xFF in byte 8 becomes 0xBF.
std::string newSerialNumber() {
    unsigned char bytes[16];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        // getrandom may return fewer bytes than asked for or be interrupted by a signal, so the
        // loop goes on from what is filled.
        const ssize_t count = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (count > 0) {
            filled += static_cast<std::size_t>(count);
        }
    }
    // Version 4 (random), variant 1.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    // 32 hex digits, 4 hyphens and the final NUL.
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return std::string("urn:uuid:") + text;
}

// The Z in the pattern is literal text that says UTC, so the time has to come from gmtime_r, not
// from local time.
std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc;
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Counts the rows on their way to the exporter.
class RowCounter : public RowSink {
public:
    // The sink is only referred to and must outlive the counter.
    explicit RowCounter(RowSink& sink) : m_Sink(sink) {}

    // The row is counted before it is passed on, so one that the exporter refuses counts too. The
    // exporter's answer goes back unchanged.
    bool row(const Row& row, std::string& why) override {
        ++m_Rows;
        return m_Sink.row(row, why);
    }
    std::size_t rows() const { return m_Rows; }

private:
    RowSink& m_Sink;
    std::size_t m_Rows = 0;
};

// Every call gives a new serial number and time. Only the two BOM formats call it, when their
// exporter is made.
BomInfo newBomInfo() {
    return BomInfo{RAVLON_VERSION, newSerialNumber(), utcNow()};
}

// make is a plain function pointer, so the lambdas in the table cannot capture anything; what an
// exporter needs has to come through the two parameters.
struct Format {
    const char* name;
    std::unique_ptr<Exporter> (*make)(Output& output, const CsvOptions& csv);
    const char* help;
};

// Every format the command writes; the first is the default.
const Format Formats[] = {
    {"jsonl", [](Output& output, const CsvOptions&) { return makeJsonLines(output); },
     "one JSON object per row (the default)"},
    {"json", [](Output& output, const CsvOptions&) { return makeJson(output); },
     "one JSON document of the tables and their rows"},
    {"csv", [](Output& output, const CsvOptions& csv) { return makeCsv(output, csv); },
     "one table as CSV (RFC 4180)"},
    {"cyclonedx",
     [](Output& output, const CsvOptions&) { return makeCycloneDx(output, newBomInfo()); },
     "a CycloneDX SBOM of the packages (JSON)"},
    {"spdx", [](Output& output, const CsvOptions&) { return makeSpdx(output, newBomInfo()); },
     "an SPDX 2.3 document of the packages (JSON)"},
};

// The match is exact, upper and lower case included. Null means unknown; otherwise the pointer
// leads into the static table and stays valid.
const Format* findFormat(std::string_view name) {
    for (const Format& format : Formats) {
        if (name == format.name) {
            return &format;
        }
    }
    return nullptr;
}

std::string formatNames() {
    std::string names;
    for (const Format& format : Formats) {
        names += names.empty() ? "" : &format == std::end(Formats) - 1 ? " or " : ", ";
        names += format.name;
    }
    return names;
}

std::string usage() {
    std::string text = UsageHead;
    for (const Format& format : Formats) {
        std::string line = "                         ";
        line += format.name;
        // Help texts start at column 37: "csv" ends at 25 + 3 = 28 and is padded by 9 spaces. A
        // name of 12 letters or more would still get one space.
        line.resize(std::max(line.size() + 1, std::size_t{37}), ' ');
        text += line + format.help + "\n";
    }
    return text + UsageTail;
}

// The output is opened first, so a bad path is reported before the report is read. It is also
// declared before the exporter that refers to it, and is therefore destroyed after it. Each early
// return leaves out commit, so that a failed export does not replace FILE.
int runExport(const std::string& source, const Format& format, const CsvOptions& csv,
              const std::string& outputPath) {
    Output output;
    std::string message;
    if (!output.open(outputPath, message)) {
        return fail(message);
    }
    std::unique_ptr<Exporter> exporter = format.make(output, csv);
    RowCounter counter(*exporter);
    if (!readReport(source, counter, message)) {
        return fail(message);
    }
    // A scan that failed still writes a well-formed report; exported as a valid document of
    // nothing, it would pass for a machine without software.
    if (counter.rows() == 0 && !csv.allowEmpty) {
        return fail("the report has no rows (a failed scan?); --allow-empty exports it anyway");
    }
    // finish completes the document and must come before commit, which makes it final.
    if (!exporter->finish(message) || !output.commit(message)) {
        return fail(message);
    }
    return ExitOk;
}

// Equal and different reports both give a document to commit. The exit code is chosen after that,
// so a failed commit yields ExitError and not ExitDifferent.
int runDiff(const std::string& oldReport, const std::string& newReport,
            const std::string& outputPath) {
    Output output;
    std::string message;
    if (!output.open(outputPath, message)) {
        return fail(message);
    }
    const DiffResult result = diffReports(oldReport, newReport, output, message);
    if (result == DiffResult::Failed || !output.commit(message)) {
        return fail(message);
    }
    return result == DiffResult::Equal ? ExitOk : ExitDifferent;
}

}  // namespace

int fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", Program, message.c_str());
    return ExitError;
}

int usageError(const std::string& message, const char* command) {
    std::fprintf(stderr, "%s: %s\nTry '%s%s --help' for more information.\n", Program,
                 message.c_str(), Program, command);
    return ExitError;
}

// Checks go from the general to the particular: libraries, subcommand, single options, then the
// combination of options and words. Nothing is opened for output until all of them have passed.
int exportMain(int argc, char** argv) {
    // Only a run as root is checked. An empty reason lets it go on; any other text ends it before
    // the arguments are looked at.
    if (Trust::isRoot()) {
        const std::string reason = Trust::checkLoadedLibraries();
        if (!reason.empty()) {
            return fail("the run is refused: " + reason);
        }
    }
    // Recognized only as the first word, since these commands parse options of their own. The
    // shift makes the command's name their argv[0]. A report file called load can be given as
    // ./load.
    if (argc > 1 && (std::string(argv[1]) == "load" || std::string(argv[1]) == "prune")) {
        return fleetMain(argc - 1, argv + 1);
    }
    // Stays null until -f is given, so that diff can tell an explicit format from the default.
    const Format* format = nullptr;
    CsvOptions csv;
    std::string outputPath;
    bool tableGiven = false;
    bool configurationGiven = false;
    // Keeps getopt_long from printing its own messages; usageError writes the only one.
    opterr = 0;
    optind = 1;
    for (;;) {
        // getopt_long sets this for long options only, so -1 means that the short form was used.
        // It has to be reset for each option.
        int longIndex = -1;
        // The leading colon makes a missing value come back as ':' instead of '?', which gives it
        // a message of its own.
        const int c = getopt_long(argc, argv, ":f:t:c:o:hV", LongOptions, &longIndex);
        if (c == -1) {
            break;
        }
        switch (c) {
            case 'f':
                format = findFormat(optarg);
                if (format == nullptr) {
                    return usageError("unknown format '" + std::string(optarg) + "' (" +
                                      formatNames() + ")");
                }
                break;
            case 't':
                csv.table = optarg;
                tableGiven = true;
                break;
            case 'o':
                // An empty path stands for standard output further on, so -o "" must not pass as
                // if no option had been given.
                if (*optarg == '\0') {
                    return usageError(std::string("option '") +
                                      (longIndex >= 0 ? "--output" : "-o") + "' needs a file name");
                }
                outputPath = optarg;
                break;
            case 'c':
                csv.configuration = optarg;
                configurationGiven = true;
                break;
            case 'E':
                csv.allowEmpty = true;
                break;
            case 'R':
                csv.rawValues = true;
                break;
            case 'h':
                std::fputs(usage().c_str(), stdout);
                // Output is buffered, so a full disk may show only at the flush; checking it turns
                // lost help text into an error code.
                return std::fflush(stdout) == 0 && !std::ferror(stdout) ? ExitOk : ExitError;
            case 'V':
                std::printf("%s %s\n", Program, RAVLON_VERSION);
                return std::fflush(stdout) == 0 && !std::ferror(stdout) ? ExitOk : ExitError;
            case ':':
                return usageError("option '" + refusedOption(argv, true) + "' needs a value");
            default:
                return usageError("unknown option '" + refusedOption(argv, false) + "'");
        }
    }
    // getopt_long has moved the words that are not options to the end, so options may also follow
    // the reports, as in "diff OLD NEW -o FILE".
    std::vector<std::string> words(argv + optind, argv + argc);
    if (!words.empty() && words[0] == "diff") {
        // Names one unsuitable option, the first in this fixed order and not in that of the
        // command line, by its long name even if the short one was typed. -o is absent because
        // diff accepts it.
        const char* exportOption = tableGiven           ? "--table"
                                   : configurationGiven ? "--configuration"
                                   : csv.allowEmpty     ? "--allow-empty"
                                   : csv.rawValues      ? "--raw-values"
                                   : format != nullptr  ? "--format"
                                                        : nullptr;
        if (exportOption != nullptr) {
            return usageError(std::string("diff takes no '") + exportOption + "'");
        }
        // The word diff itself is counted, so two reports make 3, and words[3] exists whenever
        // there are too many.
        if (words.size() != 3) {
            return usageError(words.size() < 3
                                  ? "diff needs two reports, OLD and NEW"
                                  : "diff takes two reports; '" + words[3] + "' is one too many");
        }
        // Standard input can be read through only once, so it cannot supply both reports.
        if (words[1] == "-" && words[2] == "-") {
            return usageError("diff can read only one of its reports from standard input");
        }
        return runDiff(words[1], words[2], outputPath);
    }
    if (words.size() > 1) {
        return usageError("one report at a time; '" + words[1] + "' is one too many");
    }
    if (format == nullptr) {
        format = &Formats[0];
    }
    // --allow-empty is left out of this check because runExport applies it to every format.
    if ((tableGiven || configurationGiven || csv.rawValues) &&
        std::string_view(format->name) != "csv") {
        return usageError(std::string("'") +
                          (tableGiven           ? "--table"
                           : configurationGiven ? "--configuration"
                                                : "--raw-values") +
                          "' is for -f csv only");
    }
    // Depends on the flag and not on an empty string, so an explicit -c "" is kept as given.
    if (!configurationGiven) {
        csv.configuration = defaultConfiguration();
    }
    return runExport(words.empty() ? std::string("-") : words[0], *format, csv, outputPath);
}

}  // namespace Export
