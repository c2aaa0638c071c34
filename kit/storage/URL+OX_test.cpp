#include "kit/storage/URL+OX.h"

#include <gtest/gtest.h>

#include "kit/storage/URLRequest+OX.h"
#include "testing/Raised.h"

namespace ox {
namespace {

URL url(const char* text) { return *URL::parse(text); }

TEST(URLQuery, AppendingItems) {
    const struct {
        const char* base;
        std::vector<URLQueryItem> items;
        const char* expected;
    } cases[] = {
        {"https://h/p?x=0", {{"a", "1"}, {"b", std::nullopt}}, "https://h/p?x=0&a=1&b"},
        {"https://h/p", {{"a", ""}}, "https://h/p?a="},
        {"https://h/p?x=0#frag", {{"a", "1"}}, "https://h/p?x=0&a=1#frag"},
        {"https://h/p?a=1", {{"a", "1"}}, "https://h/p?a=1&a=1"},  // duplicates kept
        // Separators and spaces in names and values are encoded, so they read back as written.
        {"https://h/p", {{"k&=", "a b&c=d+e#f"}}, "https://h/p?k%26%3D=a%20b%26c%3Dd%2Be%23f"},
        {"https://h/p", {{"é", "ü/?"}}, "https://h/p?%C3%A9=%C3%BC/?"},
    };
    for (const auto& c : cases) {
        auto result = ox_URLByAppendingQueryItems(url(c.base), c.items);
        ASSERT_TRUE(result) << c.base;
        EXPECT_EQ(result->absoluteString(), c.expected);
        std::vector<URLQueryItem> all = *ox_queryItems(*result);
        ASSERT_GE(all.size(), c.items.size());
        EXPECT_EQ(std::vector<URLQueryItem>(all.end() - static_cast<std::ptrdiff_t>(c.items.size()), all.end()), c.items)
            << c.expected;
    }
    const URL same = url("https://h/p?%41=1");
    EXPECT_EQ(ox_URLByAppendingQueryItems(same, {}), same);
    // Existing items keep their encoding.
    EXPECT_EQ(ox_URLByAppendingQueryItems(same, {{"b", "2"}})->absoluteString(), "https://h/p?%41=1&b=2");
}

TEST(URLQuery, ReplacingValues) {
    EXPECT_EQ(ox_URLByReplacingQueryItemsWithName(url("https://h/?a=1&b=3&a=4"), "a", "2")->absoluteString(),
              "https://h/?a=2&b=3&a=2");
    EXPECT_EQ(ox_URLByReplacingQueryItemsWithName(url("https://h/?A=1&a"), "a", std::nullopt)->absoluteString(),
              "https://h/?A=1&a");
    EXPECT_EQ(ox_URLByReplacingQueryItemsWithName(url("https://h/?b=1"), "a", "2")->absoluteString(), "https://h/?b=1");
    EXPECT_EQ(ox_URLByReplacingQueryItemsWithName(url("https://h/p"), "a", "2")->absoluteString(), "https://h/p");
    // An encoded name matches its decoded form.
    EXPECT_EQ(ox_URLByReplacingQueryItemsWithName(url("https://h/?a%20b=1"), "a b", "x y")->absoluteString(),
              "https://h/?a%20b=x%20y");
}

TEST(URLQuery, AppendingDictionaries) {
    EXPECT_EQ(ox_URLByAppendingQueryDictionary(url("https://h/"), {{"b", Value("2")}, {"a", Value("1")}})->absoluteString(),
              "https://h/?a=1&b=2");
    EXPECT_EQ(ox_URLByAppendingQueryArrayDictionary(url("https://h/?x"), {{"k", Value(Array{Value("1"), Value("2")})}})
                  ->absoluteString(),
              "https://h/?x&k=1&k=2");
    EXPECT_EQ(ox_URLByAppendingQueryDictionary(url("https://h/"), {})->absoluteString(), "https://h/");

    const struct {
        std::function<void()> call;
        const char* message;
    } refused[] = {
        {[] { ox_URLByAppendingQueryDictionary(url("https://h/"), {{"k", Value(1)}}); },
         "Values of queryDictionary must be of class NSString only. Found a value 1 with class"},
        {[] { ox_URLByAppendingQueryArrayDictionary(url("https://h/"), {{"k", Value("1")}}); },
         "Values of queryArrayDictionary must be of class NSArray only. Found a value 1 with class"},
        {[] { ox_URLByAppendingQueryArrayDictionary(url("https://h/"), {{"k", Value(Array{})}}); },
         "Values of queryArrayDictionary must have at least one entry, but empty array given for key: k"},
        {[] { ox_URLByAppendingQueryArrayDictionary(url("https://h/"), {{"k", Value(Array{Value("1"), Value(2)})}}); },
         "Values of items in queryArrayDictionary items must be of class NSString only. Found a value 2 with class"},
    };
    for (const auto& r : refused) {
        auto e = testing::raised(r.call);
        EXPECT_EQ(e.name(), NSInvalidArgumentException);
        EXPECT_NE(e.reason().find(r.message), std::string::npos) << e.reason();
    }
    auto e = testing::raised([] { ox_URLByAppendingQueryItems(URL("not a url"), {{"a", "1"}}); });
    EXPECT_EQ(e.name(), NSInternalInconsistencyException);
    EXPECT_NE(e.reason().find("Could not parse URL not a url"), std::string::npos);
}

TEST(URLQuery, Reading) {
    const URL u = url("https://h/?a=1&a=2&b&c=%20x%2B");
    EXPECT_EQ(ox_queryDictionary(u), (std::map<std::string, std::string>{{"a", "2"}, {"b", ""}, {"c", " x+"}}));
    EXPECT_EQ(ox_queryArrayDictionary(u), (std::map<std::string, std::vector<std::string>>{
                                              {"a", {"1", "2"}}, {"b", {""}}, {"c", {" x+"}}}));
    EXPECT_EQ(ox_queryItems(url("https://h/p")), std::nullopt);
    EXPECT_EQ(ox_queryItems(URL("not a url")), std::nullopt);
    EXPECT_TRUE(ox_queryDictionary(URL("not a url")).empty());
    EXPECT_TRUE(ox_queryArrayDictionary(URL("not a url")).empty());
}

TEST(CURLString, Requests) {
    URLRequest post(url("https://h/usage"));
    post.httpMethod = "POST";
    post.setValue("application/json", "Content-Type");
    post.httpBody = Bytes{'{', '}'};
    EXPECT_EQ(ox_cURLString(post),
              "curl \"https://h/usage\" \\\n\t-X POST \\\n\t-H 'Content-Type: application/json' \\\n\t-d '{}'");

    URLRequest head(url("https://h/"));
    head.httpMethod = "HEAD";
    head.setValue("a=b", "Cookie");
    EXPECT_EQ(ox_cURLString(head), "curl \"https://h/\" --head");

    URLRequest binary(url("https://h/"));
    binary.httpBody = Bytes{0xff, 0xfe};
    EXPECT_EQ(ox_cURLString(binary), "curl \"https://h/\"");
    EXPECT_EQ(ox_cURLString(URLRequest()), "");
}

// Whatever the values hold, the shell gets them back exactly and runs nothing else.
TEST(CURLString, QuotingSurvivesAShell) {
    URLRequest r(url("https://h/$(touch%20x)/`id`"));
    r.httpMethod = "PUT";
    r.setValue("it's; rm -rf ~ '\"$HOME\"'", "X-Note");
    r.httpBody = Bytes{'\'', ';', ' ', 'e', 'x', 'i', 't', ' ', '1', '\\'};
    const std::string command = ox_cURLString(r);
    // Each argument echoed on its own line by a shell that parses the command.
    std::string script = command;
    script.replace(0, 4, "printf '%s\\n'");
    std::string output;
    FILE* sh = ::popen(("/bin/sh -c " + [&] {
                           std::string q = "'";
                           for (char c : script) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
                           return q + "'";
                       }()).c_str(),
                       "r");
    ASSERT_NE(sh, nullptr);
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, sh)) output.append(buffer, n);
    EXPECT_EQ(::pclose(sh), 0);
    EXPECT_EQ(output, "https://h/$(touch%20x)/`id`\n-X\nPUT\n-H\nX-Note: it's; rm -rf ~ '\"$HOME\"'\n-d\n'; exit 1\\\n");
}

}  // namespace
}  // namespace ox
