#pragma once
// Ordered trees of values. An OXTreeNode is immutable: one object and an
// ordered list of children, freely shared between trees. An OXMutableTreeNode
// can have its object replaced and its children list edited in place. As with
// the platform's immutable and mutable collections, copying an immutable node
// gives the node itself, a mutable copy gives a new mutable node, and deep
// copies convert whole trees (an immutable deep copy shares every subtree that
// holds no mutable node). Walks go depth-first, pre- or post-order, and the
// callback can stop them.
//
//   using Node = ox::OXTreeNode<std::string>;
//   auto tree = Node::make("a", {Node::make("b"), Node::make("c")});
//   tree->enumerateObjects(ox::OXTreeTraversalOrderPreOrder, [](const Node::NodeRef& n, bool& stop) {
//       if (n->object() == "b") stop = true;
//   });
//
// Threading: immutable trees may be read and walked from any thread; a
// mutable node is used by one thread at a time.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kit/collections/internal/OXCollectionSupport.h"
#include "platform/core/Format.h"

namespace ox {

enum OXTreeTraversalOrder : unsigned long {
    OXTreeTraversalOrderPreOrder = 0,   // a node before its children
    OXTreeTraversalOrderPostOrder = 1,  // a node after its children
};

template <class T>
class OXMutableTreeNode;

template <class T>
class OXTreeNode : public std::enable_shared_from_this<OXTreeNode<T>> {
protected:
    struct Token {};

public:
    using NodeRef = std::shared_ptr<OXTreeNode>;
    using MutableNodeRef = std::shared_ptr<OXMutableTreeNode<T>>;
    using Children = std::vector<NodeRef>;  // immutable or mutable nodes
    using Block = std::function<void(const NodeRef& node, bool& stop)>;

    static NodeRef make(T object, Children children = {}) {
        return std::make_shared<OXTreeNode>(Token{}, std::move(object), std::move(children));
    }
    OXTreeNode(Token, T object, Children children) : object_(std::move(object)), children_(std::move(children)) {}
    virtual ~OXTreeNode() = default;
    OXTreeNode(const OXTreeNode&) = delete;
    OXTreeNode& operator=(const OXTreeNode&) = delete;

    const T& object() const { return object_; }
    const Children& children() const { return children_; }
    virtual bool isMutable() const { return false; }

    // Depth-first walk of the tree rooted here. Setting `stop` ends the walk at
    // once: no children of a pre-order node, no ancestors of a post-order node,
    // and no later siblings are visited.
    void enumerateObjects(OXTreeTraversalOrder order, const Block& block) const {
        bool stop = false;
        enumerateObjects(order, block, stop, self());
    }

    // The recursive step: visits the subtree at `node` (nothing when null),
    // sharing the caller's stop flag.
    static void enumerateObjects(OXTreeTraversalOrder order, const Block& block, bool& stop, const NodeRef& node) {
        if (!node) return;
        if (order == OXTreeTraversalOrderPreOrder) {
            block(node, stop);
            if (stop) return;
        }
        for (const NodeRef& child : node->children_) {
            enumerateObjects(order, block, stop, child);
            if (stop) return;
        }
        if (order == OXTreeTraversalOrderPostOrder) block(node, stop);
    }

    // Immutable: the node itself.
    virtual NodeRef copy() const { return self(); }

    // A new mutable node with the same object; the children are shared.
    MutableNodeRef mutableCopy() const { return OXMutableTreeNode<T>::make(object_, children_); }

    // An immutable tree equal to this one; subtrees without mutable nodes are shared.
    NodeRef deepCopy() const {
        Children copies;
        copies.reserve(children_.size());
        bool changed = false;
        for (const NodeRef& child : children_) {
            copies.push_back(child->deepCopy());
            changed = changed || copies.back() != child;
        }
        if (changed) return make(object_, std::move(copies));
        return copy();
    }

    // Mutable nodes all the way down.
    MutableNodeRef mutableDeepCopy() const {
        Children copies;
        copies.reserve(children_.size());
        for (const NodeRef& child : children_) copies.push_back(child->mutableDeepCopy());
        return OXMutableTreeNode<T>::make(object_, std::move(copies));
    }

    // Equal objects and equal children in order, mutable or not.
    bool isEqual(const OXTreeNode& other) const {
        if (this == &other) return true;
        if (!(object_ == other.object_) || children_.size() != other.children_.size()) return false;
        for (std::size_t i = 0; i < children_.size(); ++i)
            if (!children_[i]->isEqual(*other.children_[i])) return false;
        return true;
    }
    friend bool operator==(const OXTreeNode& a, const OXTreeNode& b) { return a.isEqual(b); }

    std::size_t hash() const {
        std::size_t h = std::hash<T>{}(object_);
        for (const NodeRef& child : children_) h ^= child->hash();
        return h;
    }

    std::string description() const {
        return stringWithFormat("<%@: %p, object: %@, children count: %lu>", className(),
                                static_cast<const void*>(this), detail::describeObject(object_),
                                static_cast<unsigned long>(children_.size()));
    }

protected:
    virtual const char* className() const { return "OXTreeNode"; }
    NodeRef self() const { return std::const_pointer_cast<OXTreeNode>(this->shared_from_this()); }

    T object_;
    Children children_;
};

template <class T>
class OXMutableTreeNode : public OXTreeNode<T> {
    using Base = OXTreeNode<T>;

public:
    using typename Base::Children;
    using typename Base::NodeRef;

    static std::shared_ptr<OXMutableTreeNode> make(T object, Children children = {}) {
        return std::make_shared<OXMutableTreeNode>(typename Base::Token{}, std::move(object), std::move(children));
    }
    OXMutableTreeNode(typename Base::Token token, T object, Children children)
        : Base(token, std::move(object), std::move(children)) {}

    bool isMutable() const override { return true; }
    void setObject(T object) { this->object_ = std::move(object); }
    using Base::children;
    // The node's own list, edited in place.
    Children& children() { return this->children_; }

    // A new immutable node with the same object; the children are shared.
    NodeRef copy() const override { return Base::make(this->object_, this->children_); }

protected:
    const char* className() const override { return "OXMutableTreeNode"; }
};

}  // namespace ox

template <class T>
struct std::hash<ox::OXTreeNode<T>> {
    std::size_t operator()(const ox::OXTreeNode<T>& n) const { return n.hash(); }
};
