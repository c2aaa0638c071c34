/*
 * Tests Storyboard loading and instantiation with gtest. A fixture turns a temporary directory
 * into a bundle and writes storyboard files into it. One test builds controllers and view trees
 * from a full document. Another checks the error codes for files that are missing, unreadable, too
 * large or not JSON. A table of malformed documents goes through withData, and each must yield a
 * failure reason naming the offending path. The last test loads the launch storyboard of a sample
 * bundle in the source tree and checks that its logo stays centred when the root is resized.
 */
#include "platform/ui/Storyboard.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/bundle/Bundle.h"
#include "testing/TempDir.h"

namespace ox {
namespace {

// Gives the error's failure-reason text, or an empty string when there is no error or the entry is
// absent or not text, so it can be streamed into assertion messages without further checks.
std::string reason(const ErrorRef& error) {
    const Value* v = error ? error->infoValue(NSLocalizedFailureReasonErrorKey) : nullptr;
    return v && v->string() ? *v->string() : std::string();
}

class StoryboardTest : public ::testing::Test {
protected:
    // Each test bundle starts with a minimal Info.plist holding an empty dictionary, written
    // before the test body runs.
    void SetUp() override { std::ofstream(dir.path() / "Info.plist") << "<plist version=\"1.0\"><dict/></plist>"; }
    void write(const std::string& file, const std::string& text) { std::ofstream(dir.path() / file) << text; }
    std::shared_ptr<Bundle> bundle() { return Bundle::make(dir.path()); }
    testing::TempDir dir;
};

// Records which view it holds when viewDidLoad runs, so a test can tell the storyboard's view was
// installed before that callback.
class Screen : public ViewController {
public:
    void viewDidLoad() override { loadedWith = view()->identifier(); }
    std::string loadedWith;
};

TEST_F(StoryboardTest, BuildsFreshControllersAndViewsFromTheBundle) {
    // Registered before load because a "class" nobody registered makes the load itself fail.
    Storyboard::registerViewControllerClass("Screen", [] { return std::make_shared<Screen>(); });
    write("Main.storyboard", R"({
      "initialViewController": "home",
      "viewControllers": [
        {"identifier": "plain"},
        {"identifier": "home", "class": "Screen", "view": {
          "identifier": "root", "frame": [0, 0, 300, 200],
          "backgroundColor": {"white": 0.5, "alpha": 0.25},
          "autoresizing": ["flexibleWidth", "flexibleHeight"],
          "subviews": [
            {"identifier": "a", "frame": [10, 20, 30, 40.5], "alpha": 0.5, "hidden": true,
             "backgroundColor": {"red": 1, "green": 0.5, "blue": 0}},
            {"identifier": "b"}
          ]}}
      ]})");
    ErrorRef error;
    auto storyboard = Storyboard::load("Main", bundle(), &error);
    ASSERT_TRUE(storyboard) << reason(error);
    EXPECT_EQ(storyboard->name(), "Main");
    // File order is kept: "plain" comes first even though the initial controller is "home".
    EXPECT_EQ(storyboard->viewControllerIdentifiers(), (std::vector<std::string>{"plain", "home"}));

    // The cast succeeds only if the "class" key chose the Screen factory rather than the default.
    auto home = std::dynamic_pointer_cast<Screen>(storyboard->instantiateInitialViewController());
    ASSERT_TRUE(home);
    EXPECT_EQ(home->storyboardIdentifier(), "home");
    EXPECT_FALSE(home->isViewLoaded()) << "loaded on first use, as any controller";
    auto root = home->view();
    // Calling view() on the line above loaded the view, and "root" shows that viewDidLoad saw the
    // storyboard's view tree and not an empty one.
    EXPECT_EQ(home->loadedWith, "root");
    EXPECT_EQ(root->frame(), (Rect{{0, 0}, {300, 200}}));
    EXPECT_EQ(root->backgroundColor(), Color::white(0.5, 0.25));
    EXPECT_EQ(root->autoresizingMask(), AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    ASSERT_EQ(root->subviews().size(), 2u);
    auto a = root->subviews()[0];
    EXPECT_EQ(a->identifier(), "a");
    EXPECT_EQ(a->frame(), (Rect{{10, 20}, {30, 40.5}}));
    EXPECT_EQ(a->alpha(), 0.5);
    EXPECT_TRUE(a->isHidden());
    // No "alpha" key in the rgb object, so alpha defaults to 1.
    EXPECT_EQ(a->backgroundColor(), Color::rgb(1, 0.5, 0, 1));
    EXPECT_EQ(root->subviews()[1]->identifier(), "b");
    // A view without "backgroundColor" keeps no color at all, not a transparent one.
    EXPECT_EQ(root->subviews()[1]->backgroundColor(), std::nullopt);

    // Each instantiate call builds new objects, so the controller and its view differ from the
    // first ones.
    auto again = storyboard->instantiateInitialViewController();
    EXPECT_NE(again, home);
    EXPECT_NE(again->view(), root);
    auto plain = storyboard->instantiateViewControllerWithIdentifier("plain");
    ASSERT_TRUE(plain);
    // A controller entry with no "view" key still gets a view, with no subviews.
    EXPECT_TRUE(plain->view()->subviews().empty());
    // An unknown identifier gives nullptr rather than an error.
    EXPECT_EQ(storyboard->instantiateViewControllerWithIdentifier("nope"), nullptr);
}

TEST_F(StoryboardTest, FileErrors) {
    ErrorRef error;
    EXPECT_EQ(Storyboard::load("Missing", bundle(), &error), nullptr);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), NSCocoaErrorDomain);
    EXPECT_EQ(error->code(), NSFileReadNoSuchFileError);
    EXPECT_NE(error->localizedDescription().find("Missing"), std::string::npos);

