/*
 * Decides whether a Python requirement applies to an interpreter, and turns the sections of an
 * egg's requires text into requirements of the same form. For each requirement evaluate() builds a
 * RequirementParser, which steps over the extras and versions after checking their form and works
 * out the marker while reading it. A marker comparison is tried as a version comparison first,
 * through VersionParser and compare(), and as plain text when its right side forms no version
 * specifier. The parser carries its position and a validity flag through one text, so an instance
 * serves for one parse; nothing that changes is kept between calls.
 */
#include "Requirements.h"

#include "Ascii.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace Python {

namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), Ascii::lower);
    return out;
}

// A version as the packaging specifications write it, parsed to what orders it.
struct Version {
    // The number before '!', as in "1!2.0"; 0 when none is written.
    std::uint64_t epoch = 0;
    // As many numbers as were written: compare() treats 1.0 and 1.0.0 as equal, but a prefix match
    // depends on how many the specifier has.
    std::vector<std::uint64_t> release;
    // Numbered in sort order, 0 to 2, so that compare() can order by it directly.
    int preKind = -1;  // a, b, rc; -1 for none
    std::uint64_t pre = 0;
    // Optional because "no post part" and "post 0" differ: 1.0 sorts before 1.0.post0.
    std::optional<std::uint64_t> post;
    // Optional for the same reason, but the other way round: 1.0.dev0 sorts before 1.0.
    std::optional<std::uint64_t> dev;
    // The segments after '+', in lower case because the parser reads a lowered copy.
    std::vector<std::string> local;

    // A development part is enough, whatever else the version has: 1.0.post1.dev2 counts as a
    // pre-release.
    bool isPrerelease() const { return preKind >= 0 || dev.has_value(); }
};

// A text read from the front, as both parsers below step through it.
class Cursor {
protected:
    explicit Cursor(std::string_view text) : m_Text(text) {}

    void skipBlanks() {
        while (m_At < m_Text.size() && Ascii::isBlank(m_Text[m_At])) {
            ++m_At;
        }
    }
    bool accept(char c) {
        if (m_At < m_Text.size() && m_Text[m_At] == c) {
            ++m_At;
            return true;
        }
        return false;
    }

    // A view, so the text must outlive the cursor.
    std::string_view m_Text;
    // Never beyond m_Text.size(): compare() and substr() throw for a start past the end, and both
    // are called with it unchecked.
    std::size_t m_At = 0;
};

// The lowered copy that a version parser reads, made before its cursor.
struct LoweredText {
    // A base class rather than a member of VersionParser, because members are constructed after
    // all bases and Cursor needs the string to exist already.
    std::string m_Lowered;
};

// The order of the bases matters: they are constructed as listed, so with Cursor first it would
// take a view of a string not yet constructed.
class VersionParser : private LoweredText, private Cursor {
public:
    explicit VersionParser(std::string_view text) : LoweredText{lowered(text)}, Cursor(m_Lowered) {}

