/*
 * Checks temporaryFileOwner against the single file name "app.plist". The full, shortened and bare
 * forms give their process number. Another file's name, a missing marker, number or suffix, a
 * non-digit, zero, or an out-of-range number give none.
 */
#include "platform/core/StaleTemporaryFiles.h"

#include <gtest/gtest.h>

namespace ox {
namespace {

TEST(StaleTemporaryFiles, NamesOfTheFilesTemporaryFilesAreRecognised) {
    struct Case {
        const char* name;
        std::optional<pid_t> owner;
    } cases[] = {
        {"app.plist.tmp-123-0", 123},
        {"app.plist.tmp-123-XyZ9ab", 123},
        {".tmp-77-a1", 77},              // the short form
        {".app.pl.tmp-77-a1", 77},       // a shortened name of the file
        {"other.plist.tmp-123-0", std::nullopt},  // another file's
        {"app.plist", std::nullopt},
        {"app.plist.tmp-", std::nullopt},
        {"app.plist.tmp-123", std::nullopt},
        {"app.plist.tmp-123-", std::nullopt},
        {"app.plist.tmp--5-0", std::nullopt},
        {"app.plist.tmp-12a-0", std::nullopt},
        {"app.plist.tmp-0-0", std::nullopt},
        {"app.plist.tmp-99999999999-0", std::nullopt},
    };
    // The case's name is streamed with a failure so the report shows which entry broke.
    for (const Case& c : cases) EXPECT_EQ(temporaryFileOwner(c.name, "app.plist"), c.owner) << c.name;
}

}  // namespace
}  // namespace ox
