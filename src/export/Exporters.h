// The export formats. Each exporter takes the rows of one report in order and writes its format
// to an Output as it goes, holding no more than a row (the machine's row for the BOM).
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
// RFC 4180 CSV of one table: the first of the report when table is empty.
std::unique_ptr<Exporter> makeCsv(Output& output, const std::string& table);

// What the BOM says about its own making.
struct BomInfo {
    std::string toolVersion;
    // "urn:uuid:..." and "YYYY-MM-DDThh:mm:ssZ".
    std::string serialNumber;
    std::string timestamp;
};
// A CycloneDX JSON BOM: tables with a Purl column are packages, the System table the machine.
std::unique_ptr<Exporter> makeCycloneDx(Output& output, const BomInfo& info);
// An SPDX 2.3 JSON document of the same packages and machine; info's serial number is its
// namespace.
std::unique_ptr<Exporter> makeSpdx(Output& output, const BomInfo& info);

}  // namespace Export
