// The dependency graph of a BOM, whatever its format: gathered row by row, resolved after the
// last row, then read per component.
//
// Nodes are the package rows' components and the source packages' components, numbered in the
// order added. A package row's Depends column lists the keys of rows of its own table,
// separated by commas; after resolve() a node's dependencies are the nodes of those keys, each
// once, itself and keys of no row left out, so that no reference dangles. A source node has
// none; each package node may name the source node it was built from. Roots are what the
// machine itself depends on: the package nodes marked as installed on request and those that
// no other node depends on.
//
// A node costs a few dozen bytes and each listed key eight: keys are kept as 64-bit hashes of
// table and key (two keys of the same hash would resolve to one node).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace Export {

class DependencyGraph {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // A package row's component; its reference is <table>-<number in its table>.
    std::size_t addPackage(std::string_view table, std::string_view key, std::string_view depends,
                           bool manual);
    // A source package's component; its reference is source-<number among the sources>.
    std::size_t addSource();
    // The package node was built from the source node.
    void setSource(std::size_t package, std::size_t source);

    void resolve();

    std::size_t size() const { return m_Nodes.size(); }
    void appendRef(std::size_t node, std::string& o_Ref) const;
    bool isSource(std::size_t node) const { return m_Nodes[node].table == SourceTable; }
    bool isRoot(std::size_t node) const;
    // The source node of a package node, or npos.
    std::size_t sourceOf(std::size_t node) const {
        return m_Nodes[node].source == NoNode ? npos : m_Nodes[node].source;
    }
    // Calls each(dependency) for the node's dependencies, in the order listed.
    template <typename Each>
    void forEachDependency(std::size_t node, Each each) const {
        const std::size_t begin = node == 0 ? 0 : m_Nodes[node - 1].edgesEnd;
        for (std::size_t i = begin; i < m_Nodes[node].edgesEnd; ++i) {
            if (m_Edges[i] != Unresolved) {
                each(static_cast<std::size_t>(m_Edges[i]));
            }
        }
    }

private:
    static constexpr std::uint32_t SourceTable = static_cast<std::uint32_t>(-1);
    static constexpr std::uint32_t NoNode = static_cast<std::uint32_t>(-1);
    static constexpr std::uint64_t Unresolved = static_cast<std::uint64_t>(-1);
    struct Node {
        std::uint32_t table;
        std::uint32_t number;
        std::uint32_t edgesEnd;
        std::uint32_t source = NoNode;
        bool manual;
        bool needed = false;
    };
    struct Identity {
        std::uint64_t hash;
        std::uint32_t node;
    };
    std::uint64_t hashOf(std::string_view table, std::string_view key);

    std::deque<Node> m_Nodes;
    std::deque<Identity> m_Identities;
    // Per node, its listed keys' hashes; after resolve() the nodes, Unresolved where none.
    std::deque<std::uint64_t> m_Edges;
    std::vector<std::string> m_Tables;
    std::vector<std::uint32_t> m_Counts;
    std::uint32_t m_Sources = 0;
    std::string m_Scratch;
};

}  // namespace Export