    // An empty name, a name climbing out with "..", and an absolute path are each reported as no
    // such file.
    for (std::string name : {"", "../Main", "/etc/passwd"}) {
        // Cleared on every pass so the assertion below checks the error set by this call and not
        // one left over.
        error = nullptr;
        EXPECT_EQ(Storyboard::load(name, bundle(), &error), nullptr) << name;
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), NSFileReadNoSuchFileError) << name;
    }

    // A directory carrying the storyboard name exists but cannot be read as a file, which is
    // reported as an unknown read error, not as a missing file.
    std::filesystem::create_directory(dir.path() / "Folder.storyboard");
    error = nullptr;
    EXPECT_EQ(Storyboard::load("Folder", bundle(), &error), nullptr);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), NSFileReadUnknownError);

    // maxFileBytes is 4 << 20 = 4194304, so this file has 4194305 spaces, one byte over the limit.
    // The error also carries the file's path.
    write("Huge.storyboard", std::string(Storyboard::maxFileBytes + 1, ' '));
    error = nullptr;
    EXPECT_EQ(Storyboard::load("Huge", bundle(), &error), nullptr);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), NSFileReadUnknownError);
    EXPECT_EQ(*error->infoValue(NSFilePathErrorKey), Value((dir.path() / "Huge.storyboard").string()));

    // Truncated JSON is a corrupt file, and rfind(..., 0) == 0 checks that the reason starts with
    // "not JSON".
    write("Broken.storyboard", "{\"initialViewController\": ");
    error = nullptr;
    EXPECT_EQ(Storyboard::load("Broken", bundle(), &error), nullptr);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), NSFileReadCorruptFileError);
    EXPECT_EQ(reason(error).rfind("not JSON", 0), 0u) << reason(error);
}

