/*
 * Tests error construction and reading. It covers which user-info keys each constructor fills, how
 * missing arguments are stored, where code descriptions come from, the system-error, exception and
 * keychain wrappers, the domain check, the order of the cause walk, and the typed OXError family.
 * holdsNullMarker tells a key stored with the null marker apart from a missing key, a difference
 * the accessors hide because they read both as absent.
 */
#include "kit/errors/OXError.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "kit/logging/OXLogger.h"

namespace ox {
namespace {

bool holdsNullMarker(const ErrorRef& e, std::string_view key) {
    const Value* v = e->infoValue(key);
    return v && v->isNull();
}

TEST(OXError, ConstructionFillsTheDocumentedKeys) {
    ErrorRef cause = ox_errorWithCode(OXErrorCodeFileReadFailed);
    URL url("https://h/p");
    // Each case lists every key its constructor must set. All of them include the registered
    // description key, which construction adds for code 2 from the registry.
    const struct {
        const char* name;
        ErrorRef error;
        std::vector<std::string_view> keys;
    } cases[] = {
        {"code", ox_errorWithCode(2), {kCFErrorDescriptionKey}},
        {"underlying", ox_errorWithCodeUnderlyingError(2, cause), {kCFErrorDescriptionKey, NSUnderlyingErrorKey}},
        {"underlyings", ox_errorWithCodeUnderlyingErrors(2, ErrorList{cause}), {kCFErrorDescriptionKey, OXUnderlyingErrorsKey}},
        {"description", ox_errorWithCodeDescription(2, "n=%d", 3), {kCFErrorDescriptionKey, OXErrorDescriptionKey}},
        {"path", ox_errorWithCodePath(2, "/p"), {kCFErrorDescriptionKey, NSFilePathErrorKey}},
        {"underlying+description", ox_errorWithCodeUnderlyingErrorDescription(2, cause, "d"),
         {kCFErrorDescriptionKey, OXErrorDescriptionKey, NSUnderlyingErrorKey}},
        {"path+underlying", ox_errorWithCodePathUnderlyingError(2, "/p", cause),
         {kCFErrorDescriptionKey, NSFilePathErrorKey, NSUnderlyingErrorKey}},
        {"path+underlyings", ox_errorWithCodePathUnderlyingErrors(2, "/p", ErrorList{}),
         {kCFErrorDescriptionKey, NSFilePathErrorKey, OXUnderlyingErrorsKey}},
        {"underlyings+description", ox_errorWithCodeUnderlyingErrorsDescription(2, ErrorList{cause}, "d"),
         {kCFErrorDescriptionKey, OXErrorDescriptionKey, OXUnderlyingErrorsKey}},
        {"path+description", ox_errorWithCodePathDescription(2, "/p", "d"),
         {kCFErrorDescriptionKey, OXErrorDescriptionKey, NSFilePathErrorKey}},
        {"url", ox_errorWithCodeURL(2, url), {kCFErrorDescriptionKey, NSURLErrorKey}},
        {"url+description", ox_errorWithCodeURLDescription(2, url, "d"),
         {kCFErrorDescriptionKey, OXErrorDescriptionKey, NSURLErrorKey}},
        {"url+underlying", ox_errorWithCodeURLUnderlyingError(2, url, cause),
         {kCFErrorDescriptionKey, NSUnderlyingErrorKey, NSURLErrorKey}},
    };
    // The expected keys are sorted before comparing, since userInfo is iterated in key order.
    // Equality checks both that no key is missing and that no extra key is present.
    for (const auto& c : cases) {
        EXPECT_EQ(c.error->domain(), "com.orrimax") << c.name;
        EXPECT_EQ(c.error->code(), 2) << c.name;
        ASSERT_NE(c.error->userInfo(), nullptr) << c.name;
        std::vector<std::string_view> keys;
        for (const auto& [k, v] : *c.error->userInfo()) keys.push_back(k);
        std::vector<std::string_view> expected = c.keys;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(keys, expected) << c.name;
        EXPECT_EQ(ox_errorCodeDescription(c.error), "OXErrorCodeFileNotFound") << c.name;
    }
    // Formats take printf specifiers and %@, so "n=%d %@" with 3 and "x" gives "n=3 x".
    EXPECT_EQ(ox_errorDescription(ox_errorWithCodeDescription(2, "n=%d %@", 3, "x")), "n=3 x");
    EXPECT_EQ(ox_path(ox_errorWithCodePath(2, "/p")), "/p");
    EXPECT_EQ(ox_url(ox_errorWithCodeURL(2, url)), url);
    EXPECT_EQ(ox_underlyingError(ox_errorWithCodeUnderlyingError(2, cause)), cause);
}

TEST(OXError, MissingArgumentsBecomeNullMarkersOrTheNullValueError) {
    // A null cause is not left out but stored as the null-value error, so ox_underlyingError
    // returns a record with code 9 rather than null.
    ErrorRef noCause = ox_errorWithCodeUnderlyingError(4, nullptr);
    ASSERT_NE(ox_underlyingError(noCause), nullptr);
    EXPECT_EQ(ox_underlyingError(noCause)->code(), OXErrorCodeNullValueGiven);

    // A missing path is stored as the null marker under its key, and both ox_path and
    // ox_valueOrNilForKey read it as absent.
    ErrorRef noPath = ox_errorWithCodePath(4, std::nullopt);
    EXPECT_TRUE(holdsNullMarker(noPath, NSFilePathErrorKey));
    EXPECT_EQ(ox_path(noPath), std::nullopt);
    EXPECT_EQ(ox_valueOrNilForKey(noPath, NSFilePathErrorKey), nullptr);

    // A null format counts as a missing description, and a missing list becomes the null marker
    // rather than an empty list.
    ErrorRef noDescription = ox_errorWithCodeUnderlyingErrorsDescription(4, std::nullopt, nullptr);
    EXPECT_TRUE(holdsNullMarker(noDescription, OXErrorDescriptionKey));
    EXPECT_TRUE(holdsNullMarker(noDescription, OXUnderlyingErrorsKey));
    EXPECT_EQ(ox_underlyingErrors(noDescription), std::nullopt);
    EXPECT_TRUE(holdsNullMarker(ox_errorWithCodeURL(4, std::nullopt), NSURLErrorKey));
}

TEST(OXError, CodeDescriptionsComeFromTheRegistry) {
    // An unregistered code gets no description entry; with nothing else to store, the record has
    // no userInfo at all.
    ErrorRef unregistered = ox_errorWithCode(285212705);
    EXPECT_EQ(unregistered->userInfo(), nullptr);
    EXPECT_EQ(ox_errorCodeDescription(unregistered), std::nullopt);
    // A caller's own value under the key is replaced.
    ErrorRef replaced = ox_errorWithCodeUserInfo(19, Dictionary{{std::string(kCFErrorDescriptionKey), "mine"}});
    EXPECT_EQ(ox_errorCodeDescription(replaced), "OXErrorCodeDownloadFailed");
    // With no registered description for the code, the dictionary comes back unchanged.
    auto kept = ox_userInfoWithCodeDescription(Dictionary{{"k", 1}}, 285212716);
    EXPECT_EQ(kept, (Dictionary{{"k", 1}}));
}

TEST(OXError, SystemErrorCarriesErrnoAndItsTextButNoRegisteredDescription) {
    const struct {
        int number;
        const char* text;
    } cases[] = {
        {ENOENT, "No such file or directory"},
        // Numbers the system does not know still get its generic text.
        {9999, "Unknown error 9999"},
    };
    for (const auto& c : cases) {
        // errno is set just before the call, and the check after it shows that construction leaves
        // errno as it found it.
        errno = c.number;
        ErrorRef e = ox_errorWithSystemError();
        EXPECT_EQ(errno, c.number) << c.text;
        EXPECT_EQ(e->code(), OXErrorCodePOSIX) << c.text;
        EXPECT_EQ(ox_systemError(e), c.number) << c.text;
        EXPECT_EQ(ox_systemErrorMessage(e), c.text);
        // Unlike the other constructors, code 7's record carries errno and its text but no
        // registered description entry.
        EXPECT_EQ(e->infoValue(kCFErrorDescriptionKey), nullptr) << c.text;
    }
}

TEST(OXError, ExceptionBecomesCode14WithItsDetails) {
    // The exception's user info is copied in, but the exception's own name replaces the "old"
    // value under "ExceptionName".
    Exception ex("NSRangeException", "index 4 beyond bounds", Dictionary{{"extra", 1}, {"ExceptionName", "old"}});
    ErrorRef e = ox_errorWithException(ex);
    EXPECT_EQ(e->code(), OXErrorCodeExceptionRaised);
    EXPECT_EQ(*e->infoValue("ExceptionName"), Value("NSRangeException"));
    EXPECT_EQ(*e->infoValue(NSLocalizedFailureReasonErrorKey), Value("index 4 beyond bounds"));
    // The reason fills both the failure-reason entry and the description that ox_errorDescription
    // reads.
    EXPECT_EQ(ox_errorDescription(e), "index 4 beyond bounds");
    EXPECT_EQ(*e->infoValue("extra"), Value(1));
    EXPECT_EQ(ox_errorCodeDescription(e), "OXErrorCodeExceptionRaised");
}

TEST(OXError, KeychainErrorWrapsTheStatus) {
    // The outer record is code 16 and holds the formatted text; the status itself becomes the code
    // of the inner cause.
    ErrorRef e = ox_keychainOperationErrorWithStatus(-25300, "Reading %@ failed", std::string("token"));
    EXPECT_EQ(e->code(), OXErrorCodeKeychainStorageOperationFailed);
    EXPECT_EQ(ox_errorDescription(e), "Reading token failed");
    ErrorRef inner = ox_underlyingError(e);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->code(), -25300);
    EXPECT_EQ(ox_errorDescription(inner), "The specified item could not be found in the keychain.");
    // For status -1 the inner record still exists, and its description is the text "(null)" rather
    // than absent.
    EXPECT_EQ(ox_errorDescription(ox_underlyingError(ox_keychainOperationErrorWithStatus(-1, "x"))), "(null)");
}

TEST(OXError, DomainTestIsExact) {
    // The domain must equal "com.orrimax" exactly: a longer domain sharing that prefix fails, and
    // a null error gives false.
    EXPECT_TRUE(ox_isOXDomain(ox_errorWithCode(1)));
    EXPECT_FALSE(ox_isOXDomain(Error::make("com.orrimax.other", 1)));
    EXPECT_FALSE(ox_isOXDomain(Error::make("NSURLErrorDomain", 1)));
    EXPECT_FALSE(ox_isOXDomain(nullptr));
}

TEST(OXError, CauseWalkIsDepthFirst) {
    ErrorRef target = Error::make("T", 99);
    // Single causes are followed through every level; target sits two causes down.
    ErrorRef chain = ox_errorWithCodeUnderlyingError(1, ox_errorWithCodeUnderlyingError(2, target));
    auto isTarget = [&](const ErrorRef& e) { return e->domain() == "T"; };
    EXPECT_TRUE(ox_causedByErrorSatisfyingBlock(chain, isTarget));

    // The walk also enters a cause's list; here target is the second listed cause of the single
    // cause.
    ErrorRef listOfCause = ox_errorWithCodeUnderlyingError(
        1, ox_errorWithCodeUnderlyingErrors(2, ErrorList{ox_errorWithCode(3), target}));
    EXPECT_TRUE(ox_causedByErrorSatisfyingBlock(listOfCause, isTarget));
    // The null-value error stored for the null cause is visited but does not match.
    EXPECT_FALSE(ox_causedByErrorSatisfyingBlock(ox_errorWithCodeUnderlyingError(1, nullptr), isTarget));

    std::vector<std::int64_t> visited;
    ErrorRef both = ox_errorWithCodeUserInfo(
        1, Dictionary{{std::string(NSUnderlyingErrorKey), ox_errorWithCode(2)},
                      {std::string(OXUnderlyingErrorsKey), Array{ox_errorWithCode(3), ox_errorWithCode(4)}}});
    // The walk stops at the first match. It visits 1 itself, then its single cause 2, then the
    // list's 3, which matches, so 4 is never visited.
    ox_causedByErrorSatisfyingBlock(both, [&](const ErrorRef& e) {
        visited.push_back(e->code());
        return e->code() == 3;
    });
    EXPECT_EQ(visited, (std::vector<std::int64_t>{1, 2, 3}));
}

TEST(OXError, TypedErrorsLeaveAbsentArgumentsOut) {
    // Built from the code alone, the record holds only the registered description and reports no
    // cause.
    OXError bare(OXErrorCodeDecodingFailed);
    EXPECT_EQ(bare.nsError()->code(), 18);
    EXPECT_EQ(bare.errorCodeDescription(), "OXErrorCodeDecodingFailed");
    EXPECT_EQ(bare.nsError()->userInfo()->size(), 1u);  // only the registered description
    EXPECT_FALSE(bare.underlyingError());

    ErrorRef cause = ox_errorWithCode(1);
    // With every argument given, the single cause is reported as Kind::Single.
    OXError full(OXErrorCodeDownloadFailed, "failed", cause, "/tmp/x", URL("https://h/"));
    EXPECT_EQ(full.errorDescription(), "failed");
    EXPECT_EQ(full.path(), "/tmp/x");
    EXPECT_EQ(full.url(), URL("https://h/"));
    ASSERT_TRUE(full.underlyingError());
    EXPECT_EQ(full.underlyingError()->kind, OXUnderlyingError::Kind::Single);

    // The list constructor keeps the same cause twice, and the result is reported as
    // Kind::Multiple.
    OXError many(OXErrorCodeDownloadFailed, std::nullopt, ErrorList{cause, cause});
    ASSERT_TRUE(many.underlyingError());
    EXPECT_EQ(many.underlyingError()->kind, OXUnderlyingError::Kind::Multiple);
    EXPECT_EQ(many.underlyingNSErrors()->size(), 2u);

    // A single cause wins over a list.
    OXError both(OXErrorCodeDownloadFailed,
                 Dictionary{{std::string(NSUnderlyingErrorKey), cause},
                            {std::string(OXUnderlyingErrorsKey), Array{cause}}});
    // With both keys present, underlyingError checks the single cause first, so the list is
    // ignored.
    EXPECT_EQ(both.underlyingError()->kind, OXUnderlyingError::Kind::Single);
}

}  // namespace
}  // namespace ox
