// Writes or checks the field lists of the documentation from the shipped plug-ins' own field
// declarations (describeFields), so that a plug-in's fields are described in one place.
//
//   field_docs --check|--write <plug-ins folder> <configuration.md> <ravlon.xml.5>
//
// Each list stands between two marker lines, in Markdown
//     <!-- fields of EXPRESSION -->  ...  <!-- end of fields -->
// and in the man page
//     .\" fields of EXPRESSION  ...  .\" end of fields
// The plug-ins' failures (PluginFailure.h) stand in both files between
//     <!-- plug-in failures -->  ...  <!-- end of failures -->
//     .\" plug-in failures  ...  .\" end of failures
// --check exits with 1 and names the files that differ; --write rewrites them. Every shipped
// plug-in must declare its fields and every declared list must have its place in both files.
#include "PluginFailure.h"

#include <qor/PluginSDK.h>

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Group {
    std::vector<std::string> names;
    const PluginSDK::FieldDeclaration* first;
};

// Fields in a row that share meaning, source and kind are documented together.
std::vector<Group> groups(const PluginSDK::FieldTable& table) {
    std::vector<Group> result;
    for (std::size_t i = 0; i < table.count; ++i) {
        const PluginSDK::FieldDeclaration& field = table.fields[i];
        if (!result.empty()) {
            const PluginSDK::FieldDeclaration& last = *result.back().first;
            if (std::string(last.meaning) == field.meaning &&
                std::string(last.source) == field.source && last.isVirtual == field.isVirtual) {
                result.back().names.emplace_back(field.name);
                continue;
            }
        }
        result.push_back({{field.name}, &field});
    }
    return result;
}

std::string markdown(const PluginSDK::FieldTable& table) {
    std::string text;
    if (table.otherFields != nullptr) {
        text += std::string("Besides those below, ") + table.otherFields + ".\n\n";
    }
    text += "| Field | Value | Source |\n|---|---|---|\n";
    for (const Group& group : groups(table)) {
        std::string names;
        for (const std::string& name : group.names) {
            names += (names.empty() ? "`" : ", `") + name + "`";
        }
        text += "| " + names + " | " + group.first->meaning + " | " +
                (group.first->isVirtual ? "virtual, from " : "") + group.first->source + " |\n";
    }
    return text;
}

// Roff text: `name` in bold, hyphens and backslashes escaped.
std::string roff(const std::string& markdownText) {
    std::string text;
    bool bold = false;
    for (const char c : markdownText) {
        if (c == '`') {
            text += bold ? "\\fR" : "\\fB";
            bold = !bold;
        } else if (c == '-') {
            text += "\\-";
        } else if (c == '\\') {
            text += "\\e";
        } else if (c == '/' || c == '&' || c == '?') {
            // Long paths and URLs may break after these.
            text += c;
            text += "\\:";
        } else {
            text += c;
        }
    }
    if (!text.empty() && (text[0] == '.' || text[0] == '\'')) {
        text.insert(0, "\\&");
    }
    return text;
}

std::string man(const PluginSDK::FieldTable& table) {
    // Left-aligned: a URL broken across lines leaves lines without a blank to stretch.
    std::string text = ".na\n.RS\n";
    if (table.otherFields != nullptr) {
        text += ".TP\nother names\n" + roff(table.otherFields) + "\n";
    }
    for (const Group& group : groups(table)) {
        text += group.names.size() == 1 ? ".TP\n.B" : ".TP\n.BR";
        for (std::size_t i = 0; i < group.names.size(); ++i) {
            text += (i == 0 ? " " : " \", \" ") + roff(group.names[i]);
        }
        text += "\n" + roff(group.first->meaning) + " (" +
                (group.first->isVirtual ? "virtual, from " : "") + roff(group.first->source) +
                ")\n";
    }
    return text + ".RE\n.ad\n";
}

std::string markdownFailures() {
    std::string text = "| Number | Meaning |\n|---|---|\n";
    for (const PluginFailure::Code code : PluginFailure::All) {
        text += "| `" + std::to_string(code) + "` | " + PluginFailure::text(code) + " |\n";
    }
    return text;
}

std::string manFailures() {
    std::string text = ".RS\n";
    for (const PluginFailure::Code code : PluginFailure::All) {
        text +=
            ".TP\n.B " + roff(std::to_string(code)) + "\n" + roff(PluginFailure::text(code)) + "\n";
    }
    return text + ".RE\n";
}