TEST(Storyboard, FormatErrorsSayWhere) {
    // A valid document with one part replaced.
    auto doc = [](const std::string& view, const std::string& extra = "") {
        // Puts `view` into a valid single-controller document. `extra` is inserted after that
        // controller's entry, inside the list.
        return R"({"initialViewController": "a", "viewControllers": [{"identifier": "a", "view": )" + view + "}" +
               extra + "]}";
    };
    // `where` is a substring expected in the failure reason, so open-ended entries such as
    // "expected a number from" check only the start of a message whose bounds are not fixed here.
    struct Case {
        std::string json, where;
    };
    const std::vector<Case> cases = {
        {"[]", "document: expected an object"},
        {"{}", "document: missing \"initialViewController\""},
        {R"({"initialViewController": 1, "viewControllers": []})", "initialViewController: expected a text"},
        {R"({"initialViewController": "a"})", "document: missing \"viewControllers\""},
        {R"({"initialViewController": "a", "viewControllers": {}})", "viewControllers: expected a list"},
        {R"({"initialViewController": "a", "viewControllers": [], "x": 1})", "unknown key \"x\""},
        {R"({"initialViewController": "b", "viewControllers": [{"identifier": "a"}]})",
         "initialViewController: no view controller has the identifier \"b\""},
        {R"({"initialViewController": "a", "viewControllers": [{"identifier": "a"}, {"identifier": "a"}]})",
         "viewControllers[1].identifier: \"a\" is used twice"},
        {R"({"initialViewController": "", "viewControllers": [{"identifier": ""}]})",
         "viewControllers[0].identifier: must not be empty"},
        {R"({"initialViewController": "a", "viewControllers": [{"view": {}}]})",
         "viewControllers[0]: missing \"identifier\""},
        {R"({"initialViewController": "a", "viewControllers": [{"identifier": "a", "class": "Nobody"}]})",
         "viewControllers[0].class: no view controller class \"Nobody\" is registered"},
        {doc("7"), "viewControllers[0].view: expected an object"},
        {doc(R"({"frame": [0, 0, 10]})"), "viewControllers[0].view.frame: expected [x, y, width, height]"},
        {doc(R"({"frame": [0, 0, -1, 10]})"), "viewControllers[0].view.frame[2]: expected a number from 0"},
        {doc(R"({"frame": [0, "0", 1, 10]})"), "viewControllers[0].view.frame[1]: expected a number"},
        {doc(R"({"frame": [1e300, 0, 1, 10]})"), "viewControllers[0].view.frame[0]: expected a number from"},
        {doc(R"({"alpha": 1.5})"), "viewControllers[0].view.alpha: expected a number from 0 to 1"},
        {doc(R"({"alpha": true})"), "viewControllers[0].view.alpha: expected a number"},
        {doc(R"({"hidden": 1})"), "viewControllers[0].view.hidden: expected true or false"},
        {doc(R"({"colour": {}})"), "viewControllers[0].view: unknown key \"colour\""},
        {doc(R"({"backgroundColor": {"red": 1, "green": 1}})"),
         "viewControllers[0].view.backgroundColor: missing \"blue\""},
        {doc(R"({"backgroundColor": {"white": 1, "red": 1}})"),
         "viewControllers[0].view.backgroundColor: expected \"red\", \"green\" and \"blue\", or \"white\""},
        {doc(R"({"backgroundColor": {"white": 2}})"), "viewControllers[0].view.backgroundColor.white: expected"},
        {doc(R"({"backgroundColor": "#FF0000"})"), "viewControllers[0].view.backgroundColor: expected an object"},
        {doc(R"({"autoresizing": ["flexibleWidht"]})"), "viewControllers[0].view.autoresizing[0]: expected one of"},
        {doc(R"({"subviews": [{}, {"subviews": [{"alpha": -0.1}]}]})"),
         "viewControllers[0].view.subviews[1].subviews[0].alpha: expected a number"},
        {doc(R"({"identifier": 3})"), "viewControllers[0].view.identifier: expected a text"},
    };
    // Every case must fail with the corrupt-file code, and its reason must contain the expected
    // path and message.
    for (const auto& c : cases) {
        ErrorRef error;
        EXPECT_EQ(Storyboard::withData(c.json, "Case", &error), nullptr) << c.json;
        ASSERT_TRUE(error) << c.json;
        EXPECT_EQ(error->code(), NSFileReadCorruptFileError);
        EXPECT_NE(reason(error).find(c.where), std::string::npos) << c.json << "\n  gave: " << reason(error);
    }
    // Deep nesting is refused by the reader, not by the stack.
    std::string deep = "{}";
    // Builds 5000 nested "subviews" levels, and doc adds two more; the load must end in an error
    // rather than running out of stack.
    for (int i = 0; i < 5000; ++i) deep = R"({"subviews": [)" + deep + "]}";
    ErrorRef error;
    EXPECT_EQ(Storyboard::withData(doc(deep), "Deep", &error), nullptr);
    EXPECT_TRUE(error);
}

TEST(Storyboard, SampleBundleLaunchScreen) {
    // Uses a bundle checked into the source tree, located through OX_SOURCE_DIR.
    auto bundle = Bundle::make(std::filesystem::path(OX_SOURCE_DIR) / "examples" / "WrenfallNotify.bundle");
    ASSERT_TRUE(bundle);
    // The storyboard name comes from the bundle's UILaunchStoryboardName entry, not from a
    // literal.
    auto name = bundle->objectForInfoDictionaryKey("UILaunchStoryboardName");
    ASSERT_TRUE(name && name->string());
    ErrorRef error;
    auto storyboard = Storyboard::load(*name->string(), bundle, &error);
    ASSERT_TRUE(storyboard) << reason(error);
    auto root = storyboard->instantiateInitialViewController()->view();
    auto logo = root->viewWithIdentifier("logo");
    ASSERT_TRUE(logo);
    // Centred at any size.
    root->setFrame({{0, 0}, {1000, 500}});
    const Rect f = logo->frame();
    EXPECT_NEAR(f.origin.x + f.size.width / 2, 500, 1e-9);
    EXPECT_NEAR(f.origin.y + f.size.height / 2, 250, 1e-9);
}

}  // namespace
}  // namespace ox
