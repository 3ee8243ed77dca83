// What a run of the scanner says of itself, for the Scan table and the BOMs made from its
// report (which ravlon made it, when, with which configuration).
//
// Fields:
//   scan.version        the version of ravlon: the plug-in is built and shipped with it
//   scan.start          when the scan started (the plug-in is loaded before any table is
//                       computed), UTC as RFC 3339 writes it: YYYY-MM-DDThh:mm:ssZ
//   scan.configuration  the configuration document of the run, absolute: the value of -c on
//                       the scanner's command line, else the default document beside the
//                       executable (dalvex.default_config_file of its properties file);
//                       absent when neither can be had (the plug-in outside the scanner)
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace System {

class ScanInfo {
public:
    explicit ScanInfo(std::time_t start) : m_Start(start) {}

    // True for the three fields above; false for any other name, or when the field has no
    // value.
    bool getField(std::string_view field, std::string& o_Value) const;
    static bool isScanField(std::string_view field);

    // The -c value of a command line as /proc/<pid>/cmdline holds it (words ending with
    // NUL, the program word first); false when it has none.
    static bool configurationOption(std::string_view commandLine, std::string& o_Value);
    // t as YYYY-MM-DDThh:mm:ssZ.
    static std::string utcTime(std::time_t t);

private:
    bool configurationFile(std::string& o_Value) const;

    std::time_t m_Start;
};

}  // namespace System