struct Markers {
    std::string open;  // followed by the expression's name
    std::string close;
    // Around the failures.
    std::string failures;
    std::string failuresEnd;
};

// Replaces the lines between the failures' markers with body; false with why when they are
// not there.
bool renderFailures(std::string& io_Text, const Markers& markers, const std::string& body,
                    std::string& o_Why) {
    const std::string open = markers.failures + "\n";
    const std::string close = markers.failuresEnd + "\n";
    const std::size_t start = io_Text.find(open);
    const std::size_t end = start == std::string::npos ? start : io_Text.find(close, start);
    if (end == std::string::npos) {
        o_Why = "no place for the plug-ins' failures (" + markers.failures + ")";
        return false;
    }
    io_Text.replace(start + open.size(), end - start - open.size(), body);
    return true;
}

// Replaces the text between each pair of markers; false with why for a marker without a list
// or a list without its marker.
bool render(const std::string& input, const Markers& markers,
            const std::map<std::string, const PluginSDK::FieldTable*>& tables,
            std::string (*format)(const PluginSDK::FieldTable&), std::string& o_Output,
            std::string& o_Why) {
    std::istringstream lines(input);
    std::string line;
    std::map<std::string, bool> placed;
    bool skipping = false;
    while (std::getline(lines, line)) {
        if (skipping) {
            if (line == markers.close) {
                o_Output += line + "\n";
                skipping = false;
            }
            continue;
        }
        o_Output += line + "\n";
        if (line.rfind(markers.open, 0) != 0) {
            continue;
        }
        const std::string expression = line.substr(markers.open.size());
        const auto found = tables.find(expression.substr(0, expression.find(' ')));
        if (found == tables.end()) {
            o_Why = "no plug-in declares the fields of " + expression;
            return false;
        }
        o_Output += format(*found->second);
        placed[found->first] = true;
        skipping = true;
    }
    if (skipping) {
        o_Why = "a list of fields has no end marker";
        return false;
    }
    for (const auto& [expression, table] : tables) {
        if (!placed[expression]) {
            o_Why =
                "no place for the fields of " + expression + " (" + markers.open + expression + ")";
            return false;
        }
    }
    return true;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() != 4 || (args[0] != "--check" && args[0] != "--write")) {
        std::cerr << "usage: field_docs --check|--write PLUGINS CONFIGURATION_MD MAN_PAGE\n";
        return 2;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(args[1])) {
        if (entry.path().extension() == ".so") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    std::map<std::string, const PluginSDK::FieldTable*> tables;
    for (const auto& file : files) {
        void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        void* symbol = library == nullptr ? nullptr : dlsym(library, "describeFields");
        const PluginSDK::FieldTable* table =
            symbol == nullptr ? nullptr : reinterpret_cast<DescribeFieldsFunction>(symbol)();
        if (table == nullptr) {
            std::cerr << file << " declares no fields (PLUGIN_DEFINE_FIELDS)\n";
            return 1;
        }
        tables[table->expression] = table;
    }
    const struct {
        std::string path;
        Markers markers;
        std::string (*format)(const PluginSDK::FieldTable&);
        std::string failures;
    } documents[] = {
        {args[2],
         {"<!-- fields of ", "<!-- end of fields -->", "<!-- plug-in failures -->",
          "<!-- end of failures -->"},
         markdown,
         markdownFailures()},
        {args[3],
         {".\\\" fields of ", ".\\\" end of fields", ".\\\" plug-in failures",
          ".\\\" end of failures"},
         man,
         manFailures()},
    };
    int status = 0;
    for (const auto& document : documents) {
        const std::string input = readAll(document.path);
        std::string output;
        std::string why;
        if (!render(input, document.markers, tables, document.format, output, why) ||
            !renderFailures(output, document.markers, document.failures, why)) {
            std::cerr << document.path << ": " << why << "\n";
            return 1;
        }
        if (output == input) {
            continue;
        }
        if (args[0] == "--write") {
            std::ofstream(document.path, std::ios::binary) << output;
        } else {
            std::cerr << document.path
                      << " differs from the plug-ins' field declarations or failures: build the "
                         "target "
                         "field-docs to write it again\n";
            status = 1;
        }
    }
    return status;
}
