// The export formats. Each exporter takes the rows of one report in order and writes its format
// to an Output as it goes, holding no more than a row (and, for the BOM, the machine's row and
// the dependency graph of Graph.h, written at the end).
#pragma once

#include "Output.h"
#include "Report.h"

#include <memory>
#include <string>

namespace Export {

class Exporter : public RowSink {
public:
    // After the last row: completes the document. False with why when it cannot be made.
    virtual bool finish(std::string& why) = 0;
};

// One JSON object per row and line: {"table": ..., "<column>": "<value>", ...}.
std::unique_ptr<Exporter> makeJsonLines(Output& output);
// {"tables": [{"name", "version", "key": [...], "columns": [...], "rows": [{...}]}]}, one table
// entry per run of rows of the same table and version.
std::unique_ptr<Exporter> makeJson(Output& output);
struct CsvOptions {
    // The table written: the first of the report when empty.
    std::string table;
    // A report names no columns of a table it holds no rows of: the header of such a table
    // comes from this configuration document (the scan's). A table it does not define either
    // is an error unless allowEmpty, and then an empty document.
    std::string configuration;
    bool allowEmpty = false;
    // Unless set, a field that starts with = + - @, a tab or a carriage return gets a leading
    // apostrophe, so that a spreadsheet shows it as text instead of running it as a formula.
    bool rawValues = false;
};
// RFC 4180 CSV of one table.
std::unique_ptr<Exporter> makeCsv(Output& output, const CsvOptions& options);

// What the BOM says about its own making.
struct BomInfo {
    std::string toolVersion;
    // "urn:uuid:..." and "YYYY-MM-DDThh:mm:ssZ".
    std::string serialNumber;
    std::string timestamp;
};
// A CycloneDX JSON BOM: tables with a Purl column are packages, the System table the machine.
// A package row's Depends column lists the keys of the rows of its table it depends on,
// separated by commas; its Manual column "yes" marks it as installed on request. A dpkg or rpm
// row's source package (Components.h) is a component too, once per purl, and the row's
// pedigree ancestor.
std::unique_ptr<Exporter> makeCycloneDx(Output& output, const BomInfo& info);
// An SPDX 2.3 JSON document of the same packages, source packages, graph and machine; info's
// serial number is its namespace.
std::unique_ptr<Exporter> makeSpdx(Output& output, const BomInfo& info);

}  // namespace Export
