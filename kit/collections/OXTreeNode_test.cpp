/*
 * Tests for a generic tree node over strings and for a weak-reference box. The tree tests cover
 * pre-order and post-order enumeration with early stopping, and how the copy forms treat mutable
 * and immutable nodes. They also cover content-based equality and hashing, and the text from
 * description(). The sampleTree and walk helpers build a fresh fixed tree and record the objects
 * in the order they are visited.
 */
#include "kit/collections/OXTreeNode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/collections/OXWeakContainer.h"

namespace ox {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using Node = OXTreeNode<std::string>;
using MutableNode = OXMutableTreeNode<std::string>;

// a(b(d, e), c)
Node::NodeRef sampleTree() {
    // Each call builds new nodes. With this shape, pre-order is a, b, d, e, c and post-order is d,
    // e, b, c, a.
    return Node::make("a", {Node::make("b", {Node::make("d"), Node::make("e")}), Node::make("c")});
}

// The node whose object matches stopAt is still recorded; setting stop then ends the whole
// enumeration.
std::vector<std::string> walk(const Node::NodeRef& root, OXTreeTraversalOrder order, const std::string& stopAt = "") {
    std::vector<std::string> visited;
    root->enumerateObjects(order, [&](const Node::NodeRef& n, bool& stop) {
        visited.push_back(n->object());
        if (n->object() == stopAt) stop = true;
    });
    return visited;
}

TEST(OXTreeNode, WalksInBothOrdersAndStopsAtOnce) {
    auto tree = sampleTree();
    EXPECT_THAT(walk(tree, OXTreeTraversalOrderPreOrder), ElementsAre("a", "b", "d", "e", "c"));
    EXPECT_THAT(walk(tree, OXTreeTraversalOrderPostOrder), ElementsAre("d", "e", "b", "c", "a"));
    // Stopping at b also skips c, so stop ends the entire walk rather than only b's subtree.
    EXPECT_THAT(walk(tree, OXTreeTraversalOrderPreOrder, "b"), ElementsAre("a", "b"));
    // In post-order, stopping at e leaves out the later visits to b, c and a.
    EXPECT_THAT(walk(tree, OXTreeTraversalOrderPostOrder, "e"), ElementsAre("d", "e"));
    EXPECT_THAT(walk(tree, OXTreeTraversalOrderPostOrder, "d"), ElementsAre("d"));
    for (auto order : {OXTreeTraversalOrderPreOrder, OXTreeTraversalOrderPostOrder})
        EXPECT_THAT(walk(Node::make("leaf"), order), ElementsAre("leaf"));

    bool stop = false;
    int calls = 0;
    // The static form with a null root calls the block zero times.
    Node::enumerateObjects(OXTreeTraversalOrderPreOrder, [&](const Node::NodeRef&, bool&) { ++calls; }, stop, nullptr);
    EXPECT_EQ(calls, 0);
}

TEST(OXTreeNode, CopiesShareWhatCannotChange) {
    auto tree = sampleTree();
    // For an immutable tree with no mutable nodes, both copy() and deepCopy() return the same
    // node.
    EXPECT_EQ(tree->copy(), tree);
    EXPECT_EQ(tree->deepCopy(), tree);

    auto mutableCopy = tree->mutableCopy();
    EXPECT_TRUE(mutableCopy->isMutable());
    // A mutable copy shares its child nodes but owns its children vector, so pop_back leaves the
    // original with two children.
    EXPECT_EQ(mutableCopy->children(), tree->children());  // same child nodes
    mutableCopy->children().pop_back();
    EXPECT_EQ(tree->children().size(), 2u);

    // Copying a mutable node makes a new immutable node, and that node keeps the object it had at
    // copy time.
    auto backToImmutable = mutableCopy->copy();
    EXPECT_FALSE(backToImmutable->isMutable());
    EXPECT_NE(backToImmutable, Node::NodeRef(mutableCopy));
    mutableCopy->setObject("changed");
    EXPECT_EQ(backToImmutable->object(), "a");
}

TEST(OXTreeNode, DeepCopyRebuildsOnlyPathsToMutableNodes) {
    auto shared = Node::make("c", {Node::make("f")});
    auto mutableChild = MutableNode::make("b", {Node::make("d")});
    auto root = Node::make("a", {mutableChild, shared});

    // Only the path to the mutable child is rebuilt: the root and b are new nodes, while d and the
    // c subtree are shared.
    auto copy = root->deepCopy();
    EXPECT_NE(copy, root);
    EXPECT_FALSE(copy->isMutable());
    ASSERT_EQ(copy->children().size(), 2u);
    EXPECT_NE(copy->children()[0], Node::NodeRef(mutableChild));
    EXPECT_FALSE(copy->children()[0]->isMutable());
    EXPECT_EQ(copy->children()[0]->children()[0], mutableChild->children()[0]);
    EXPECT_EQ(copy->children()[1], shared);
    EXPECT_EQ(*copy, *root);

    // The copy does not follow later edits.
    mutableChild->setObject("x");
    EXPECT_EQ(copy->children()[0]->object(), "b");
}

TEST(OXTreeNode, MutableDeepCopyIsMutableThroughout) {
    auto tree = sampleTree();
    auto copy = tree->mutableDeepCopy();
    std::vector<bool> mutability;
    Node::NodeRef(copy)->enumerateObjects(OXTreeTraversalOrderPreOrder, [&](const Node::NodeRef& n, bool&) {
        mutability.push_back(n->isMutable());
    });
    EXPECT_THAT(mutability, ElementsAre(true, true, true, true, true));
    EXPECT_EQ(*copy, *tree);

    // static_pointer_cast is valid here only because mutableDeepCopy made every node mutable, as
    // the check above shows.
    std::static_pointer_cast<MutableNode>(copy->children()[0])->children().clear();
    copy->children().push_back(Node::make("z"));
    EXPECT_THAT(walk(tree, OXTreeTraversalOrderPreOrder), ElementsAre("a", "b", "d", "e", "c"));
}

TEST(OXTreeNode, EqualityAndHashFollowContent) {
    auto a = sampleTree();
    auto b = sampleTree()->mutableDeepCopy();
    // Equality and hash depend only on content, so the mutable and immutable trees compare equal.
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->hash(), b->hash());

