/*
 * Registers the two block-based transformer classes and builds them. Construction checks the
 * callables: the base constructor requires a forward callable, and the reversible subclass also
 * requires a reverse one. Each check raises a parameter assertion naming the missing one.
 */
#include "kit/transformers/OXValueTransformer.h"

#include "platform/core/Exception.h"

namespace ox {

OX_REGISTER_CLASS(OXValueTransformer, c) {}
OX_REGISTER_CLASS(OXReversibleValueTransformer, c) {}

// The reverse callable may be empty here; only the one-way transformer is built that way.
OXValueTransformer::OXValueTransformer(Block forwardBlock, Block reverseBlock)
    : forwardBlock_(std::move(forwardBlock)), reverseBlock_(std::move(reverseBlock)) {
    if (!forwardBlock_)
        raiseParameterAssertion("forwardBlock", "-[OXValueTransformer initWithForwardBlock:reverseBlock:]",
                                "OXValueTransformer", __LINE__, "");
}

// The base constructor runs first, so when both callables are missing the "forwardBlock" assertion
// is the one raised.
OXReversibleValueTransformer::OXReversibleValueTransformer(Block forwardBlock, Block reverseBlock)
    : OXValueTransformer(std::move(forwardBlock), std::move(reverseBlock)) {
    if (!reverseBlock_)
        raiseParameterAssertion("reverseBlock", "-[OXValueTransformer initWithForwardBlock:reverseBlock:]",
                                "OXValueTransformer", __LINE__, "");
}

std::shared_ptr<OXValueTransformer> OXValueTransformer::transformerWithBlock(Block forwardBlock) {
    return std::make_shared<OXValueTransformer>(std::move(forwardBlock), nullptr);
}

std::shared_ptr<OXReversibleValueTransformer> OXValueTransformer::reversibleTransformerWithForwardBlock(
    Block forwardBlock, Block reverseBlock) {
    return std::make_shared<OXReversibleValueTransformer>(std::move(forwardBlock), std::move(reverseBlock));
}

std::shared_ptr<OXReversibleValueTransformer> OXValueTransformer::reversibleTransformerWithBlock(Block block) {
    // Copies before either move, because moving the same callable into both arguments could leave
    // one of them empty, depending on argument evaluation order.
    Block reverse = block;
    return std::make_shared<OXReversibleValueTransformer>(std::move(block), std::move(reverse));
}

}  // namespace ox
