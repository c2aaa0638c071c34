/*
 * Checks the URL query helpers and the curl rendering against literal texts. The query cases
 * append, replace and read items across many schemes, then read each result back with
 * ox_queryItems, so every write is also checked as a round trip. Refused inputs go through
 * testing::raised and are matched by exception name and by a substring of the reason. The last
 * test writes each rendered curl command to a file and runs it under sh and under an interactive
 * bash, with a recording curl first on PATH, then compares the arguments curl received with the
 * request's parts.
 */
#include "kit/storage/URL+OX.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kit/storage/URLRequest+OX.h"
#include "testing/Raised.h"
#include "testing/TempDir.h"

namespace ox {
namespace {

// Dereferences the parse result without a check, so every text given here must parse as a URL.
URL url(const char* text) { return *URL::parse(text); }

// Each case is checked twice: once as the exact rendered text, and once by reading the items back.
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
    // The tail comparison works on item lists, so it does not depend on how the names and values
    // were encoded.
    for (const auto& c : cases) {
        auto result = ox_URLByAppendingQueryItems(url(c.base), c.items);
        ASSERT_TRUE(result) << c.base;
        EXPECT_EQ(result->absoluteString(), c.expected);
        std::vector<URLQueryItem> all = *ox_queryItems(*result);
        ASSERT_GE(all.size(), c.items.size());
        // Only the last items.size() items are compared, because the base may already hold items.
        // For example, in the first case the query reads {x=0, a=1, b}, so the tail of two is
        // {a=1, b}.
        EXPECT_EQ(std::vector<URLQueryItem>(all.end() - static_cast<std::ptrdiff_t>(c.items.size()), all.end()), c.items)
            << c.expected;
    }
    // "%41" stays undecoded in the output, so existing items are not re-encoded. An empty list
    // returns a URL equal to the input.
    const URL same = url("https://h/p?%41=1");
    EXPECT_EQ(ox_URLByAppendingQueryItems(same, {}), same);
    // Existing items keep their encoding.
    EXPECT_EQ(ox_URLByAppendingQueryItems(same, {{"b", "2"}})->absoluteString(), "https://h/p?%41=1&b=2");
}

// Every scheme, by the generic syntax: only the query changes.
TEST(URLQuery, AnySchemeKeepsAllButTheQuery) {
    // The replaced column equals the base wherever the base has no item named x, because replacing
    // never adds an item.
    const struct {
        const char* base;
        const char* appended;  // with k=v
        const char* replaced;  // x set to 9
    } cases[] = {
        {"mailto:a@example.com", "mailto:a@example.com?k=v", "mailto:a@example.com"},
        {"tel:+1-555-0100", "tel:+1-555-0100?k=v", "tel:+1-555-0100"},
        {"data:text/plain,a?b", "data:text/plain,a?b&k=v", "data:text/plain,a?b"},
        {"urn:isbn:0451450523", "urn:isbn:0451450523?k=v", "urn:isbn:0451450523"},
        {"myapp:open?id=1&x=2", "myapp:open?id=1&x=2&k=v", "myapp:open?id=1&x=9"},
        {"myapp:/path?x=1", "myapp:/path?x=1&k=v", "myapp:/path?x=9"},
        {"MyApp://Host/P?x=1#f?g", "MyApp://Host/P?x=1&k=v#f?g", "MyApp://Host/P?x=9#f?g"},
        {"https://h/a/../b/./c?x", "https://h/a/../b/./c?x&k=v", "https://h/a/../b/./c?x=9"},
        {"https://h/%7e?x=%7e", "https://h/%7e?x=%7e&k=v", "https://h/%7e?x=9"},
        {"file:x?", "file:x?k=v", "file:x?"},
        {"file:x#?", "file:x?k=v#?", "file:x#?"},
    };
    // Several cases pin edge cases. In "data:text/plain,a?b" the query is "b", so the new item
    // follows "&". In "file:x?" the query is empty, so no "&" is added. In "file:x#?" the "?" is
    // inside the fragment, so a new query is placed before the "#".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        auto appended = ox_URLByAppendingQueryItems(url(c.base), {{"k", "v"}});
        ASSERT_TRUE(appended);
        EXPECT_EQ(appended->absoluteString(), c.appended);
        EXPECT_EQ(ox_queryItems(*appended)->back(), (URLQueryItem{"k", "v"}));
        auto replaced = ox_URLByReplacingQueryItemsWithName(url(c.base), "x", "9");
        ASSERT_TRUE(replaced);
        EXPECT_EQ(replaced->absoluteString(), c.replaced);
    }
    // Reading uses the same split: a query read back without a host.
    EXPECT_EQ(ox_queryItems(url("myapp:open?id=1")), (std::vector<URLQueryItem>{{"id", "1"}}));
    // An empty query gives an empty list, while a URL with no "?" gives absent.
    EXPECT_EQ(ox_queryItems(url("file:x?")), std::vector<URLQueryItem>{});
    EXPECT_EQ(ox_queryItems(url("mailto:a@example.com")), std::nullopt);
    // Without a scheme there is no URL to add to: the programming error stays.
    EXPECT_NE(testing::raised([] { ox_URLByAppendingQueryItems(URL("no scheme"), {{"k", "v"}}); })
                  .reason()
                  .find("Could not parse URL no scheme"),
              std::string::npos);
}

