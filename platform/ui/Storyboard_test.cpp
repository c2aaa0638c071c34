#include "platform/ui/Storyboard.h"

#include <gtest/gtest.h>

#include "platform/bundle/Bundle.h"

namespace ox {
namespace {

std::shared_ptr<Bundle> sampleBundle() {
    return Bundle::make(std::filesystem::path(OX_SOURCE_DIR) / "examples" / "WrenfallNotify.bundle");
}

TEST(Storyboard, SampleLaunchScreen) {
    auto bundle = sampleBundle();
    ASSERT_TRUE(bundle);
    const Value* name = bundle->infoDictionary().count("UILaunchStoryboardName")
                            ? &bundle->infoDictionary().at("UILaunchStoryboardName")
                            : nullptr;
    ASSERT_TRUE(name && name->string());
    ErrorRef error;
    auto storyboard = Storyboard::load(*name->string(), bundle, &error);
    ASSERT_TRUE(storyboard) << (error ? error->description() : "");
    auto vc = storyboard->instantiateInitialViewController();
    ASSERT_TRUE(vc);
    auto view = vc->view();
    EXPECT_EQ(view->identifier(), "background");
    ASSERT_EQ(view->subviews().size(), 1u);
}

}  // namespace
}  // namespace ox