    std::static_pointer_cast<MutableNode>(b->children()[0]->children()[1])->setObject("E");
    EXPECT_NE(*a, *b);
    // Same objects, other shape.
    EXPECT_NE(*Node::make("a", {Node::make("b")}), *Node::make("a", {Node::make("b"), Node::make("b")}));
    EXPECT_NE(*Node::make("a", {Node::make("b", {Node::make("c")})}),
              *Node::make("a", {Node::make("b"), Node::make("c")}));
}

TEST(OXTreeNode, DescriptionNamesClassObjectAndChildCount) {
    // The description holds the class name, the node's address in hex, the object and the number
    // of children.
    EXPECT_THAT(sampleTree()->description(), MatchesRegex("<OXTreeNode: 0x[0-9a-f]+, object: a, children count: 2>"));
    EXPECT_THAT(MutableNode::make("m")->description(),
                MatchesRegex("<OXMutableTreeNode: 0x[0-9a-f]+, object: m, children count: 0>"));
}

struct Tracked : Object {};

TEST(OXWeakContainer, ReadsAbsentOnceTheObjectIsGone) {
    auto object = std::make_shared<Tracked>();
    OXWeakContainer<Tracked> box(object);
    auto held = box.object();
    EXPECT_EQ(held, object);
    object.reset();
    EXPECT_NE(box.object(), nullptr);  // still held by `held`
    held.reset();
    // The box reads null only after every strong reference is gone, including the one held in
    // held.
    EXPECT_EQ(box.object(), nullptr);
}

}  // namespace
}  // namespace ox