    // Succeeds when the whole text is used up. With wildcard set, the release must be followed by
    // ".*" and nothing but blanks: "3.*" gives the release {3}, "3.8" fails. o_Version must be
    // fresh, since numbers are appended to it, and it is left partly filled on failure.
    bool parse(Version& o_Version, bool wildcard) {
        skipBlanks();
        accept('v');
        // Whether the first number is an epoch shows only at the next character. "1!2.3" gives
        // epoch 1 and release {2, 3}; for "2.3" the 2 is moved to the release and the epoch set
        // back to 0.
        if (!number(o_Version.epoch)) {
            return false;
        }
        if (accept('!')) {
            o_Version.release.push_back(0);
            if (!number(o_Version.release.back())) {
                return false;
            }
        } else {
            o_Version.release.push_back(o_Version.epoch);
            o_Version.epoch = 0;
        }
        // The dot is taken only when a digit follows, so that in "1.0.dev1" or "1.*" it is left
        // for the steps below.
        while (m_At + 1 < m_Text.size() && m_Text[m_At] == '.' &&
               Ascii::isDigit(m_Text[m_At + 1])) {
            ++m_At;
            o_Version.release.push_back(0);
            // The result needs no test: a number that is too large stops in front of its remaining
            // digits, which no later step accepts, so the parse fails at the end.
            number(o_Version.release.back());
        }
        if (wildcard) {
            const bool star = m_Text.compare(m_At, 2, ".*") == 0;
            m_At += star ? 2 : 0;
            skipBlanks();
            return star && m_At == m_Text.size();
        }
        preRelease(o_Version);
        postRelease(o_Version);
        // Kept to give back a separator that no "dev" follows. A bare ".dev" gives dev 0, which
        // still differs from having no dev part.
        const std::size_t devStart = m_At;
        separator();
        if (word({"dev"}) >= 0) {
            o_Version.dev = optionalNumber();
        } else {
            m_At = devStart;
        }
        if (accept('+')) {
            if (!localPart(o_Version.local)) {
                return false;
            }
        }
        skipBlanks();
        return m_At == m_Text.size();
    }

private:
    bool separator() { return accept('-') || accept('_') || accept('.'); }
    // Fails without a digit or when the value grows too large. The limit is tested before each
    // multiplication, so that o_Value * 10 + 9 cannot wrap around.
    bool number(std::uint64_t& o_Value) {
        const std::size_t start = m_At;
        o_Value = 0;
        while (m_At < m_Text.size() && Ascii::isDigit(m_Text[m_At])) {
            // Numbers beyond 64 bits are no version of anything installed.
            if (o_Value > (UINT64_MAX - 9) / 10) {
                return false;
            }
            o_Value = o_Value * 10 + static_cast<std::uint64_t>(m_Text[m_At++] - '0');
        }
        return m_At > start;
    }
    // The number after a word such as "a" or "post", 0 when there is none: "1.0a" equals "1.0a0".
    // A separator without a number is put back, so "1.0a." keeps its last dot unread and is
    // refused.
    std::uint64_t optionalNumber() {
        const std::size_t start = m_At;
        separator();
        std::uint64_t value = 0;
        if (!number(value)) {
            m_At = start;
        }
        return value;
    }
    // The index of the first of words found at the position (longest first as listed).
    int word(std::initializer_list<std::string_view> words) {
        // Callers rely on the order of the list: with "pre" ahead of "preview", the text
        // "preview1" would stop at "view1".
        int index = 0;
        for (const std::string_view candidate : words) {
            if (m_Text.compare(m_At, candidate.size(), candidate) == 0) {
                m_At += candidate.size();
                return index;
            }
            ++index;
        }
        return -1;
    }
    // A missing part is no failure: the position returns to the start, so that in "1.0.post1" the
    // dot is still there for postRelease().
    void preRelease(Version& o_Version) {
        const std::size_t start = m_At;
        separator();
        const int kind = word({"alpha", "beta", "preview", "pre", "rc", "a", "b", "c"});
        if (kind < 0) {
            m_At = start;
            return;
        }
        // Runs parallel to the word list above and must change with it: "preview" is at index 2
        // and gives 2, "c" at index 7 gives 2 as well.
        constexpr int Kinds[] = {0, 1, 2, 2, 2, 0, 1, 2};
        o_Version.preKind = Kinds[kind];
        o_Version.pre = optionalNumber();
    }
    void postRelease(Version& o_Version) {
        const std::size_t start = m_At;
        std::uint64_t value = 0;
        // A number without a word is a post release only after '-': "1.0-1" is 1.0.post1. After a
        // pre-release word the number has been taken already, so "1.0a-1" is 1.0a1.
        if (accept('-') && number(value)) {
            o_Version.post = value;
            return;
        }
        m_At = start;
        separator();
        if (word({"post", "rev", "r"}) < 0) {
            m_At = start;
            return;
        }
        o_Version.post = optionalNumber();
    }
    // Splits at '-', '_' and '.', so "+ubuntu.1" gives "ubuntu" and "1". An empty first segment
    // fails. A separator is taken only when a letter or digit follows; a trailing one stays unread
    // and makes parse() fail.
    bool localPart(std::vector<std::string>& o_Local) {
        for (;;) {
            const std::size_t start = m_At;
            while (m_At < m_Text.size() && Ascii::isLetterOrDigit(m_Text[m_At])) {
                ++m_At;
            }
            if (m_At == start) {
                return false;
            }
            o_Local.emplace_back(m_Text.substr(start, m_At - start));
            if (!(m_At + 1 < m_Text.size() && Ascii::isLetterOrDigit(m_Text[m_At + 1]) &&
                  separator())) {
                return true;
            }
        }
    }
};

