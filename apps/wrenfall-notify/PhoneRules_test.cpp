/*
 * Tests the phone rules through the public functions. A table of payloads records, for each,
 * whether the extension runs, whether the service refuses and whether an alert shows, plus the
 * exact set of (rule, field) findings expected. Further tests check that the rule table is well
 * formed, and that the finding line, summary line and JSON object read as the header specifies.
 */
#include "apps/wrenfall-notify/PhoneRules.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

namespace {

using wrfnotify::judgePayload;

// Builds a payload of exactly size bytes: a visible alert with mutable-content 1, padded by a
// top-level "pad" string. size must be at least the head's length plus 2, or the subtraction wraps
// around.
std::string padded(std::size_t size) {
    const std::string head = R"({"aps":{"alert":{"title":"T"},"mutable-content":1},"pad":")";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

// Each case lists the findings that must appear and no others, so an extra finding from a new rule
// also fails.
TEST(PhoneRules, EveryRuleAsTheTableStatesIt) {
    struct Case {
        const char* name;
        std::string payload;
        bool runs, refused, shown;
        std::set<std::pair<std::string, std::string>> findings;  // rule, field
    };
    // The cases cover every rule. Type and unknown-key mistakes still let the extension run, while
    // a refusal always leaves alertShown false.
    const Case cases[] = {
        {"visible alert with mutable-content", R"({"aps":{"alert":{"title":"T","body":"B"},"mutable-content":1}})",
         true, false, true, {}},
        {"alert text is a body", R"({"aps":{"alert":"hello","mutable-content":1}})", true, false, true, {}},
        {"a localized body counts", R"({"aps":{"alert":{"loc-key":"K"},"mutable-content":1}})", true, false, true, {}},
        {"without mutable-content: shown as sent", R"({"aps":{"alert":{"title":"T"}},"notification_id":"1"})", false,
         false, true, {{"mutable-content", "aps.mutable-content"}}},
        {"mutable-content 0", R"({"aps":{"alert":"x","mutable-content":0}})", false, false, true,
         {{"mutable-content", "aps.mutable-content"}}},
        {"mutable-content true is not the number 1", R"({"aps":{"alert":"x","mutable-content":true}})", false, false,
         true, {{"mutable-content", "aps.mutable-content"}}},
        {"mutable-content as text", R"({"aps":{"alert":"x","mutable-content":"1"}})", false, false, true,
         {{"mutable-content", "aps.mutable-content"}}},
        {"background push", R"({"aps":{"content-available":1,"mutable-content":1}})", false, false, false,
         {{"visible-alert", "aps.alert"}}},
        {"sound only", R"({"aps":{"sound":"default","mutable-content":1}})", false, false, false,
         {{"visible-alert", "aps.alert"}}},
        {"subtitle alone is no visible alert", R"({"aps":{"alert":{"subtitle":"S"},"mutable-content":1}})", false,
         false, false, {{"visible-alert", "aps.alert"}}},
        {"empty alert text", R"({"aps":{"alert":"","mutable-content":1}})", false, false, false,
         {{"visible-alert", "aps.alert"}}},
        {"alert of another kind", R"({"aps":{"alert":7,"mutable-content":1}})", false, false, false,
         {{"visible-alert", "aps.alert"}}},
        {"no aps", R"({"notification_id":"1"})", false, false, false, {{"aps", "aps"}}},
        {"aps not a dictionary", R"({"aps":[1]})", false, false, false, {{"aps", "aps"}}},
        {"not JSON", "{", false, true, false, {{"json-object", "payload"}}},
        {"empty text", "", false, true, false, {{"json-object", "payload"}}},
        {"a JSON array", "[1]", false, true, false, {{"json-object", "payload"}}},
        {"exactly at the limit", padded(4096), true, false, true, {}},
        {"one byte over", padded(4097), false, true, false, {{"size", "payload"}}},
        {"wrong types are ignored", R"({"aps":{"alert":{"title":"T","body":5,"loc-args":[1]},"badge":"3",
            "relevance-score":2,"interruption-level":"loud","category":1,"mutable-content":1}})",
         true, false, true,
         {{"field-types", "aps.alert.body"},
          {"field-types", "aps.alert.loc-args"},
          {"field-types", "aps.badge"},
          {"field-types", "aps.relevance-score"},
          {"field-types", "aps.interruption-level"},
          {"field-types", "aps.category"}}},
        {"custom keys in aps are ignored", "{\"aps\":{\"alert\":{\"title\":\"T\",\"colour\":1},\"asset\":\"u\","
                                           "\"\\u001b[2J\":1,\"mutable-content\":1}}",
         true, false, true,
         {{"unknown-keys", "aps.alert.colour"}, {"unknown-keys", "aps.asset"}, {"unknown-keys", "aps.\\x1b[2J"}}},
    };
    // SCOPED_TRACE labels any failure with the case name, since all cases share one loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const wrfnotify::PhoneVerdict verdict = judgePayload(c.payload);
        EXPECT_EQ(verdict.extensionRuns, c.runs) << verdict.reason;
        EXPECT_EQ(verdict.refused, c.refused) << verdict.reason;
        EXPECT_EQ(verdict.alertShown, c.shown);
        // Verifies that the size is the raw text length, for unparsable and empty text as well.
        EXPECT_EQ(verdict.size, c.payload.size());
        std::set<std::pair<std::string, std::string>> found;
        for (const auto& f : verdict.findings) {
            found.emplace(f.rule, f.field);
            EXPECT_FALSE(f.message.empty());
            EXPECT_FALSE(f.source.empty());
        }
        // The set comparison ignores order and duplicates: only which (rule, field) pairs occur is
        // checked.
        EXPECT_EQ(found, c.findings);
    }
}

