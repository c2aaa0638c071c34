#pragma once
// A mutable, undirected bipartite graph with value semantics: every vertex
// lies in partition A or B and every edge joins a vertex of A with one of B.
// Each mutation checks that it keeps the graph bipartite and free of duplicate
// edges; a request that would not is a programming error and raises a
// parameter assertion naming the offending vertices. Copies are independent;
// equality and hashing follow the contents.
//
//   ox::OXBipartiteGraph<std::string> g;
//   g.addVertex("alice", ox::OXBipartiteGraphPartitionA);
//   g.addVertex("chess", ox::OXBipartiteGraphPartitionB);
//   g.addEdgesBetweenVertex("alice", {"chess"});
//   g.verticesAdjacentToVertex("chess");   // {"alice"}
//
// Threading: no locking; one thread at a time per graph.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "kit/collections/internal/OXCollectionSupport.h"
#include "platform/core/Exception.h"

namespace ox {

enum OXBipartiteGraphPartition : long {
    OXBipartiteGraphPartitionNone = -1,
    OXBipartiteGraphPartitionA = 0,
    OXBipartiteGraphPartitionB = 1,
};

template <class V, class Hash = std::hash<V>, class Equal = std::equal_to<V>>
class OXBipartiteGraph {
public:
    using VertexSet = std::unordered_set<V, Hash, Equal>;
    // Each vertex of one partition to the set of its neighbours in the other.
    using EdgeMap = std::unordered_map<V, VertexSet, Hash, Equal>;

    OXBipartiteGraph() = default;

    // Adds the vertex without edges; adding it again to its own partition
    // changes nothing.
    void addVertex(const V& vertex, OXBipartiteGraphPartition partition) {
        OX_PARAMETER_ASSERT(partition >= 0 && static_cast<std::size_t>(partition) < edgeMaps_.size(),
                            "Invalid partition (%ld) provided", static_cast<long>(partition));
        const OXBipartiteGraphPartition existing = partitionOfVertex(vertex);
        if (existing == OXBipartiteGraphPartitionNone) {
            edgeMaps_[static_cast<std::size_t>(partition)].emplace(vertex, VertexSet());
            return;
        }
        OX_PARAMETER_ASSERT(existing == partition,
                            "Attempting to add vertex (%@) existing in partition (%ld) to partition (%ld)",
                            detail::describeObject(vertex), static_cast<long>(existing), static_cast<long>(partition));
    }

    // Removes the vertex with all its edges; a vertex not in the graph is ignored.
    void removeVertex(const V& vertex) {
        const OXBipartiteGraphPartition partition = partitionOfVertex(vertex);
        if (partition == OXBipartiteGraphPartitionNone) return;
        removeEdgesBetweenVertex(vertex, *verticesAdjacentToVertex(vertex));
        edgeMaps_[static_cast<std::size_t>(partition)].erase(vertex);
    }

    // The new vertex takes the old one's partition and edges; the old one leaves.
    void replaceVertex(const V& oldVertex, const V& newVertex) {
        const OXBipartiteGraphPartition partition = partitionOfVertex(oldVertex);
        OX_PARAMETER_ASSERT(partition != OXBipartiteGraphPartitionNone, "Attempting to replace non-existing vertex (%@)",
                            detail::describeObject(oldVertex));
        const OXBipartiteGraphPartition taken = partitionOfVertex(newVertex);
        OX_PARAMETER_ASSERT(taken == OXBipartiteGraphPartitionNone,
                            "Attempting to replace vertex (%@) in partition (%ld) by vertex (%@) already existing in "
                            "partition (%ld)",
                            detail::describeObject(oldVertex), static_cast<long>(partition),
                            detail::describeObject(newVertex), static_cast<long>(taken));
        const VertexSet neighbours = *verticesAdjacentToVertex(oldVertex);
        removeVertex(oldVertex);
        addVertex(newVertex, partition);
        addEdgesBetweenVertex(newVertex, neighbours);
    }

    OXBipartiteGraphPartition partitionOfVertex(const V& vertex) const {
        if (edgeMaps_[0].contains(vertex)) return OXBipartiteGraphPartitionA;
        if (edgeMaps_[1].contains(vertex)) return OXBipartiteGraphPartitionB;
        return OXBipartiteGraphPartitionNone;
    }

    // Every member must be a vertex of the opposite partition, and none of the
    // edges may exist yet.
    void addEdgesBetweenVertex(const V& vertex, const VertexSet& vertices) {
        const OXBipartiteGraphPartition partition = partitionOfVertex(vertex);
        const OXBipartiteGraphPartition opposite = oppositePartition(partition);
        validateVertices(vertices, opposite);
        addEdgesFromVertex(vertex, partition, vertices);
        addEdgesFromVertices(vertices, opposite, vertex);
    }

    // Every member must be a vertex of the opposite partition, and every one of
    // the edges must exist.
    void removeEdgesBetweenVertex(const V& vertex, const VertexSet& vertices) {
        const OXBipartiteGraphPartition partition = partitionOfVertex(vertex);
        const OXBipartiteGraphPartition opposite = oppositePartition(partition);
        validateVertices(vertices, opposite);
        removeEdgesFromVertices(vertices, opposite, vertex);
        removeEdgesFromVertex(vertex, partition, vertices);
    }