bool parseVersion(std::string_view text, Version& o_Version, bool wildcard = false) {
    return VersionParser(text).parse(o_Version, wildcard);
}

template <typename T>
int order(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// A numeric local segment sorts after any other; two of the same kind by value or text.
int compareLocal(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const bool aNumber = std::all_of(a[i].begin(), a[i].end(), Ascii::isDigit);
        const bool bNumber = std::all_of(b[i].begin(), b[i].end(), Ascii::isDigit);
        if (aNumber != bNumber) {
            return aNumber ? 1 : -1;
        }
        int result = 0;
        if (aNumber) {
            const std::string_view x = std::string_view(a[i]).substr(a[i].find_first_not_of('0'));
            const std::string_view y = std::string_view(b[i]).substr(b[i].find_first_not_of('0'));
            result = x.size() != y.size() ? order(x.size(), y.size()) : order(x, y);
        } else {
            result = order(a[i], b[i]);
        }
        if (result != 0) {
            return result;
        }
    }
    // With equal leading segments the longer list sorts later: 1.0+a before 1.0+a.1, and 1.0
    // without a local part before both.
    return order(a.size(), b.size());
}

// Negative, zero or positive as a sorts before, with or after b. The parts are compared in the
// order epoch, release, pre, post, dev, local, and the first difference decides.
int compare(const Version& a, const Version& b, bool withLocal = true) {
    if (a.epoch != b.epoch) {
        return order(a.epoch, b.epoch);
    }
    const std::size_t length = std::max(a.release.size(), b.release.size());
    for (std::size_t i = 0; i < length; ++i) {
        // Missing numbers count as 0, so 1.0 and 1.0.0 are equal.
        const std::uint64_t x = i < a.release.size() ? a.release[i] : 0;
        const std::uint64_t y = i < b.release.size() ? b.release[i] : 0;
        if (x != y) {
            return order(x, y);
        }
    }
    // A development release without a pre or post release sorts before the pre-releases.
    auto preKey = [](const Version& v) -> std::pair<int, std::uint64_t> {
        if (v.preKind < 0) {
            // -2 lies below every pre-release kind and 3 above: 1.0.dev1 gets -2, 1.0a1 gets 0,
            // and both 1.0 and 1.0.post1.dev2 get 3, which puts them after 1.0rc1.
            return {!v.post && v.dev ? -2 : 3, 0};
        }
        return {v.preKind, v.pre};
    };
    int result = order(preKey(a), preKey(b));
    if (result == 0) {
        result = order(a.post.has_value(), b.post.has_value());
    }
    if (result == 0 && a.post && b.post) {
        result = order(*a.post, *b.post);
    }
    if (result == 0) {
        // Negated so that the version with a dev part comes first: 1.0a1.dev1 before 1.0a1.
        result = order(!a.dev.has_value(), !b.dev.has_value());
    }
    if (result == 0 && a.dev && b.dev) {
        result = order(*a.dev, *b.dev);
    }
    if (result == 0 && withLocal) {
        result = compareLocal(a.local, b.local);
    }
    return result;
}

// Epoch and release alone, so 1.0rc1 and 1.0.post2 both have the base 1.0. The exclusions of "<"
// and ">" below rest on it.
Version baseOf(const Version& v) {
    Version base;
    base.epoch = v.epoch;
    base.release = v.release;
    return base;
}

// Equal to the release prefix of spec (spec's own pre, post and dev parts dropped), the
// candidate's release padded with zeros.
bool matchesPrefix(const Version& candidate, const Version& spec, std::size_t length) {
    // The caller keeps length within spec.release, which is indexed without a check. For "==1.4.*"
    // the length is 2, so 1.4.5 matches and 1.5 does not.
    if (candidate.epoch != spec.epoch) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint64_t x = i < candidate.release.size() ? candidate.release[i] : 0;
        if (x != spec.release[i]) {
            return false;
        }
    }
    return true;
}

