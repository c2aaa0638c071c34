#pragma once
// Value transformers made of callables: OXValueTransformer runs one callable
// forward and allows no reverse transformation; OXReversibleValueTransformer
// runs a second one in reverse. The kit's ready-made transformers
// (ValueTransformer+OX.h) are built from these.
//
//   auto upper = ox::OXValueTransformer::reversibleTransformerWithForwardBlock(
//       [](const ox::Value* v) -> std::optional<ox::Value> { … },    // serialized form → model
//       [](const ox::Value* v) -> std::optional<ox::Value> { … });   // model → serialized form
//   ox::ValueTransformer::setValueTransformer(upper, "UpperCase");
//
// A callable gets a null pointer for "nothing given" and answers std::nullopt
// for "nothing". The forward callable is required, and so is the reverse one of
// a reversible transformer: a missing one raises the parameter assertion
// (condition "forwardBlock" or "reverseBlock") when the transformer is built.
// A one-way transformer asked to reverse raises the invalid-argument exception
// of ox::ValueTransformer.
//
// Threading: immutable once built; any thread, as far as the callables allow.

#include <functional>
#include <memory>
#include <optional>

#include "platform/core/ValueTransformer.h"

namespace ox {

using OXValueTransformerBlock = std::function<std::optional<Value>(const Value*)>;

class OXReversibleValueTransformer;

class OXValueTransformer : public ValueTransformer {
    OX_CLASS(OXValueTransformer, ValueTransformer)
public:
    using Block = OXValueTransformerBlock;

    // initWithForwardBlock:reverseBlock: keeps copies of both callables.
    OXValueTransformer(Block forwardBlock, Block reverseBlock);

    // One way: no reverse callable.
    static std::shared_ptr<OXValueTransformer> transformerWithBlock(Block forwardBlock);
    static std::shared_ptr<OXReversibleValueTransformer> reversibleTransformerWithForwardBlock(Block forwardBlock,
                                                                                               Block reverseBlock);
    // The same callable both ways.
    static std::shared_ptr<OXReversibleValueTransformer> reversibleTransformerWithBlock(Block block);

    const Block& forwardBlock() const { return forwardBlock_; }
    const Block& reverseBlock() const { return reverseBlock_; }  // empty for a one-way transformer

    std::optional<Value> transformedValue(const Value* value) const override { return forwardBlock_(value); }
    bool allowsReverseTransformation() const override { return false; }

protected:
    Block forwardBlock_;
    Block reverseBlock_;
};

class OXReversibleValueTransformer : public OXValueTransformer {
    OX_CLASS(OXReversibleValueTransformer, OXValueTransformer)
public:
    OXReversibleValueTransformer(Block forwardBlock, Block reverseBlock);

    std::optional<Value> reverseTransformedValue(const Value* value) const override { return reverseBlock_(value); }
    bool allowsReverseTransformation() const override { return true; }
};

}  // namespace ox