    // A copy of the neighbours; absent when the vertex is not in the graph.
    std::optional<VertexSet> verticesAdjacentToVertex(const V& vertex) const {
        for (const EdgeMap& map : edgeMaps_)
            if (auto it = map.find(vertex); it != map.end()) return it->second;
        return std::nullopt;
    }

    VertexSet verticesInPartitionA() const { return keysOf(OXBipartiteGraphPartitionA); }
    VertexSet verticesInPartitionB() const { return keysOf(OXBipartiteGraphPartitionB); }

    const std::array<EdgeMap, 2>& edgeMaps() const { return edgeMaps_; }

    friend bool operator==(const OXBipartiteGraph& a, const OXBipartiteGraph& b) {
        return &a == &b || a.edgeMaps_ == b.edgeMaps_;
    }

    // Independent of the order of vertices and edges, so equal graphs hash equally.
    std::size_t hash() const {
        std::size_t h = 0;
        for (std::size_t p = 0; p < edgeMaps_.size(); ++p) {
            for (const auto& [vertex, neighbours] : edgeMaps_[p]) {
                std::size_t n = 0;
                for (const V& u : neighbours) n += mix(Hash{}(u));
                h += mix(Hash{}(vertex) * 31 + p) ^ n;
            }
        }
        return h;
    }

private:
    static std::size_t mix(std::size_t x) {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        return x;
    }

    static OXBipartiteGraphPartition oppositePartition(OXBipartiteGraphPartition partition) {
        OX_PARAMETER_ASSERT(partition != OXBipartiteGraphPartitionNone,
                            "Attempting to compute opposite partition of OXBipartiteGraphPartitionNone");
        return partition == OXBipartiteGraphPartitionA ? OXBipartiteGraphPartitionB : OXBipartiteGraphPartitionA;
    }

    EdgeMap& mapOf(OXBipartiteGraphPartition partition) { return edgeMaps_[static_cast<std::size_t>(partition)]; }

    VertexSet keysOf(OXBipartiteGraphPartition partition) const {
        VertexSet keys;
        keys.reserve(edgeMaps_[static_cast<std::size_t>(partition)].size());
        for (const auto& entry : edgeMaps_[static_cast<std::size_t>(partition)]) keys.insert(entry.first);
        return keys;
    }

    void validateVertices(const VertexSet& vertices, OXBipartiteGraphPartition partition) const {
        const EdgeMap& map = edgeMaps_[static_cast<std::size_t>(partition)];
        VertexSet stray;
        for (const V& v : vertices)
            if (!map.contains(v)) stray.insert(v);
        OX_PARAMETER_ASSERT(stray.empty(),
                            "Certain vertices (%@) of given vertices (%@) are not among vertices (%@) of partition (%ld)",
                            detail::describeObject(stray), detail::describeObject(vertices),
                            detail::describeObject(keysOf(partition)), static_cast<long>(partition));
    }

    void addEdgesFromVertex(const V& vertex, OXBipartiteGraphPartition partition, const VertexSet& vertices) {
        VertexSet& neighbours = mapOf(partition).at(vertex);
        for (const V& v : vertices) {
            OX_PARAMETER_ASSERT(!neighbours.contains(v), "Attempting to add already existing edge from (%@) to vertex (%@)",
                                detail::describeObject(vertex), detail::describeObject(v));
        }
        neighbours.insert(vertices.begin(), vertices.end());
    }

    void addEdgesFromVertices(const VertexSet& vertices, OXBipartiteGraphPartition partition, const V& vertex) {
        EdgeMap& map = mapOf(partition);
        for (const V& v : vertices) {
            VertexSet& neighbours = map.at(v);
            OX_ASSERT(!neighbours.contains(vertex), "Attempting to add already existing edge from vertex (%@) to vertex (%@)",
                      detail::describeObject(v), detail::describeObject(vertex));
            neighbours.insert(vertex);
        }
    }

    void removeEdgesFromVertices(const VertexSet& vertices, OXBipartiteGraphPartition partition, const V& vertex) {
        EdgeMap& map = mapOf(partition);
        for (const V& v : vertices) {
            VertexSet& neighbours = map.at(v);
            OX_PARAMETER_ASSERT(neighbours.contains(vertex),
                                "Attempting to remove non-existent edge from vertex (%@) to vertex (%@)",
                                detail::describeObject(v), detail::describeObject(vertex));
            neighbours.erase(vertex);
        }
    }

    void removeEdgesFromVertex(const V& vertex, OXBipartiteGraphPartition partition, const VertexSet& vertices) {
        VertexSet& neighbours = mapOf(partition).at(vertex);
        for (const V& v : vertices) {
            OX_PARAMETER_ASSERT(neighbours.contains(v),
                                "Attempting to remove non-existent edge from vertex (%@) to vertices (%@)",
                                detail::describeObject(vertex), detail::describeObject(v));
            neighbours.erase(v);
        }
    }

    // Index 0: partition A, index 1: partition B.
    std::array<EdgeMap, 2> edgeMaps_;
};

}  // namespace ox

template <class V, class H, class E>
struct std::hash<ox::OXBipartiteGraph<V, H, E>> {
    std::size_t operator()(const ox::OXBipartiteGraph<V, H, E>& g) const { return g.hash(); }
};