// The comparison when op and rhs form a valid specifier; nullopt when they do not.
std::optional<bool> compareBySpecifier(std::string_view lhs, std::string_view op,
                                       std::string_view rhs) {
    Version spec;
    bool wildcard = false;
    if (op == "===") {
        // Compares as text in any case, so "1.0" is not "===" to "1.0.0" though "==" holds. A
        // blank, ';' or ')' inside the right side makes it no specifier.
        const std::size_t start = rhs.find_first_not_of(" \t");
        const std::string_view bare =
            start == std::string_view::npos
                ? std::string_view()
                : rhs.substr(start, rhs.find_last_not_of(" \t") - start + 1);
        if (bare.find_first_of(" \t;)") != std::string_view::npos) {
            return std::nullopt;
        }
        Version candidate;
        return parseVersion(lhs, candidate) && lowered(lhs) == lowered(bare);
    }
    if (op == "==" || op == "!=") {
        wildcard = parseVersion(rhs, spec, true);
        if (!wildcard) {
            // The failed wildcard attempt has left its numbers in spec and parse() appends:
            // without the reset "3.8" would end as the release {3, 8, 3, 8}.
            spec = Version();
            if (!parseVersion(rhs, spec)) {
                return std::nullopt;
            }
        }
    } else if (!parseVersion(rhs, spec) || !spec.local.empty() ||
               (op == "~=" && spec.release.size() < 2)) {
        // "~=" needs two release numbers because it drops the last to get its prefix: for "~=3" no
        // prefix would remain.
        return std::nullopt;
    }
    Version candidate;
    if (!parseVersion(lhs, candidate)) {
        // False rather than nullopt: once the right side is a version, a left side that is none
        // does not match, and the texts are not compared instead.
        return false;
    }
    // A local part in the candidate is ignored unless "==" or "!=" names one: 1.0+ab satisfies
    // "==1.0" and "<=1.0", but not "==1.0+cd".
    Version publicCandidate = candidate;
    publicCandidate.local.clear();
    if (op == "==" || op == "!=") {
        const bool equal =
            wildcard ? matchesPrefix(publicCandidate, spec, spec.release.size())
                     : compare(spec.local.empty() ? publicCandidate : candidate, spec) == 0;
        return equal == (op == "==");
    }
    if (op == "~=") {
        // "~=1.4.2" means at least 1.4.2 with the prefix 1.4: 1.4.9 passes, 1.5 does not.
        return compare(publicCandidate, spec) >= 0 &&
               matchesPrefix(publicCandidate, spec, spec.release.size() - 1);
    }
    if (op == "<=") {
        return compare(publicCandidate, spec) <= 0;
    }
    if (op == ">=") {
        return compare(publicCandidate, spec) >= 0;
    }
    // For "<" and ">", sorting on the right side is not enough when both versions share a base.
    // "<3.0" refuses 3.0rc1 although it sorts earlier, while "<3.0rc2" admits it.
    const bool sameBase = compare(baseOf(candidate), baseOf(spec)) == 0;
    if (op == "<") {
        return compare(candidate, spec) < 0 &&
               !(!spec.isPrerelease() && candidate.isPrerelease() && sameBase);
    }
    // ">1.0" refuses 1.0.post1 and 1.0+ab, which sort after 1.0; ">1.0.post1" admits 1.0.post2.
    return compare(candidate, spec) > 0 && !(!spec.post && candidate.post && sameBase) &&
           !(!candidate.local.empty() && sameBase);
}

// Orders by bytes, so "10" comes before "9". o_Valid is cleared for an operator without a meaning
// for texts, such as "~=", and otherwise left as it was.
bool compareTexts(std::string_view lhs, std::string_view op, std::string_view rhs, bool& o_Valid) {
    if (op == "in") {
        return rhs.find(lhs) != std::string_view::npos;
    }
    if (op == "not in") {
        return rhs.find(lhs) == std::string_view::npos;
    }
    const int result = lhs.compare(rhs);
    if (op == "==") {
        return result == 0;
    }
    if (op == "!=") {
        return result != 0;
    }
    if (op == "<") {
        return result < 0;
    }
    if (op == "<=") {
        return result <= 0;
    }
    if (op == ">") {
        return result > 0;
    }
    if (op == ">=") {
        return result >= 0;
    }
    o_Valid = false;
    return false;
}

// A name as the packaging specifications compare extras: lower case, runs of '-', '_', '.' as
// one '-'.
std::string canonical(std::string_view name) {
    // "Foo__Bar" and "foo.bar" both become "foo-bar".
    std::string out;
    for (const char c : name) {
        if (c == '-' || c == '_' || c == '.') {
            if (out.empty() || out.back() != '-') {
                out += '-';
            }
        } else {
            out += Ascii::lower(c);
        }
    }
    return out;
}

