/*
 * Turns dpkg relation lists and version strings into structures, orders versions, and writes the
 * structures back as text in one normal form. A list is walked once from left to right by a parser
 * that lives for a single call and fills the caller's groups: one flat row of alternatives, with
 * the end of each comma-separated group kept beside it. A version in parentheses is split into
 * epoch, upstream and revision, and two versions split this way can be ordered or tested against a
 * relation. Parsing reports failure as false with a reason in the error string, and no state is
 * kept between calls.
 */
#include "Relations.h"

#include "Ascii.h"
#include "Text.h"

#include <climits>

namespace Dpkg {

namespace {

// The weight of a character in dpkg's version order.
int order(int c) {
    if (Ascii::isDigit(static_cast<char>(c))) {
        // A digit weighs the same as the end of the text, so a run of other characters ends alike
        // at either: the empty run before "1" equals the one at the end.
        return 0;
    }
    if (Ascii::isLetter(static_cast<char>(c))) {
        return c;
    }
    // Below the 0 of the end, so "1.0~rc1" comes before "1.0".
    if (c == '~') {
        return -1;
    }
    // The 256 puts all other characters after the letters: '+' weighs 43 + 256 = 299, 'z' only
    // 122.
    return c != 0 ? c + 256 : 0;
}

// Compares by turns a run of non-digits by weight and a run of digits by number, until both texts
// are used up. Only the sign of the result counts. For "1.10" and "1.9" the parts up to the dot
// are equal; then '1' - '9' gives -8, but the left run still has a digit, so 1 is returned and
// "1.10" is the later.
int compareParts(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    const auto at = [](std::string_view text, std::size_t k) -> int {
        // Unsigned, so that bytes from 0x80 up weigh more than the ASCII ones instead of turning
        // negative.
        return k < text.size() ? static_cast<unsigned char>(text[k]) : 0;
    };
    while (i < a.size() || j < b.size()) {
        // Goes on while either side has a non-digit; the side already at a digit or at its end
        // takes part with weight 0.
        while ((i < a.size() && !Ascii::isDigit(a[i])) || (j < b.size() && !Ascii::isDigit(b[j]))) {
            const int left = order(at(a, i));
            const int right = order(at(b, j));
            if (left != right) {
                return left - right;
            }
            ++i;
            ++j;
        }
        // Leading zeros must go before lengths are compared: "1.01" equals "1.1", and a number of
        // zeros only equals no number at all.
        while (i < a.size() && a[i] == '0') {
            ++i;
        }
        while (j < b.size() && b[j] == '0') {
            ++j;
        }
        // Counts only if both runs prove equally long; otherwise the longer run is the greater
        // number. Nothing is converted to an integer, so numbers of any length compare without
        // overflow.
        int firstDifference = 0;
        while (i < a.size() && Ascii::isDigit(a[i]) && j < b.size() && Ascii::isDigit(b[j])) {
            if (firstDifference == 0) {
                firstDifference = a[i] - b[j];
            }
            ++i;
            ++j;
        }
        if (i < a.size() && Ascii::isDigit(a[i])) {
            return 1;
        }
        if (j < b.size() && Ascii::isDigit(b[j])) {
            return -1;
        }
        if (firstDifference != 0) {
            return firstDifference;
        }
    }
    return 0;
}

bool isLegalPackageName(std::string_view name) {
    if (name.empty() || !Ascii::isLetterOrDigit(name[0])) {
        return false;
    }
    for (const char c : name) {
        if (!Ascii::isLetterOrDigit(c) && c != '-' && c != '+' && c != '.' && c != '_') {
            return false;
        }
    }
    return true;
}

// Stricter than the package name: '+', '.' and '_' are refused here.
bool isLegalArchitecture(std::string_view name) {
    if (name.empty() || !Ascii::isLetterOrDigit(name[0])) {
        return false;
    }
    for (const char c : name) {
        if (!Ascii::isLetterOrDigit(c) && c != '-') {
            return false;
        }
    }
    return true;
}

// Reads relations the way dpkg's field parser walks them.
class RelationParser {
public:
    RelationParser(std::string_view text, bool alternativesAllowed, RelationGroups& o_Groups,
                   std::string& o_Error)
        : m_Text(text),
          m_AlternativesAllowed(alternativesAllowed),
          m_Groups(o_Groups),
          m_Error(o_Error) {}

