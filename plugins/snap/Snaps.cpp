#include "Snaps.h"
#include "FileText.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <yaml.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace Snap {

namespace {

// A snap.yaml is a few kilobytes; snapd's state grows with the snaps and their history.
constexpr std::size_t MaxYamlSize = 1 << 20;
// snap.yaml nests a few levels (apps, their plugs); the YAML parser's time grows with the square
// of the nesting, so deeper nesting is refused once it is reached.
constexpr int MaxYamlDepth = 64;
constexpr std::size_t MaxStateSize = std::size_t{256} << 20;

bool exists(const RootDir& root, const std::string& path) {
    struct stat status {};
    return root.stat(path, status, false);
}

// A revision as snapd writes it: digits, or "x" and digits for a snap installed from a file.
bool isRevision(const std::string& text) {
    const std::size_t digits = !text.empty() && text[0] == 'x' ? 1 : 0;
    return text.size() > digits && text.size() <= 20 &&
           std::all_of(text.begin() + static_cast<long>(digits), text.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

std::string revisionOf(const rapidjson::Value& value) {
    if (value.IsString()) {
        return std::string(value.GetString(), value.GetStringLength());
    }
    if (value.IsInt64()) {
        const long long number = value.GetInt64();
        return number < 0 ? "x" + std::to_string(-number) : std::to_string(number);
    }
    return {};
}

std::string stringMember(const rapidjson::Value& object, const char* name) {
    const auto found = object.FindMember(name);
    if (found == object.MemberEnd() || !found->value.IsString()) {
        return {};
    }
    return std::string(found->value.GetString(), found->value.GetStringLength());
}

bool trueMember(const rapidjson::Value& object, const char* name) {
    const auto found = object.FindMember(name);
    return found != object.MemberEnd() && found->value.IsBool() && found->value.GetBool();
}

// The snaps of snapd's state; false when the state cannot be had (a warning says why, except
// for a missing file).
bool readState(const RootDir& root, const std::string& file, std::vector<Installed>& o_Snaps,
               const Warn& warn) {
    std::string text;
    int error = 0;
    const std::string path = root.show(file);
    if (FileText::readFile(root, file, text, error, MaxStateSize) != FileText::Read::Done) {
        if (exists(root, file)) {
            warn("unable to read " + path + ": " + FileText::reason(error, MaxStateSize));
        }
        return false;
    }
    rapidjson::Document state;
    // Iterative: nesting depth costs no stack, whatever the file holds.
    state.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    if (state.HasParseError()) {
        warn("unable to parse " + path + " at byte " + std::to_string(state.GetErrorOffset()) +
             ": " + rapidjson::GetParseError_En(state.GetParseError()));
        return false;
    }
    const rapidjson::Value* snaps = nullptr;
    if (state.IsObject()) {
        const auto data = state.FindMember("data");
        if (data != state.MemberEnd() && data->value.IsObject()) {
            const auto found = data->value.FindMember("snaps");
            if (found != data->value.MemberEnd() && found->value.IsObject()) {
                snaps = &found->value;
            }
        }
    }
    if (snaps == nullptr) {
        // A state without data.snaps: snapd has not installed anything yet.
        return true;
    }
    for (const auto& member : snaps->GetObject()) {
        const std::string name(member.name.GetString(), member.name.GetStringLength());
        if (!member.value.IsObject()) {
            warn("the state of the snap " + name + " in " + path + " is no object");
            continue;
        }
        const rapidjson::Value& snap = member.value;
        Installed installed;
        installed.name = name;
        const auto current = snap.FindMember("current");
        const std::string revision =
            current == snap.MemberEnd() ? std::string() : revisionOf(current->value);
        if (!isRevision(revision)) {
            warn("the snap " + name + " in " + path + " has no current revision");
            continue;
        }
        installed.fields["revision"] = revision;
        installed.fields["channel"] = stringMember(snap, "channel");
        const bool active = trueMember(snap, "active");
        installed.fields["status"] = active ? "active" : "disabled";
        std::string notes = active ? "" : "disabled";
        for (const char* flag : {"devmode", "jailmode"}) {
            if (trueMember(snap, flag)) {
                notes += (notes.empty() ? "" : ",") + std::string(flag);
            }
        }
        installed.fields["notes"] = notes;
        const auto sequence = snap.FindMember("sequence");
        if (sequence != snap.MemberEnd() && sequence->value.IsArray()) {
            for (const auto& side : sequence->value.GetArray()) {
                if (!side.IsObject()) {
                    continue;
                }
                const auto sideRevision = side.FindMember("revision");
                if (sideRevision != side.MemberEnd() &&
                    revisionOf(sideRevision->value) == revision) {
                    installed.fields["snap_id"] = stringMember(side, "snap-id");
                }
            }
        }
        o_Snaps.push_back(std::move(installed));
    }
    return true;
}

// Without a state: every snap folder with a "current" link naming a revision.
void readMountFolder(const RootDir& root, const std::string& mountFolder,
                     std::vector<Installed>& o_Snaps, const Warn& warn) {
    DIR* dir = root.openDirectory(mountFolder);
    if (dir == nullptr) {
        warn("unable to read " + root.show(mountFolder) + ": " + std::strerror(errno));
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        std::string target;
        if (!root.readLink(mountFolder + "/" + name + "/current", target)) {
            continue;  // "bin", "README", a snap being removed
        }
        Installed installed;
        installed.name = name;
        installed.fields["revision"] = std::move(target);
        o_Snaps.push_back(std::move(installed));
    }
}

void addNote(std::string& notes, const char* note) {
    if (notes.find(note) == std::string::npos) {
        notes += (notes.empty() ? "" : ",") + std::string(note);
    }
}

}  // namespace

bool parseSnapYaml(std::string_view text, std::map<std::string, std::string, std::less<>>& o_Fields,
                   std::string& o_Error) {
    static const char* const kKeys[] = {"name", "version",     "summary", "license",
                                        "base", "confinement", "type",    "grade"};
    yaml_parser_t parser;
    if (yaml_parser_initialize(&parser) == 0) {
        o_Error = "out of memory";
        return false;
    }
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    // Only scalars directly in the top mapping count; depth tracks the nesting around them.
    int depth = 0;
    bool sawMapping = false;
    bool expectKey = true;
    std::string key;
    std::map<std::string, std::string, std::less<>> fields;
    for (;;) {
        yaml_event_t event;
        if (yaml_parser_parse(&parser, &event) == 0) {
            o_Error = std::string(parser.problem != nullptr ? parser.problem : "a parse error") +
                      " at line " + std::to_string(parser.problem_mark.line + 1);
            yaml_parser_delete(&parser);
            return false;
        }
        const yaml_event_type_t type = event.type;
        if (depth == 1 && (type == YAML_SCALAR_EVENT || type == YAML_ALIAS_EVENT ||
                           type == YAML_MAPPING_START_EVENT || type == YAML_SEQUENCE_START_EVENT)) {
            if (expectKey) {
                key = type == YAML_SCALAR_EVENT
                          ? std::string(reinterpret_cast<const char*>(event.data.scalar.value),
                                        event.data.scalar.length)
                          : std::string();
            } else if (type == YAML_SCALAR_EVENT &&
                       std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys)) {
                fields[key] = std::string(reinterpret_cast<const char*>(event.data.scalar.value),
                                          event.data.scalar.length);
            }
            expectKey = !expectKey;
        }
        if (type == YAML_MAPPING_START_EVENT || type == YAML_SEQUENCE_START_EVENT) {
            sawMapping = sawMapping || (depth == 0 && type == YAML_MAPPING_START_EVENT);
            if (++depth > MaxYamlDepth) {
                o_Error = "it nests deeper than " + std::to_string(MaxYamlDepth) +
                          " levels at line " + std::to_string(event.start_mark.line + 1);
                yaml_event_delete(&event);
                yaml_parser_delete(&parser);
                return false;
            }
        } else if (type == YAML_MAPPING_END_EVENT || type == YAML_SEQUENCE_END_EVENT) {
            --depth;
        }
        yaml_event_delete(&event);
        // One document is read; what follows it is not snap.yaml's.
        if (type == YAML_DOCUMENT_END_EVENT || type == YAML_STREAM_END_EVENT) {
            break;
        }
    }
    yaml_parser_delete(&parser);
    if (!sawMapping) {
        o_Error = "it is no mapping";
        return false;
    }
    for (auto& [name, value] : fields) {
        o_Fields[name] = std::move(value);
    }
    return true;
}

Inventory readSnaps(const RootDir& root, const Warn& warn) {
    Inventory inventory;
    const std::string snapd = "/var/lib/snapd";
    inventory.stateRead = readState(root, snapd + "/state.json", inventory.snaps, warn);
    std::string mountFolder = "/snap";
    if (!exists(root, mountFolder)) {
        mountFolder = snapd + "/snap";
    }
    inventory.mountFolderFound = exists(root, mountFolder);
    if (!inventory.stateRead && inventory.mountFolderFound) {
        readMountFolder(root, mountFolder, inventory.snaps, warn);
    }
    std::sort(inventory.snaps.begin(), inventory.snaps.end(),
              [](const Installed& a, const Installed& b) { return a.name < b.name; });
    for (Installed& snap : inventory.snaps) {
        auto& fields = snap.fields;
        const std::string& revision = fields["revision"];
        const std::string folder = mountFolder + "/" + snap.name + "/" + revision;
        fields["path"] = root.show(folder);
        fields["file"] = root.show(snapd + "/snaps/" + snap.name + "_" + revision + ".snap");
        std::string& notes = fields["notes"];
        const std::string yamlFile = folder + "/meta/snap.yaml";
        const std::string yamlPath = root.show(yamlFile);
        std::string text;
        int fileError = 0;
        std::string error;
        if (!isRevision(revision)) {
            warn("the link " + root.show(mountFolder) + "/" + snap.name +
                 "/current names no revision");
            addNote(notes, "broken");
        } else if (FileText::readFile(root, yamlFile, text, fileError, MaxYamlSize) !=
                   FileText::Read::Done) {
            warn("unable to read " + yamlPath + ": " + FileText::reason(fileError, MaxYamlSize));
            addNote(notes, "broken");
        } else if (!parseSnapYaml(text, fields, error)) {
            warn("unable to parse " + yamlPath + ": " + error);
            addNote(notes, "broken");
        } else {
            fields.try_emplace("type", "app");
            fields.try_emplace("confinement", "strict");
            if (fields["confinement"] == "classic") {
                addNote(notes, "classic");
            }
        }
        if (notes.empty()) {
            notes = "-";
        }
    }
    return inventory;
}

}  // namespace Snap