// Text and environment are held by view and reference, so both must outlive the parser. Name,
// extras, then a URL or versions, then the marker are read in that order.
class RequirementParser : private Cursor {
public:
    RequirementParser(std::string_view text, const MarkerEnvironment& environment)
        : Cursor(text), m_Environment(environment) {}

    Requirement parse(std::string& o_Name) {
        skipBlanks();
        if (!identifier(o_Name)) {
            return Requirement::Invalid;
        }
        skipBlanks();
        if (accept('[') && !extras()) {
            return Requirement::Invalid;
        }
        skipBlanks();
        if (accept('@')) {
            skipBlanks();
            const std::size_t start = m_At;
            // A URL runs to the next blank, so a ';' directly behind it belongs to the URL and
            // starts no marker.
            while (m_At < m_Text.size() && !Ascii::isBlank(m_Text[m_At])) {
                ++m_At;
            }
            if (m_At == start) {
                return Requirement::Invalid;
            }
        } else if (!versions()) {
            return Requirement::Invalid;
        }
        skipBlanks();
        if (m_At == m_Text.size()) {
            return Requirement::Applies;
        }
        if (!accept(';')) {
            return Requirement::Invalid;
        }
        // The marker functions return just a truth value, which means nothing until m_Valid is
        // tested below. Text left over also makes the requirement invalid.
        const bool applies = orExpression();
        skipBlanks();
        if (!m_Valid || m_At != m_Text.size()) {
            return Requirement::Invalid;
        }
        return applies ? Requirement::Applies : Requirement::Excluded;
    }

private:
    using Cursor::accept;
    // substr() stops at the end of the text, so a candidate longer than the rest simply does not
    // match.
    bool accept(std::string_view text) {
        if (m_Text.substr(m_At, text.size()) == text) {
            m_At += text.size();
            return true;
        }
        return false;
    }
    // A keyword that is a whole word.
    bool keyword(std::string_view word) {
        // The character behind is checked so that "order" is not read as "or" with "der" left
        // over.
        const std::size_t end = m_At + word.size();
        if (m_Text.substr(m_At, word.size()) != word ||
            (end < m_Text.size() && (Ascii::isLetterOrDigit(m_Text[end]) || m_Text[end] == '_'))) {
            return false;
        }
        m_At = end;
        return true;
    }
    // A distribution or extra name: letters and digits, with '.', '_' and '-' inside.
    bool identifier(std::string& o_Name) {
        const std::size_t start = m_At;
        if (m_At >= m_Text.size() || !Ascii::isLetterOrDigit(m_Text[m_At])) {
            return false;
        }
        while (m_At < m_Text.size() &&
               (Ascii::isLetterOrDigit(m_Text[m_At]) || m_Text[m_At] == '.' ||
                m_Text[m_At] == '_' || m_Text[m_At] == '-')) {
            ++m_At;
        }
        // Gives back trailing dots and hyphens, while a trailing '_' stays: "foo-" yields "foo",
        // and parse() then refuses the '-'. The loop ends at the latest at the first character, a
        // letter or digit.
        while (m_Text[m_At - 1] == '.' || m_Text[m_At - 1] == '-') {
            --m_At;
        }
        o_Name.assign(m_Text.substr(start, m_At - start));
        return true;
    }
    // Called with '[' already taken. "[]" is accepted, "[a,]" is not, since a name must follow
    // each comma. The names are checked and dropped.
    bool extras() {
        skipBlanks();
        if (accept(']')) {
            return true;
        }
        std::string extra;
        do {
            skipBlanks();
            if (!identifier(extra)) {
                return false;
            }
            skipBlanks();
        } while (accept(','));
        return accept(']');
    }
    // Version specifiers, bare or in parentheses, separated by commas; none at all is fine.
    bool versions() {
        const bool parenthesised = accept('(');
        skipBlanks();
        bool first = true;
        // A ')' ends the loop even when no '(' was read; parse() then finds it where ';' or the
        // end should be and refuses the text.
        while (m_At < m_Text.size() && m_Text[m_At] != ';' && m_Text[m_At] != ')') {
            if (!first && !accept(',')) {
                return false;
            }
            skipBlanks();
            // Longer operators come before their beginnings: with "==" tried first, "===1" would
            // leave "=1", which is no version text.
            if (!(accept("===") || accept("~=") || accept("==") || accept("!=") || accept("<=") ||
                  accept(">=") || accept('<') || accept('>'))) {
                return false;
            }
            skipBlanks();
            const std::size_t start = m_At;
            // Checks the characters alone; the text is not parsed as a version, so ">=abc" passes.
            while (m_At < m_Text.size() &&
                   (Ascii::isLetterOrDigit(m_Text[m_At]) ||
                    std::string_view(".*+!-_").find(m_Text[m_At]) != std::string_view::npos)) {
                ++m_At;
            }
            if (m_At == start) {
                return false;
            }
            skipBlanks();
            first = false;
        }
        return !parenthesised || accept(')');
    }