    // The outer loop takes one group per turn, the inner one an alternative. "a | b, c" leaves
    // three alternatives and the ends 2 and 3. Space is skipped after a separator but not at the
    // start, so a text that begins with a space, or holds nothing else, fails for want of a name.
    bool parse() {
        m_Groups.clear();
        if (m_Text.empty()) {
            return true;
        }
        for (;;) {
            for (;;) {
                if (!alternative()) {
                    return false;
                }
                if (atEnd() || peek() == ',') {
                    break;
                }
                if (peek() != '|') {
                    return fail("syntax error after reference to package '" +
                                lowerName(m_Groups.alternatives.back().name) + "'");
                }
                if (!m_AlternativesAllowed) {
                    return fail("alternatives ('|') not allowed");
                }
                ++m_Position;
                skipSpace();
            }
            m_Groups.ends.push_back(m_Groups.alternatives.size());
            // Only the end of the text right after an alternative finishes the list; a comma
            // demands another one, so "a," fails.
            if (atEnd()) {
                return true;
            }
            ++m_Position;
            skipSpace();
        }
    }

private:
    bool atEnd() const { return m_Position >= m_Text.size(); }
    // The NUL at the end matches no separator, so callers can compare without a bounds check.
    char peek() const { return atEnd() ? '\0' : m_Text[m_Position]; }
    void skipSpace() {
        while (!atEnd() && isWhiteSpace(m_Text[m_Position])) {
            ++m_Position;
        }
    }
    // Drops the groups already read too, so a failed parse leaves no partial list. The reason is a
    // string of its own, complete before the clear, and may therefore quote a name from the
    // groups.
    bool fail(std::string reason) {
        m_Error = std::move(reason);
        m_Groups.clear();
        return false;
    }
    static std::string lowerName(std::string_view name) {
        std::string lower(name);
        lowerInPlace(&lower[0], lower.size());
        return lower;
    }
    // Moves on while the characters do not end a word; returns the word.
    template <typename Ends>
    std::string_view word(Ends ends) {
        const std::size_t start = m_Position;
        while (!atEnd() && !isWhiteSpace(m_Text[m_Position]) && !ends(m_Text[m_Position])) {
            ++m_Position;
        }
        return m_Text.substr(start, m_Position - start);
    }

    // Reads name, optional architecture and optional version, and adds the result only once all of
    // it is valid. On success the position is at the end or at the first character that is not
    // space, which parse() then judges.
    bool alternative() {
        Alternative parsed;
        parsed.name = word([](char c) { return c == ':' || c == '(' || c == ',' || c == '|'; });
        if (parsed.name.empty()) {
            return fail("missing package name, or garbage where package name expected");
        }
        if (!isLegalPackageName(parsed.name)) {
            return fail("invalid package name '" + std::string(parsed.name) + "'");
        }
        // The colon must touch the name: in "foo :any" the name ends at the space, and parse()
        // later reports the colon as a syntax error.
        if (peek() == ':') {
            ++m_Position;
            parsed.architecture = word([](char c) { return c == '(' || c == ',' || c == '|'; });
            if (parsed.architecture.empty()) {
                return fail("reference to '" + lowerName(parsed.name) +
                            "': missing architecture name, or garbage where architecture name "
                            "expected");
            }
            if (!isLegalArchitecture(parsed.architecture)) {
                return fail("reference to '" + lowerName(parsed.name) +
                            "': invalid architecture name '" + std::string(parsed.architecture) +
                            "'");
            }
        }
        skipSpace();
        if (peek() == '(' && !versionRelation(parsed)) {
            return false;
        }
        m_Groups.alternatives.push_back(parsed);
        return true;
    }

