/*
 * Tests OXBipartiteGraph<std::string> on a fixture that SetUp rebuilds for each test: a and b in
 * A, x, y and z in B, with edges a–x, a–y and b–x. expectSymmetric walks both edge maps and
 * requires every stored edge to be recorded from its other end too. The cases check lookups,
 * re-adding a vertex, removal and replacement, and that rejected requests raise naming the method
 * and vertices while leaving the graph unchanged. Further cases cover a broken reverse edge
 * raising an internal inconsistency, and equality and hashing following contents whatever the
 * build order.
 */
#include "kit/collections/OXBipartiteGraph.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/core/Exception.h"
#include "testing/Raised.h"

namespace ox {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Graph = OXBipartiteGraph<std::string>;
using Set = Graph::VertexSet;

using ox::testing::raised;

// a, b in A; x, y, z in B; edges a–x, a–y, b–x.
class OXBipartiteGraphTest : public ::testing::Test {
protected:
    // Vertices must exist before any edge, because addEdgesBetweenVertex validates every target
    // against the opposite partition.
    void SetUp() override {
        for (const char* v : {"a", "b"}) g.addVertex(v, OXBipartiteGraphPartitionA);
        for (const char* v : {"x", "y", "z"}) g.addVertex(v, OXBipartiteGraphPartitionB);
        // One call records the edge at both ends: x and y join a's set, and a joins each of
        // theirs.
        g.addEdgesBetweenVertex("a", {"x", "y"});
        g.addEdgesBetweenVertex("b", {"x"});
    }
    // Fails when a check lets an edge into one direction only.
    void expectSymmetric() {
        // Index 0 holds partition A and index 1 holds partition B, so 1 - p selects the other
        // end's map.
        for (std::size_t p = 0; p < 2; ++p)
            for (const auto& [v, neighbours] : g.edgeMaps()[p])
                for (const std::string& u : neighbours) EXPECT_TRUE(g.edgeMaps()[1 - p].at(u).contains(v)) << v << u;
    }
    Graph g;
};

// An existing vertex without edges, z, gives an empty set. An unknown vertex gives nullopt.
TEST_F(OXBipartiteGraphTest, EdgesAreStoredBothWays) {
    EXPECT_EQ(g.verticesAdjacentToVertex("a"), (Set{"x", "y"}));
    EXPECT_EQ(g.verticesAdjacentToVertex("x"), (Set{"a", "b"}));
    EXPECT_EQ(g.verticesAdjacentToVertex("z"), Set{});
    EXPECT_EQ(g.verticesAdjacentToVertex("nobody"), std::nullopt);
    EXPECT_EQ(g.verticesInPartitionA(), (Set{"a", "b"}));
    EXPECT_EQ(g.verticesInPartitionB(), (Set{"x", "y", "z"}));
    EXPECT_EQ(g.partitionOfVertex("y"), OXBipartiteGraphPartitionB);
    EXPECT_EQ(g.partitionOfVertex("nobody"), OXBipartiteGraphPartitionNone);
    expectSymmetric();
}

TEST_F(OXBipartiteGraphTest, AddingAVertexAgainKeepsItsEdges) {
    // Re-adding to the same partition is a no-op that keeps the edges, and an empty neighbour set
    // passes validation and adds nothing.
    g.addVertex("a", OXBipartiteGraphPartitionA);
    EXPECT_EQ(g.verticesAdjacentToVertex("a"), (Set{"x", "y"}));
    g.addEdgesBetweenVertex("a", {});
    EXPECT_EQ(g.verticesAdjacentToVertex("a"), (Set{"x", "y"}));
}

TEST_F(OXBipartiteGraphTest, RemovingAndReplacingVerticesKeepsEdgesSymmetric) {
    // Removing x drops a–x and b–x from both ends. b keeps its place in A with no neighbours.
    g.removeVertex("x");
    EXPECT_EQ(g.verticesAdjacentToVertex("a"), (Set{"y"}));
    EXPECT_EQ(g.verticesAdjacentToVertex("b"), Set{});
    EXPECT_EQ(g.partitionOfVertex("x"), OXBipartiteGraphPartitionNone);
    g.removeVertex("nobody");

    // c takes a's partition and its remaining edge to y, and y's set now names c in place of a.
    g.replaceVertex("a", "c");
    EXPECT_EQ(g.partitionOfVertex("c"), OXBipartiteGraphPartitionA);
    EXPECT_EQ(g.partitionOfVertex("a"), OXBipartiteGraphPartitionNone);
    EXPECT_EQ(g.verticesAdjacentToVertex("c"), (Set{"y"}));
    EXPECT_EQ(g.verticesAdjacentToVertex("y"), (Set{"c"}));

    // Edges can be removed from either end: here from y in B towards c in A.
    g.removeEdgesBetweenVertex("y", {"c"});
    EXPECT_EQ(g.verticesAdjacentToVertex("c"), Set{});
    expectSymmetric();
}

TEST_F(OXBipartiteGraphTest, InvalidRequestsRaiseNamingTheVertices) {
    // what labels failure output, operation is the method expected to raise, and message is the
    // text expected after ". ".
    struct Case {
        const char* what;
        std::function<void(Graph&)> call;
        std::string operation;
        std::string message;
    };
    // "edge from a stranger" fails before any vertex validation because q has no partition, so
    // oppositePartition raises first. "existing edge" fails on x before z is added, since every
    // target is checked before any insert. "missing edge" names y→b because the far ends are
    // checked before the vertex's own set.
    const Case cases[] = {
        {"partition 2", [](Graph& g) { g.addVertex("q", static_cast<OXBipartiteGraphPartition>(2)); }, "addVertex",
         "Invalid partition (2) provided"},
        {"partition -1", [](Graph& g) { g.addVertex("q", OXBipartiteGraphPartitionNone); }, "addVertex",
         "Invalid partition (-1) provided"},
        {"other partition", [](Graph& g) { g.addVertex("a", OXBipartiteGraphPartitionB); }, "addVertex",
         "Attempting to add vertex (a) existing in partition (0) to partition (1)"},
        {"edge within a partition", [](Graph& g) { g.addEdgesBetweenVertex("a", {"b"}); }, "validateVertices",
         "Certain vertices ({(b)}) of given vertices ({(b)}) are not among vertices ({(x, y, z)}) of partition (1)"},
        {"edge from a stranger", [](Graph& g) { g.addEdgesBetweenVertex("q", {"x"}); }, "oppositePartition",
         "Attempting to compute opposite partition of OXBipartiteGraphPartitionNone"},
        {"existing edge", [](Graph& g) { g.addEdgesBetweenVertex("b", {"x", "z"}); }, "addEdgesFromVertex",
         "Attempting to add already existing edge from (b) to vertex (x)"},
        {"missing edge", [](Graph& g) { g.removeEdgesBetweenVertex("b", {"y"}); }, "removeEdgesFromVertices",
         "Attempting to remove non-existent edge from vertex (y) to vertex (b)"},
        {"replace a stranger", [](Graph& g) { g.replaceVertex("q", "r"); }, "replaceVertex",
         "Attempting to replace non-existing vertex (q)"},
        {"replace by a member", [](Graph& g) { g.replaceVertex("a", "z"); }, "replaceVertex",
         "Attempting to replace vertex (a) in partition (0) by vertex (z) already existing in partition (1)"},
    };
    for (const Case& c : cases) {
        // Each case runs on a copy so g stays the reference that the final check compares against.
        Graph copy = g;
        Exception e = raised([&] { c.call(copy); });
        EXPECT_EQ(e.name(), NSInvalidArgumentException) << c.what;
        EXPECT_THAT(e.reason(), StartsWith("Parameter assertion failure: ")) << c.what;
        // The operation in the reason is whichever method raised, which may be a private helper
        // rather than the public call.
        EXPECT_THAT(e.reason(), HasSubstr(" in " + c.operation + " on line OXBipartiteGraph:")) << c.what;
        EXPECT_THAT(e.reason(), HasSubstr(". " + c.message)) << c.what;
        EXPECT_EQ(copy, g) << c.what << ": a rejected request changed the graph";
    }
}

// After b–x is removed, b has no neighbours. Adding b only to z's set breaks symmetry, so adding
// b–z passes the checks on b's side but meets b already in z's set. That path uses OX_ASSERT,
// which raises NSInternalInconsistencyException instead of an invalid argument.
TEST_F(OXBipartiteGraphTest, ABrokenReverseEdgeIsAnInternalInconsistency) {
    // Only reachable when the stored edges have lost their symmetry.
    g.removeEdgesBetweenVertex("b", {"x"});
    Graph damaged = g;
    // const_cast writes through the read-only edgeMaps() view to damage the copy on purpose.
    const_cast<Set&>(damaged.edgeMaps()[1].at("z")).insert("b");
    Exception e = raised([&] { damaged.addEdgesBetweenVertex("b", {"z"}); });
    EXPECT_EQ(e.name(), NSInternalInconsistencyException);
    EXPECT_THAT(e.reason(), StartsWith("Assertion failure: "));
    EXPECT_THAT(e.reason(), HasSubstr(". Attempting to add already existing edge from vertex (z) to vertex (b)"));
}

TEST_F(OXBipartiteGraphTest, CopiesAreIndependentAndCompareByContent) {
    // The copy compares equal and hashes equally, yet the changes below leave g untouched.
    Graph copy = g;
    EXPECT_EQ(copy, g);
    EXPECT_EQ(copy.hash(), g.hash());
    copy.addVertex("w", OXBipartiteGraphPartitionB);
    EXPECT_NE(copy, g);
    EXPECT_EQ(g.partitionOfVertex("w"), OXBipartiteGraphPartitionNone);
    copy.removeEdgesBetweenVertex("a", {"y"});
    EXPECT_EQ(g.verticesAdjacentToVertex("a"), (Set{"x", "y"}));

    // Built by other steps in another order.
    Graph other;
    // The same graph built in another order, with some edges added from the B side: x–b, x–a and
    // a–y.
    for (const char* v : {"z", "y", "x"}) other.addVertex(v, OXBipartiteGraphPartitionB);
    for (const char* v : {"b", "a"}) other.addVertex(v, OXBipartiteGraphPartitionA);
    other.addEdgesBetweenVertex("x", {"b", "a"});
    other.addEdgesBetweenVertex("a", {"y"});
    EXPECT_EQ(other, g);
    // std::hash forwards to hash(), which adds up per-vertex terms, so insertion order does not
    // change the result.
    EXPECT_EQ(std::hash<Graph>{}(other), std::hash<Graph>{}(g));

    // Same vertices with an edge moved: unequal.
    other.removeEdgesBetweenVertex("a", {"y"});
    // Same vertex and edge counts with one edge moved: still unequal.
    other.addEdgesBetweenVertex("b", {"y"});
    EXPECT_NE(other, g);
    // Same vertices, one in the other partition: unequal.
    Graph p, q;
    p.addVertex("v", OXBipartiteGraphPartitionA);
    q.addVertex("v", OXBipartiteGraphPartitionB);
    // Partition is part of equality because each partition has its own edge map.
    EXPECT_NE(p, q);
}

}  // namespace
}  // namespace ox