    bool orExpression() {
        bool value = andExpression();
        for (;;) {
            skipBlanks();
            if (!keyword("or")) {
                return value;
            }
            // The call stands on the left so that it runs even when value is true already. The
            // other way round, "||" would skip it and leave the right side unread.
            value = andExpression() || value;
        }
    }
    bool andExpression() {
        bool value = atom();
        for (;;) {
            skipBlanks();
            if (!keyword("and")) {
                return value;
            }
            // Called first here too, so that the text is read on when value is false. Reading
            // atoms below orExpression() makes "and" bind tighter than "or".
            value = atom() && value;
        }
    }
    // One comparison or an expression in parentheses. Each reading step stands before "&&
    // m_Valid", so it runs regardless and an earlier failure is never undone.
    bool atom() {
        skipBlanks();
        if (accept('(')) {
            const bool value = orExpression();
            skipBlanks();
            m_Valid = accept(')') && m_Valid;
            return value;
        }
        bool extra = false;
        std::string lhs;
        m_Valid = operand(lhs, extra) && m_Valid;
        skipBlanks();
        std::string_view op;
        // "<=" has to be tried before "<", and "===" before "==", or the rest of the operator
        // would be taken for the operand.
        for (const std::string_view candidate : {"===", "==", "!=", "<=", ">=", "~=", "<", ">"}) {
            if (accept(candidate)) {
                op = candidate;
                break;
            }
        }
        if (op.empty()) {
            if (keyword("in")) {
                op = "in";
            } else if (keyword("not")) {
                skipBlanks();
                m_Valid = keyword("in") && m_Valid;
                op = "not in";
            } else {
                m_Valid = false;
                return false;
            }
        }
        skipBlanks();
        std::string rhs;
        m_Valid = operand(rhs, extra) && m_Valid;
        if (!m_Valid) {
            return false;
        }
        // Both sides are normalised, since it is not recorded which one was the variable: extra ==
        // "Foo_Bar" and "foo-bar" == extra name the same extra.
        if (extra) {
            lhs = canonical(lhs);
            rhs = canonical(rhs);
        }
        // Versions go first because text order is wrong for them: 3.10 is at least 3.8 by number,
        // but "3.10" sorts before "3.8". For sys_platform == "win32" the right side is no version,
        // so the texts are compared.
        const std::optional<bool> byVersion = compareBySpecifier(lhs, op, rhs);
        return byVersion ? *byVersion : compareTexts(lhs, op, rhs, m_Valid);
    }
    // A quoted text or a marker variable; o_Extra is set when it is "extra".
    bool operand(std::string& o_Value, bool& o_Extra) {
        if (m_At < m_Text.size() && (m_Text[m_At] == '"' || m_Text[m_At] == '\'')) {
            const char quote = m_Text[m_At++];
            // The text ends at the next quote of the same kind, with no escapes, so the other kind
            // may appear inside.
            const std::size_t end = m_Text.find(quote, m_At);
            if (end == std::string_view::npos) {
                return false;
            }
            o_Value.assign(m_Text.substr(m_At, end - m_At));
            m_At = end + 1;
            return true;
        }
        const std::size_t start = m_At;
        while (m_At < m_Text.size() && (Ascii::isLetterOrDigit(m_Text[m_At]) ||
                                        m_Text[m_At] == '_' || m_Text[m_At] == '.')) {
            ++m_At;
        }
        const std::string_view name = m_Text.substr(start, m_At - start);
        if (name == "extra") {
            // No extra is ever selected: the variable is empty, so extra == "test" does not hold
            // and such a requirement is excluded.
            o_Extra = true;
            o_Value.clear();
            return true;
        }
        const std::string* value = m_Environment.variable(name);
        // An unknown variable makes the whole requirement invalid through m_Valid, not merely this
        // comparison false.
        if (value == nullptr) {
            return false;
        }
        o_Value = *value;
        return true;
    }