    // Expects the position on the '('; on success leaves it past the ')' and the space after it.
    bool versionRelation(Alternative& parsed) {
        const std::string reference = "reference to '" + lowerName(parsed.name) + "'";
        ++m_Position;
        skipSpace();
        const char first = peek();
        if (first == '<' || first == '>') {
            ++m_Position;
            const char second = peek();
            const bool earlier = first == '<';
            if (second == '=') {
                ++m_Position;
                parsed.relation = earlier ? Relation::EarlierOrEqual : Relation::LaterOrEqual;
            } else if (second == first) {
                ++m_Position;
                parsed.relation = earlier ? Relation::Earlier : Relation::Later;
            } else if (second == '<' || second == '>') {
                return fail(reference + ": bad version relationship " + first + second);
            } else {
                // The obsolete "<" and ">" mean "<=" and ">=".
                parsed.relation = earlier ? Relation::EarlierOrEqual : Relation::LaterOrEqual;
            }
        } else {
            // "=", or a bare version that means it.
            if (first == '=') {
                ++m_Position;
            }
            parsed.relation = Relation::Equal;
        }
        skipSpace();
        // Only space and parentheses end the version here, so commas and bars stay in it. "(>= 1
        // 2)" reads "1" and then fails on the '2'.
        const std::string_view version = word([](char c) { return c == ')' || c == '('; });
        skipSpace();
        // Asked before peek(), whose NUL would otherwise be quoted in the next message.
        if (atEnd()) {
            return fail(reference + ": version unterminated");
        }
        if (peek() != ')') {
            return fail(reference + ": version contains '" + peek() + "' instead of ')'");
        }
        std::string why;
        if (!parseVersion(version, parsed.version, why)) {
            return fail(reference + ": version '" + std::string(version) + "': " + why);
        }
        ++m_Position;
        skipSpace();
        return true;
    }

    std::string_view m_Text;
    std::size_t m_Position = 0;
    bool m_AlternativesAllowed;
    RelationGroups& m_Groups;
    std::string& m_Error;
};

}  // namespace

// Trims blanks, then cuts the epoch at the first colon and the revision at the last hyphen:
// "1:2.0-1-3" gives epoch 1, upstream "2.0-1" and revision "3". Use o_Version only after true, as
// a failure can leave it partly filled.
bool parseVersion(std::string_view text, Version& o_Version, std::string& o_Error) {
    while (!text.empty() && Ascii::isBlank(text.front())) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        o_Error = "version string is empty";
        return false;
    }
    std::size_t end = 0;
    while (end < text.size() && !Ascii::isBlank(text[end])) {
        ++end;
    }
    for (std::size_t rest = end; rest < text.size(); ++rest) {
        if (!Ascii::isBlank(text[rest])) {
            o_Error = "version string has embedded spaces";
            return false;
        }
    }
    text = text.substr(0, end);
    // Clears what an earlier parse left, since a text without epoch or revision sets neither
    // below.
    o_Version = Version();
    const std::size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
        // As strtol reads it: a sign, then digits.
        std::size_t digits = 0;
        const bool negative = text[0] == '-';
        if (text[0] == '+' || negative) {
            digits = 1;
        }
        unsigned long epoch = 0;
        bool tooBig = false;
        const std::size_t firstDigit = digits;
        for (; digits < colon && Ascii::isDigit(text[digits]); ++digits) {
            epoch = epoch * 10 + static_cast<unsigned long>(text[digits] - '0');
            // Stays set once raised, because further digits may wrap epoch round to a small value.
            tooBig = tooBig || epoch > static_cast<unsigned long>(INT_MAX);
        }
        if (digits == firstDigit) {
            o_Error = "epoch in version is empty";
            return false;
        }
        if (digits != colon) {
            o_Error = "epoch in version is not number";
            return false;
        }
        // "-0:1" passes: a minus sign before zero is harmless.
        if (negative && epoch != 0) {
            o_Error = "epoch in version is negative";
            return false;
        }
        if (tooBig) {
            o_Error = "epoch in version is too big";
            return false;
        }
        if (colon + 1 == text.size()) {
            o_Error = "nothing after colon in version number";
            return false;
        }
        o_Version.epoch = epoch;
        text.remove_prefix(colon + 1);
    }
    const std::size_t hyphen = text.rfind('-');
    if (hyphen != std::string_view::npos) {
        o_Version.revision = text.substr(hyphen + 1);
        if (o_Version.revision.empty()) {
            o_Error = "revision number is empty";
            return false;
        }
        text = text.substr(0, hyphen);
    }
    // Reached by a text such as "-1" or "1:-1", where nothing stands before the hyphen.
    if (text.empty()) {
        o_Error = "version number is empty";
        return false;
    }
    o_Version.upstream = text;
    return true;
}