// Names are matched case-sensitively, so "A" is left alone. Every match is replaced in place, so
// both "a" items get 2 and the "b" between them keeps its position. A nullopt value writes the
// name with no "=".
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

// The entries are written in key order ("a" before "b"), not in the order of the initializer.
TEST(URLQuery, AppendingDictionaries) {
    EXPECT_EQ(ox_URLByAppendingQueryDictionary(url("https://h/"), {{"b", Value("2")}, {"a", Value("1")}})->absoluteString(),
              "https://h/?a=1&b=2");
    EXPECT_EQ(ox_URLByAppendingQueryArrayDictionary(url("https://h/?x"), {{"k", Value(Array{Value("1"), Value("2")})}})
                  ->absoluteString(),
              "https://h/?x&k=1&k=2");
    EXPECT_EQ(ox_URLByAppendingQueryDictionary(url("https://h/"), {})->absoluteString(), "https://h/");

    // The messages are matched as prefixes of the reason, because the value's class name follows
    // each one.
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
    // A URL without a scheme raises a different exception name than a bad dictionary value.
    auto e = testing::raised([] { ox_URLByAppendingQueryItems(URL("not a url"), {{"a", "1"}}); });
    EXPECT_EQ(e.name(), NSInternalInconsistencyException);
    EXPECT_NE(e.reason().find("Could not parse URL not a url"), std::string::npos);
}

// The dictionary keeps the last value for a repeated name. The list form keeps every value in
// query order. "%20" and "%2B" decode to a space and "+".
TEST(URLQuery, Reading) {
    const URL u = url("https://h/?a=1&a=2&b&c=%20x%2B");
    EXPECT_EQ(ox_queryDictionary(u), (std::map<std::string, std::string>{{"a", "2"}, {"b", ""}, {"c", " x+"}}));
    EXPECT_EQ(ox_queryArrayDictionary(u), (std::map<std::string, std::vector<std::string>>{
                                              {"a", {"1", "2"}}, {"b", {""}}, {"c", {" x+"}}}));
    EXPECT_EQ(ox_queryItems(url("https://h/p")), std::nullopt);
    // Empty names and values read as empty, never as the rest of the URL.
    EXPECT_EQ(ox_queryItems(url("https://h/?a&&=&b=#x=1&y")),
              (std::vector<URLQueryItem>{{"a", std::nullopt}, {"", std::nullopt}, {"", ""}, {"b", ""}}));
    // A text without a scheme reads as nothing in all three forms, rather than raising.
    EXPECT_EQ(ox_queryItems(URL("not a url")), std::nullopt);
    EXPECT_TRUE(ox_queryDictionary(URL("not a url")).empty());
    EXPECT_TRUE(ox_queryArrayDictionary(URL("not a url")).empty());
}

// The POST case has one part per line. HEAD becomes " --head" with no -X, and its Cookie header is
// dropped. A body that is not UTF-8 (0xff 0xfe) is left out. A request without a URL gives the
// empty text.
TEST(CURLString, Requests) {
    URLRequest post(url("https://h/usage"));
    post.httpMethod = "POST";
    post.setValue("application/json", "Content-Type");
    post.httpBody = Bytes{'{', '}'};
    EXPECT_EQ(ox_cURLString(post),
              "curl -g 'https://h/usage' \\\n\t-X 'POST' \\\n\t-H 'Content-Type: application/json' \\\n\t--data-raw '{}'");

    URLRequest head(url("https://h/"));
    head.httpMethod = "HEAD";
    head.setValue("a=b", "Cookie");
    EXPECT_EQ(ox_cURLString(head), "curl -g 'https://h/' --head");

    URLRequest binary(url("https://h/"));
    binary.httpBody = Bytes{0xff, 0xfe};
    EXPECT_EQ(ox_cURLString(binary), "curl -g 'https://h/'");
    EXPECT_EQ(ox_cURLString(URLRequest()), "");
}