// Rule identifiers must be unique, and every source must be one of the three document titles.
TEST(PhoneRules, EachRuleNamesItsDocumentAndConsequence) {
    const std::set<std::string_view> documents = {"Generating a remote notification",
                                                   "Modifying content in newly delivered notifications",
                                                   "Sending notification requests to APNs"};
    std::set<std::string_view> ids;
    for (const auto& rule : wrfnotify::phoneRules()) {
        EXPECT_TRUE(ids.insert(rule.id).second) << rule.id;
        EXPECT_TRUE(documents.count(rule.source)) << rule.id << ": " << rule.source;
    }
    // A finding carries its rule's consequence and document.
    const auto verdict = judgePayload(R"({"aps":{"alert":"x"}})");
    ASSERT_EQ(verdict.findings.size(), 1u);
    EXPECT_EQ(verdict.findings[0].consequence, wrfnotify::Consequence::extensionNotRun);
    EXPECT_EQ(verdict.findings[0].source, "Modifying content in newly delivered notifications");
}

TEST(PhoneRules, LinesAndTheJSONObjectSayWhatThePhoneDoes) {
    const auto verdict = judgePayload(R"({"aps":{"alert":"x"}})");
    EXPECT_EQ(wrfnotify::findingLine("p.json", verdict.findings.at(0)),
              "p.json: extension not run: aps.mutable-content: missing: the phone shows the alert as sent and never "
              "runs the extension [Modifying content in newly delivered notifications]");
    // 21 is the byte length of {"aps":{"alert":"x"}}; the limit shown is kPushServicePayloadLimit.
    EXPECT_EQ(wrfnotify::summaryLine("p.json", verdict), "p.json: extension not run (21 of 4096 bytes)");
    const ox::Value phone = wrfnotify::phoneValue(verdict);
    EXPECT_EQ(*phone.find("extension_runs"), ox::Value(false));
    // Here the alert is shown as sent even though the extension does not run.
    EXPECT_EQ(*phone.find("alert_shown"), ox::Value(true));
    EXPECT_EQ(*phone.find("size"), ox::Value(21));
    EXPECT_EQ(*phone.find("limit"), ox::Value(4096));
    ASSERT_EQ(phone.find("findings")->array()->size(), 1u);
    EXPECT_EQ(*phone.find("findings")->array()->at(0).find("consequence"), ox::Value("extension not run"));

    // Too large, yet small enough once the whitespace is gone: the message says so.
    const std::string spaced = "{\"aps\": {\"alert\": \"x\", \"mutable-content\": 1}" + std::string(4100, ' ') + "}";
    const auto big = judgePayload(spaced);
    ASSERT_TRUE(big.refused);
    EXPECT_NE(big.reason.find("without the whitespace between tokens it takes 41"), std::string::npos) << big.reason;
}

}  // namespace