    const MarkerEnvironment& m_Environment;
    // Goes from true to false and never back, so one test after the marker covers all of its
    // parts.
    bool m_Valid = true;
};

}  // namespace

// Null for an unknown name. The pointer leads to a field of this object or to a static string, so
// it must not be used after the environment is gone. "extra" is not known here; the parser handles
// it itself.
const std::string* MarkerEnvironment::variable(std::string_view name) const {
    // Static because their addresses are returned. These answers are fixed: the interpreter is
    // taken to be CPython on Linux, whatever the environment holds.
    static const std::string CPython = "CPython";
    static const std::string LowerCPython = "cpython";
    static const std::string Posix = "posix";
    static const std::string Linux = "linux";
    static const std::string LinuxSystem = "Linux";
    if (name == "python_version") {
        return &pythonVersion;
    }
    if (name == "python_full_version" || name == "implementation_version") {
        return &pythonFullVersion;
    }
    if (name == "platform_machine" || name == "platform.machine") {
        return &platformMachine;
    }
    if (name == "platform_release") {
        return &platformRelease;
    }
    if (name == "platform_version" || name == "platform.version") {
        return &platformVersion;
    }
    if (name == "implementation_name") {
        return &LowerCPython;
    }
    if (name == "platform_python_implementation" || name == "platform.python_implementation" ||
        name == "python_implementation") {
        return &CPython;
    }
    if (name == "os_name" || name == "os.name") {
        return &Posix;
    }
    if (name == "sys_platform" || name == "sys.platform") {
        return &Linux;
    }
    if (name == "platform_system") {
        return &LinuxSystem;
    }
    return nullptr;
}

// o_Name is set as soon as the name has been read, so it is also filled for an excluded
// requirement and for one that proves invalid later; without a readable name it stays unchanged.
Requirement evaluate(std::string_view requirement, const MarkerEnvironment& environment,
                     std::string& o_Name) {
    return RequirementParser(requirement, environment).parse(o_Name);
}

// Each line becomes a requirement that carries its section as a marker; lines before the first
// header get none. Under "[test:os_name=='posix']" the line "foo>=1" becomes: foo>=1;
// (os_name=='posix') and extra == "test"
std::vector<std::string> fromRequiresText(std::string_view text) {
    std::vector<std::string> requirements;
    std::string section;
    std::size_t start = 0;
    while (start < text.size()) {
        // "\r\n" counts as two line ends; the empty line between them is skipped below.
        std::size_t end = text.find_first_of("\r\n", start);
        end = end == std::string_view::npos ? text.size() : end;
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t first = line.find_first_not_of(" \t\f\v");
        if (first == std::string_view::npos) {
            continue;
        }
        line = line.substr(first, line.find_last_not_of(" \t\f\v") - first + 1);
        if (line.front() == '[' && line.back() == ']') {
            // For "[]" open is 1 and close is 0, so the length 0 - 1 + 1 wraps back to 0 and the
            // section is empty: the lines after it get no marker.
            const std::size_t open = line.find_first_not_of('[');
            const std::size_t close = line.find_last_not_of(']');
            section = open == std::string_view::npos
                          ? std::string()
                          : std::string(line.substr(open, close - open + 1));
            continue;
        }
        std::string requirement(line);
        // Before the colon stands the extra, behind it the marker, and either may be missing.
        // Without a colon the whole section is the extra.
        const std::size_t colon = section.find(':');
        const std::string extra = section.substr(0, colon);
        std::string markers =
            colon == std::string::npos ? std::string() : section.substr(colon + 1);
        // Without parentheses an "or" in the section's marker would bind more loosely than the
        // "and" added below, and its left side would hold without the extra.
        if (!extra.empty() && !markers.empty()) {
            markers = "(" + markers + ")";
        }
        if (!extra.empty()) {
            markers += (markers.empty() ? "" : " and ") + std::string("extra == \"") + extra + "\"";
        }
        if (!markers.empty()) {
            // After a URL the blank before ';' is needed, because the parser reads a URL up to the
            // next blank and would swallow the marker's ';'.
            requirement += (requirement.find('@') != std::string::npos ? " ; " : "; ") + markers;
        }
        requirements.push_back(std::move(requirement));
    }
    return requirements;
}

}  // namespace Python