// Pasted into sh or an interactive bash, the command hands curl exactly the
// request's parts and runs nothing else: a fake curl first on PATH records its
// arguments, and a canary file must not appear.
TEST(CURLString, APastedCommandPassesThePartsAndRunsNothingElse) {
    // The fake curl writes each argument followed by a NUL byte, so arguments holding newlines or
    // quotes can be split back exactly.
    ox::testing::TempDir dir;
    const std::filesystem::path bin = dir.path() / "bin", argv = dir.path() / "argv";
    std::filesystem::create_directory(bin);
    std::ofstream(bin / "curl") << "#!/bin/sh\nfor a; do printf '%s\\0' \"$a\"; done > '" << argv.string() << "'\n";
    // owner_all includes execute permission, which the shell needs to run the script as curl.
    std::filesystem::permissions(bin / "curl", std::filesystem::perms::owner_all);
    struct Case {
        const char* url;
        const char* method;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
    };
    // The URLs, methods, header values and bodies carry comment signs, command substitution,
    // backticks, brace and bracket patterns, "!" history forms, embedded quotes and a leading "@".
    // Any of these would change the arguments or create CANARY if it escaped the quoting.
    const Case cases[] = {
        {"https://h/?q=!#;{touch,CANARY};#", "GET", {}, ""},
        {"https://app.example.com/#!/inbox", "GET", {}, ""},
        {"https://h/$(touch%20CANARY)/`touch%20CANARY`/!!/[1-2]/{a,b}", "GET", {}, ""},
        {"https://h/", "POST;echo>CANARY;#", {}, ""},
        {"https://h/", "PUT", {{"X-Note", "it's; touch CANARY '\"$HOME\"' !! !#"}}, "'; touch CANARY\\\n!! ${x:-$(touch CANARY)}"},
        {"https://h/", "POST", {{"A", "1"}, {"B", "`touch CANARY`"}}, "@/etc/passwd"},
    };
    for (const Case& c : cases) {
        URLRequest r(url(c.url));
        r.httpMethod = c.method;
        for (const auto& [name, value] : c.headers) r.setValue(value, name);
        r.httpBody = Bytes(c.body.begin(), c.body.end());
        // The expected arguments follow the same rules as ox_cURLString: -g and the URL first, -X
        // only when the method is not GET, then headers in order, then the body. None of these
        // cases use HEAD or Cookie.
        std::vector<std::string> expected{"-g", c.url};
        if (std::string_view(c.method) != "GET") expected.insert(expected.end(), {"-X", c.method});
        for (const auto& [name, value] : c.headers) expected.insert(expected.end(), {"-H", name + ": " + value});
        if (!c.body.empty()) expected.insert(expected.end(), {"--data-raw", c.body});
        // The command is written to a file and fed to the shell on stdin, as if it had been
        // pasted.
        std::ofstream(dir.path() / "command") << ox_cURLString(r) << "\n";
        // Bash runs interactively because history expansion of "!" applies only in interactive
        // shells. HISTFILE=/dev/null keeps the run out of any history file.
        for (const char* shell : {"/bin/sh", "bash --norc --noprofile -i"}) {
            SCOPED_TRACE(std::string(shell) + ": " + c.url + " " + c.method);
            // Removing argv first means a run that never reaches curl shows as an empty list,
            // instead of leaving the previous case's arguments behind.
            std::filesystem::remove(argv);
            const std::string run = "cd '" + dir.path().string() + "' && PATH='" + bin.string() +
                                    "':\"$PATH\" HISTFILE=/dev/null " + shell + " < command > /dev/null 2>&1";
            const int status = std::system(run.c_str());
            (void)status;  // the arguments recorded tell what happened
            std::ifstream in(argv, std::ios::binary);
            std::vector<std::string> got;
            // Splits the recorded arguments on the NUL terminators written by the fake curl.
            for (std::string arg; std::getline(in, arg, '\0');) got.push_back(arg);
            EXPECT_EQ(got, expected);
            EXPECT_FALSE(std::filesystem::exists(dir.path() / "CANARY"));
            // Removed after each check, so one case that creates CANARY does not also fail every
            // later case.
            std::filesystem::remove(dir.path() / "CANARY");
        }
    }
}

}  // namespace
}  // namespace ox