// The epoch outweighs the rest, so "1:1.0" is later than "9.9". A missing revision compares as an
// empty text, which equals "0": "1.0" and "1.0-0" are the same version.
int compareVersions(const Version& a, const Version& b) {
    if (a.epoch != b.epoch) {
        return a.epoch < b.epoch ? -1 : 1;
    }
    const int upstream = compareParts(a.upstream, b.upstream);
    return upstream != 0 ? upstream : compareParts(a.revision, b.revision);
}

void appendVersion(const Version& version, std::string& o_Text) {
    // A zero epoch is written when a colon occurs further on, or parseVersion would take that
    // colon for the epoch's: upstream "1:2" becomes "0:1:2", as "1:2" alone would read as epoch 1.
    if (version.epoch != 0 || version.upstream.find(':') != std::string_view::npos ||
        version.revision.find(':') != std::string_view::npos) {
        o_Text += std::to_string(version.epoch);
        o_Text += ':';
    }
    o_Text += version.upstream;
    if (!version.revision.empty()) {
        o_Text += '-';
        o_Text += version.revision;
    }
}

bool satisfies(const Version& installed, Relation relation, const Version& wanted) {
    if (relation == Relation::None) {
        return true;
    }
    // The installed version is on the left, so a negative order means it is earlier than the
    // wanted one.
    const int order = compareVersions(installed, wanted);
    switch (relation) {
        case Relation::Earlier:
            return order < 0;
        case Relation::EarlierOrEqual:
            return order <= 0;
        case Relation::Equal:
            return order == 0;
        case Relation::LaterOrEqual:
            return order >= 0;
        case Relation::Later:
            return order > 0;
        case Relation::None:
            break;
    }
    return true;
}

bool parseRelations(std::string_view text, bool alternativesAllowed, RelationGroups& o_Groups,
                    std::string& o_Error) {
    return RelationParser(text, alternativesAllowed, o_Groups, o_Error).parse();
}

// Writes the normal form whatever the spelling read: "Foo(>1.0)" comes out as "foo (>= 1.0)".
void appendAlternative(const Alternative& alternative, std::string& o_Text) {
    const std::size_t start = o_Text.size();
    o_Text += alternative.name;
    // Lowers only the name just added; text already in o_Text and the architecture keep their
    // case.
    lowerInPlace(&o_Text[start], o_Text.size() - start);
    if (!alternative.architecture.empty()) {
        o_Text += ':';
        o_Text += alternative.architecture;
    }
    // Indexed by the value of the relation, so the entries must stay in the order of the
    // enumerators.
    static constexpr const char* Operators[] = {"", "<<", "<=", "=", ">=", ">>"};
    if (alternative.relation != Relation::None) {
        o_Text += " (";
        o_Text += Operators[static_cast<std::size_t>(alternative.relation)];
        o_Text += ' ';
        appendVersion(alternative.version, o_Text);
        o_Text += ')';
    }
}

void appendGroup(const RelationGroups& groups, std::size_t group, std::string& o_Text) {
    for (std::size_t i = groups.begin(group); i < groups.end(group); ++i) {
        if (i > groups.begin(group)) {
            o_Text += " | ";
        }
        appendAlternative(groups.alternatives[i], o_Text);
    }
}

// The separators are those parseRelations accepts: "a|b,c" is written as "a | b, c".
void appendRelations(const RelationGroups& groups, std::string& o_Text) {
    for (std::size_t group = 0; group < groups.size(); ++group) {
        if (group > 0) {
            o_Text += ", ";
        }
        appendGroup(groups, group, o_Text);
    }
}

}  // namespace Dpkg
