/*
 * Builds a dependency graph in two phases. While rows arrive, addPackage stores each listed key
 * only as a hash in m_Edges, since the row it names may come later; resolve() then replaces the
 * hashes by node numbers and marks the nodes others depend on. All nodes share m_Edges: a node's
 * part begins where the previous node's ends, so nodes and edges must be appended in step.
 * References can be formed at any time, but dependencies and roots are meaningful only after
 * resolve().
 */
#include "Graph.h"

#include <algorithm>
#include <functional>

namespace Export {

// The NUL between the parts keeps "ab" with "c" apart from "a" with "bc". m_Scratch is a member so
// that its memory is reused from call to call.
std::uint64_t DependencyGraph::hashOf(std::string_view table, std::string_view key) {
    m_Scratch.assign(table);
    m_Scratch += '\0';
    m_Scratch += key;
    return std::hash<std::string_view>()(m_Scratch);
}

std::size_t DependencyGraph::addPackage(std::string_view table, std::string_view key,
                                        std::string_view depends, bool manual) {
    auto tableIndex = static_cast<std::uint32_t>(
        std::find(m_Tables.begin(), m_Tables.end(), table) - m_Tables.begin());
    if (tableIndex == m_Tables.size()) {
        m_Tables.emplace_back(table);
        m_Counts.push_back(0);
    }
    const auto node = static_cast<std::uint32_t>(m_Nodes.size());
    m_Identities.push_back({hashOf(table, key), node});
    // Blanks around a key are cut and empty entries skipped: "a, b,,c" adds three edges.
    while (!depends.empty()) {
        const std::size_t comma = depends.find(',');
        std::string_view listed = depends.substr(0, comma);
        while (!listed.empty() && listed.front() == ' ') {
            listed.remove_prefix(1);
        }
        while (!listed.empty() && listed.back() == ' ') {
            listed.remove_suffix(1);
        }
        if (!listed.empty()) {
            m_Edges.push_back(hashOf(table, listed));
        }
        depends = comma == std::string_view::npos ? std::string_view() : depends.substr(comma + 1);
    }
    // The edges are already in, so their count is this node's end. Numbers start at 1 in each
    // table.
    m_Nodes.push_back({tableIndex, ++m_Counts[tableIndex],
                       static_cast<std::uint32_t>(m_Edges.size()), NoNode, manual});
    return node;
}

std::size_t DependencyGraph::addSource() {
    m_Nodes.push_back(
        {SourceTable, ++m_Sources, static_cast<std::uint32_t>(m_Edges.size()), NoNode, false});
    return m_Nodes.size() - 1;
}

void DependencyGraph::setSource(std::size_t package, std::size_t source) {
    m_Nodes[package].source = static_cast<std::uint32_t>(source);
}

// To be called once, after the last row: it overwrites the hashes and empties m_Identities.
void DependencyGraph::resolve() {
    // Ordering equal hashes by node makes lower_bound find the earliest row when a key occurs
    // twice.
    std::sort(m_Identities.begin(), m_Identities.end(), [](const Identity& a, const Identity& b) {
        return a.hash != b.hash ? a.hash < b.hash : a.node < b.node;
    });
    std::size_t begin = 0;
    for (std::size_t node = 0; node < m_Nodes.size(); ++node) {
        const std::size_t end = m_Nodes[node].edgesEnd;
        for (std::size_t i = begin; i < end; ++i) {
            const auto found = std::lower_bound(
                m_Identities.begin(), m_Identities.end(), m_Edges[i],
                [](const Identity& identity, std::uint64_t hash) { return identity.hash < hash; });
            std::uint64_t target = Unresolved;
            // The search covers only this node's edges before i, which are resolved by now, so a
            // repeated dependency is dropped.
            if (found != m_Identities.end() && found->hash == m_Edges[i] && found->node != node &&
                std::find(m_Edges.begin() + static_cast<std::ptrdiff_t>(begin),
                          m_Edges.begin() + static_cast<std::ptrdiff_t>(i),
                          found->node) == m_Edges.begin() + static_cast<std::ptrdiff_t>(i)) {
                target = found->node;
                m_Nodes[found->node].needed = true;
            }
            m_Edges[i] = target;
        }
        begin = end;
    }
    std::deque<Identity>().swap(m_Identities);
}

// The second package of a table T gives "T-2", the first source "source-1".
void DependencyGraph::appendRef(std::size_t node, std::string& o_Ref) const {
    const Node& of = m_Nodes[node];
    o_Ref += of.table == SourceTable ? std::string_view("source") : m_Tables[of.table];
    o_Ref += '-';
    o_Ref += std::to_string(of.number);
}

bool DependencyGraph::isRoot(std::size_t node) const {
    const Node& of = m_Nodes[node];
    return of.table != SourceTable && (of.manual || !of.needed);
}

}  // namespace Export
