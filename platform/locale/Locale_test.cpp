/*
 * Tests the environment reading against fake environments, and tests the process-wide override.
 */
#include "platform/locale/Locale.h"

#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

namespace ox {
namespace {

using Env = std::map<std::string, std::string>;

std::vector<std::string> languagesFor(const Env& env) {
    // Missing keys give null, as getenv does; a key present with an empty value gives an empty
    // string.
    return Locale::preferredLanguagesFromEnvironment([&](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    });
}

TEST(LocaleTest, PreferredLanguagesFollowTheEnvironmentLikeGettext) {
    struct Case {
        Env env;
        std::vector<std::string> expected;
    };
    // Example: LANGUAGE fr:de_AT with LANG en_US.UTF-8 gives fr, de-AT, en-US, with the list first
    // and the locale's tag last.
    const Case cases[] = {
        {{{"LANG", "de_DE.UTF-8"}}, {"de-DE"}},
        {{{"LANGUAGE", "fr:de_AT"}, {"LANG", "en_US.UTF-8"}}, {"fr", "de-AT", "en-US"}},
        {{{"LC_ALL", "pt_BR"}, {"LC_MESSAGES", "de"}, {"LANG", "en"}}, {"pt-BR"}},
        {{{"LC_ALL", ""}, {"LC_MESSAGES", "sv_SE@euro"}, {"LANG", "en_US"}}, {"sv-SE"}},
        {{{"LANGUAGE", "::it::de:"}, {"LANG", "de"}}, {"it", "de"}},
        {{{"LANGUAGE", "de:de_DE"}, {"LANG", "de_DE.UTF-8"}}, {"de", "de-DE"}},
        // A "C" locale asks for untranslated text, whatever LANGUAGE says.
        {{{"LANGUAGE", "fr"}, {"LANG", "C.UTF-8"}}, {}},
        {{{"LANGUAGE", "fr"}}, {}},
        {{{"LC_ALL", "POSIX"}, {"LANG", "de_DE"}}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        std::string label;
        // The label lists each variable so a failing case can be told apart from the others.
        for (const auto& [k, v] : c.env) label += k + "=" + v + " ";
        EXPECT_EQ(languagesFor(c.env), c.expected) << label;
    }
}

TEST(LocaleTest, ExplicitListReplacesTheEnvironmentUntilCleared) {
    Locale::setPreferredLanguages(std::vector<std::string>{"ja", "en"});
    EXPECT_EQ(Locale::preferredLanguages(), (std::vector<std::string>{"ja", "en"}));

    Locale::setPreferredLanguages(std::vector<std::string>{});
    EXPECT_TRUE(Locale::preferredLanguages().empty());

    // Clearing the override lets later tests in the process read the environment again; the
    // expected value is a fresh read, whatever the host's variables hold.
    Locale::setPreferredLanguages(std::nullopt);
    EXPECT_EQ(Locale::preferredLanguages(),
              Locale::preferredLanguagesFromEnvironment([](const char* n) { return std::getenv(n); }));
}

}  // namespace
}  // namespace ox
