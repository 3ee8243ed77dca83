/*
 * Builds the list of installed snaps from snapd's state, or from the links in the mount folder
 * when the state cannot be read, and completes each snap from its snap.yaml. readSnaps drives it:
 * readState streams the JSON through SnapsOfState, which sets aside one document per snap, and
 * readMountFolder fills the same list only if that failed. The list is then sorted by name, and
 * parseSnapYaml adds its fields to the map that the first step began. Trouble with a single snap
 * costs a warning and a note, or that snap's entry, while the others are still read.
 */
#include "Snaps.h"
#include "FileText.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <yaml.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace Snap {

namespace {

// A snap.yaml is a few kilobytes; snapd's state grows with the snaps and their history.
constexpr std::size_t MaxYamlSize = 1 << 20;
// snap.yaml nests a few levels (apps, their plugs); the YAML parser's time grows with the square
// of the nesting, so deeper nesting is refused once it is reached.
constexpr int MaxYamlDepth = 64;
// 256 << 20 is 268,435,456 bytes. readState holds the whole text in memory while it parses, so
// this also bounds that buffer.
constexpr std::size_t MaxStateSize = std::size_t{256} << 20;

bool exists(const RootDir& root, const std::string& path) {
    struct stat status {};
    return root.stat(path, status, false);
}

// A revision as snapd writes it: digits, or "x" and digits for a snap installed from a file.
bool isRevision(const std::string& text) {
    // The offset skips a leading "x", and the size must exceed it, so "" and "x" alone are refused
    // while "7" and "x12" pass. The text becomes part of a path in readSnaps, hence no slash or
    // dot gets through.
    const std::size_t digits = !text.empty() && text[0] == 'x' ? 1 : 0;
    return text.size() > digits && text.size() <= 20 &&
           std::all_of(text.begin() + static_cast<long>(digits), text.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// Both spellings give one text: the string "x3" and the number -3 become "x3", and 12 becomes
// "12". Any other type gives an empty string, which isRevision refuses.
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

// The value must be a JSON object, as FindMember requires it; readState checks IsObject() before
// it asks. A missing member and one of another type both give an empty string.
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

// The members of data.snaps in snapd's state, each as a document of its own. The rest of the
// state (changes, tasks, notices) is most of the file; a parse into one document would hold
// all of it, some twenty times its size.
class SnapsOfState : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, SnapsOfState> {
public:
    std::vector<std::pair<std::string, rapidjson::Document>> snaps;

    // m_Depth counts the open objects and arrays: in {"data":{"snaps":{"foo":{}}}} the key data
    // comes at 1, snaps at 2 and foo at 3. While a snap is being copied its keys go straight to
    // the writer, so a "snaps" inside it does not touch the flags.
    bool Key(const char* text, rapidjson::SizeType length, bool copy) {
        if (m_Snap != nullptr) {
            return m_Snap->Key(text, length, copy);
        }
        const std::string_view key(text, length);
        if (m_Depth == 1) {
            m_InData = key == "data";
        } else if (m_Depth == 2) {
            m_InSnaps = m_InData && key == "snaps";
        } else if (m_Depth == 3 && m_SnapsOpen) {
            m_Name.assign(key);
        }
        return true;
    }
    // begin() needs the depth before this object is counted, which is 3 for a snap's value. The
    // test after the increment sees the data.snaps object itself at 3; m_Snap is still null then,
    // so that object is not copied. StartArray has no such test, so an array under "snaps" yields
    // no snap.
    bool StartObject() {
        if (m_Snap == nullptr) {
            begin();
        }
        ++m_Depth;
        if (m_Depth == 3 && m_InSnaps && m_Snap == nullptr) {
            m_SnapsOpen = true;
        }
        return m_Snap == nullptr || m_Snap->StartObject();
    }
    // The depth drops first: closing foo's object takes it from 4 to 3, which end() reads as the
    // snap being complete, while an inner object closes at 4 or deeper and leaves the copy open.
    bool EndObject(rapidjson::SizeType members) {
        --m_Depth;
        if (m_Depth == 2) {
            m_SnapsOpen = false;
        }
        return m_Snap == nullptr || (m_Snap->EndObject(members) && end());
    }
    bool StartArray() {
        if (m_Snap == nullptr) {
            begin();
        }
        ++m_Depth;
        return m_Snap == nullptr || m_Snap->StartArray();
    }
    bool EndArray(rapidjson::SizeType elements) {
        --m_Depth;
        return m_Snap == nullptr || (m_Snap->EndArray(elements) && end());
    }
    // Every scalar comes here (BaseReaderHandler hands them on as Default).
    bool Default() { return true; }
    bool Null() {
        return scalar([](Copy& c) { return c.Null(); });
    }
    bool Bool(bool b) {
        return scalar([b](Copy& c) { return c.Bool(b); });
    }
    bool Int(int i) {
        return scalar([i](Copy& c) { return c.Int(i); });
    }
    bool Uint(unsigned u) {
        return scalar([u](Copy& c) { return c.Uint(u); });
    }
    bool Int64(std::int64_t i) {
        return scalar([i](Copy& c) { return c.Int64(i); });
    }
    bool Uint64(std::uint64_t u) {
        return scalar([u](Copy& c) { return c.Uint64(u); });
    }
    bool Double(double x) {
        return scalar([x](Copy& c) { return c.Double(x); });
    }
    bool String(const char* text, rapidjson::SizeType length, bool copy) {
        return scalar([&](Copy& c) { return c.String(text, length, copy); });
    }

private:
    // A snap's value is written out again as it comes and parsed once it is complete.
    using Copy = rapidjson::Writer<rapidjson::StringBuffer>;

    // A value directly in data.snaps starts a snap's copy.
    void begin() {
        // Reset goes with the emptied buffer: a writer accepts one root value, so without it the
        // second snap could not be written.
        if (m_Depth == 3 && m_SnapsOpen) {
            m_Text.Clear();
            m_Copy.Reset(m_Text);
            m_Snap = &m_Copy;
        }
    }
    // Ends the snap's copy once its value is complete.
    bool end() {
        // Called after each value written to a copy, so the depth decides: at 4 or more the value
        // was a part of the snap, at 3 it was the snap. The document parsed here keeps its own
        // copies of the strings, which lets m_Text be cleared for the next snap.
        if (m_Depth == 3) {
            m_Snap = nullptr;
            snaps.emplace_back(m_Name, rapidjson::Document());
            snaps.back().second.Parse<rapidjson::kParseIterativeFlag>(m_Text.GetString(),
                                                                      m_Text.GetSize());
        }
        return true;
    }
    template <typename Event>
    bool scalar(Event event) {
        // A scalar directly in data.snaps, as in "foo": 5, is begun, written and ended within this
        // one call; readState later drops it as no object. If the writer returns false, so does
        // the handler, and the reader stops with an error.
        if (m_Snap == nullptr) {
            begin();
        }
        return m_Snap == nullptr || (event(*m_Snap) && end());
    }

    int m_Depth = 0;
    bool m_InData = false;
    bool m_InSnaps = false;
    bool m_SnapsOpen = false;
    std::string m_Name;
    // Must stay declared before m_Copy, which is constructed on it. m_Snap is null outside a snap
    // and points to this object's own m_Copy inside one.
    rapidjson::StringBuffer m_Text;
    Copy m_Copy{m_Text};
    Copy* m_Snap = nullptr;
};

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
    SnapsOfState state;
    rapidjson::Reader reader;
    rapidjson::MemoryStream stream(text.data(), text.size());
    // Iterative: nesting depth costs no stack, whatever the file holds.
    const rapidjson::ParseResult parsed =
        reader.Parse<rapidjson::kParseIterativeFlag>(stream, state);
    // o_Snaps is still untouched here, so when false sends readSnaps on to the mount folder, no
    // snap is listed twice.
    if (parsed.IsError()) {
        warn("unable to parse " + path + " at byte " + std::to_string(parsed.Offset()) + ": " +
             rapidjson::GetParseError_En(parsed.Code()));
        return false;
    }
    // A state without data.snaps has none: snapd has not installed anything yet.
    for (const auto& [name, snap] : state.snaps) {
        if (!snap.IsObject()) {
            warn("the state of the snap " + name + " in " + path + " is no object");
            continue;
        }
        Installed installed;
        installed.name = name;
        const auto current = snap.FindMember("current");
        const std::string revision =
            current == snap.MemberEnd() ? std::string() : revisionOf(current->value);
        // Without a revision neither the folder nor the .snap file can be named, so the snap is
        // left out altogether.
        if (!isRevision(revision)) {
            warn("the snap " + name + " in " + path + " has no current revision");
            continue;
        }
        installed.fields["revision"] = revision;
        installed.fields["channel"] = stringMember(snap, "channel");
        const bool active = trueMember(snap, "active");
        installed.fields["status"] = active ? "active" : "disabled";
        // Notes are joined by commas in a fixed order: an inactive snap in devmode gets
        // "disabled,devmode". An active one without flags stays empty until readSnaps turns that
        // into "-".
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
                // The id is taken from the entry whose revision is the current one. Both sides go
                // through revisionOf, so a number 12 here matches a string "12" there; if several
                // entries match, the last one counts.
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
    // The names are gathered first so that the directory is closed before the links are read.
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
        // The link's target is stored unchecked; readSnaps tests it with isRevision and keeps the
        // snap as broken if it fails. Channel, status and snap_id stay unset, as only the state
        // gives them.
        installed.fields["revision"] = std::move(target);
        o_Snaps.push_back(std::move(installed));
    }
}

void addNote(std::string& notes, const char* note) {
    // This finds substrings, so it works only while no note is contained in another, as is the
    // case with those used here.
    if (notes.find(note) == std::string::npos) {
        notes += (notes.empty() ? "" : ",") + std::string(note);
    }
}

}  // namespace

// o_Fields is written only after the whole document has been accepted, so a file that fails
// halfway leaves the caller's map as it was. Each return after yaml_parser_initialize succeeds has
// to delete the parser.
bool parseSnapYaml(std::string_view text, std::map<std::string, std::string, std::less<>>& o_Fields,
                   std::string& o_Error) {
    static const char* const kKeys[] = {"name", "version",     "summary", "license",
                                        "base", "confinement", "type",    "grade"};
    yaml_parser_t parser;
    if (yaml_parser_initialize(&parser) == 0) {
        o_Error = "out of memory";
        return false;
    }
    // libyaml reads from this memory without copying it, so text must stay alive until the loop
    // ends.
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
        // The message is built before the parser is deleted because problem is read from it.
        // libyaml counts lines from 0, hence the + 1.
        if (yaml_parser_parse(&parser, &event) == 0) {
            o_Error = std::string(parser.problem != nullptr ? parser.problem : "a parse error") +
                      " at line " + std::to_string(parser.problem_mark.line + 1);
            yaml_parser_delete(&parser);
            return false;
        }
        const yaml_event_type_t type = event.type;
        // At depth 1 nodes alternate between key and value. For "apps: {a: b}" the scalar apps is
        // the key and the mapping's start event its value; a and b come at depth 2 and are passed
        // over, and the end event is no node, so the next scalar is a key again.
        if (depth == 1 && (type == YAML_SCALAR_EVENT || type == YAML_ALIAS_EVENT ||
                           type == YAML_MAPPING_START_EVENT || type == YAML_SEQUENCE_START_EVENT)) {
            if (expectKey) {
                key = type == YAML_SCALAR_EVENT
                          ? std::string(reinterpret_cast<const char*>(event.data.scalar.value),
                                        event.data.scalar.length)
                          : std::string();
            } else if (type == YAML_SCALAR_EVENT &&
                       std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys)) {
                // A repeated key overwrites the earlier value. A value given as an alias or a
                // collection is skipped, which leaves the field unset.
                fields[key] = std::string(reinterpret_cast<const char*>(event.data.scalar.value),
                                          event.data.scalar.length);
            }
            expectKey = !expectKey;
        }
        if (type == YAML_MAPPING_START_EVENT || type == YAML_SEQUENCE_START_EVENT) {
            sawMapping = sawMapping || (depth == 0 && type == YAML_MAPPING_START_EVENT);
            // The 64th level is still accepted and the 65th refused. The early return must free
            // the current event as well as the parser.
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
        // Frees what the event holds, so the test below uses the copy in type.
        yaml_event_delete(&event);
        // One document is read; what follows it is not snap.yaml's.
        if (type == YAML_DOCUMENT_END_EVENT || type == YAML_STREAM_END_EVENT) {
            break;
        }
    }
    yaml_parser_delete(&parser);
    // An empty file, a lone scalar and a top-level sequence end here. The sequence also ran at
    // depth 1 and may have filled the local map, which is dropped.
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
    // True with an empty list is a valid answer, and the mount folder is then not searched. It is
    // still looked up below, because the paths of snaps known from the state are built on it.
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
        // This reference and notes below stay valid while parseSnapYaml and try_emplace add
        // fields, because inserting into a std::map moves no element. A container that relocates
        // its elements would break both.
        const std::string& revision = fields["revision"];
        // For foo at revision 12 under /snap this gives /snap/foo/12, its meta/snap.yaml and
        // /var/lib/snapd/snaps/foo_12.snap. File reads take the bare path beside root; fields and
        // warnings take the one from root.show.
        const std::string folder = mountFolder + "/" + snap.name + "/" + revision;
        fields["path"] = root.show(folder);
        fields["file"] = root.show(snapd + "/snaps/" + snap.name + "_" + revision + ".snap");
        std::string& notes = fields["notes"];
        const std::string yamlFile = folder + "/meta/snap.yaml";
        const std::string yamlPath = root.show(yamlFile);
        std::string text;
        int fileError = 0;
        std::string error;
        // Only a snap from the mount folder can fail this, since readState has already dropped
        // those without a valid revision. The test comes before the read so that an odd link
        // target is not followed into a path.
        if (!isRevision(revision)) {
            warn("the link " + root.show(mountFolder) + "/" + snap.name +
                 "/current names no revision");
            addNote(notes, "broken");
        } else if (FileText::readFile(root, yamlFile, text, fileError, MaxYamlSize) !=
                   FileText::Read::Done) {
            warn("unable to read " + yamlPath + ": " + FileText::reason(fileError, MaxYamlSize));
            // A broken snap stays in the list with its name, revision and paths; only the fields
            // from snap.yaml and their defaults are missing.
            addNote(notes, "broken");
        } else if (!parseSnapYaml(text, fields, error)) {
            warn("unable to parse " + yamlPath + ": " + error);
            addNote(notes, "broken");
        } else {
            // The defaults come after the parse and only for absent keys, so what snap.yaml says
            // wins.
            fields.try_emplace("type", "app");
            fields.try_emplace("confinement", "strict");
            if (fields["confinement"] == "classic") {
                addNote(notes, "classic");
            }
        }
        // This has to come last: with "-" set earlier, addNote would produce "-,classic".
        if (notes.empty()) {
            notes = "-";
        }
    }
    return inventory;
}

}  // namespace Snap
