/*
 * These tests pin down how the response head is parsed: the MIME type and charset,
 * case-insensitive lookup with joined repeats, and Content-Length checks. They also cover
 * file-name cutting, the transport's line-by-line head reader and the request's header checks.
 * Most cases are tables run in a loop, and each failure prints its input.
 */
#include "platform/net/HTTPURLResponse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/Exception.h"
#include "platform/net/URLRequest.h"
#include "platform/net/internal/ResponseHead.h"

namespace ox {
namespace {

// Every response here has status 200, so only the headers and the URL change between cases.
HTTPURLResponse withHeaders(HTTPURLResponse::HeaderFields headers, std::string url = "http://127.0.0.1/a/photo.png") {
    return HTTPURLResponse(URL(std::move(url)), 200, std::move(headers));
}

TEST(HTTPURLResponseTest, MIMETypeIsContentTypeWithoutParameters) {
    struct Case {
        std::optional<std::string> contentType;
        std::optional<std::string> mime, encoding;
    };
    // Each row gives the Content-Type sent (none when absent), then the expected MIME type and
    // encoding; "; charset=utf-8" shows the charset is still read when the type part is empty.
    const Case cases[] = {
        {"image/png", "image/png", std::nullopt},
        {"Image/PNG; charset=UTF-8", "image/png", "utf-8"},
        {" application/json ;charset=\"utf-8\"", "application/json", "utf-8"},
        {"text/plain; format=flowed; charset=iso-8859-1", "text/plain", "iso-8859-1"},
        {"", std::nullopt, std::nullopt},
        {"; charset=utf-8", std::nullopt, "utf-8"},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        HTTPURLResponse::HeaderFields headers;
        // The mixed-case spelling checks that the constructor finds the field without regard to
        // case.
        if (c.contentType) headers.emplace_back("content-TYPE", *c.contentType);
        auto response = withHeaders(headers);
        EXPECT_EQ(response.MIMEType(), c.mime) << c.contentType.value_or("(none)");
        EXPECT_EQ(response.textEncodingName(), c.encoding) << c.contentType.value_or("(none)");
    }
}

TEST(HTTPURLResponseTest, HeaderLookupIgnoresCaseAndJoinsRepeats) {
    auto response = withHeaders({{"Set-Thing", "a"}, {"Content-Length", "12"}, {"set-thing", "b"}});
    EXPECT_EQ(response.valueForHTTPHeaderField("SET-THING"), "a, b");
    EXPECT_EQ(response.valueForHTTPHeaderField("missing"), std::nullopt);
    EXPECT_EQ(response.expectedContentLength(), 12);
    EXPECT_EQ(response.allHeaderFields().at("Set-Thing"), Value("a, b"));
    // Trailing garbage makes the whole length invalid rather than being read as 12.
    EXPECT_EQ(withHeaders({{"Content-Length", "12x"}}).expectedContentLength(), -1);
    EXPECT_EQ(withHeaders({}).expectedContentLength(), -1);
}

TEST(HTTPURLResponseTest, SuggestedFilenameIsAlwaysABareName) {
    struct Case {
        const char* disposition;
        const char* url;
        const char* expected;
    };
    // The quoted name with ';' checks that the reader goes on to the closing quote. The doubled
    // backslashes reach the header as C:\\evil\\x.exe, which unescapes to C:\evil\x.exe and is cut
    // to "x.exe". A name of ".." falls back to "dl". The last two rows check that control bytes
    // are dropped from the host, and that a host made only of them ends in "Unknown".
    const Case cases[] = {
        {nullptr, "http://127.0.0.1/media/clip.mp4?x=1", "clip.mp4"},
        {"attachment; filename=\"report; final.pdf\"", "http://127.0.0.1/dl", "report; final.pdf"},
        {"attachment; filename=\"../../etc/passwd\"", "http://127.0.0.1/dl", "passwd"},
        {"attachment; filename=\"..\"", "http://127.0.0.1/dl", "dl"},
        {"attachment; filename=\"C:\\\\evil\\\\x.exe\"", "http://127.0.0.1/dl", "x.exe"},
        {nullptr, "http://127.0.0.1/", "127.0.0.1"},
        {nullptr, "http://ex\x01" "am\x7f" "ple/", "example"},
        {nullptr, "http://\x01\x02/", "Unknown"},
    };
    for (const auto& c : cases) {
        HTTPURLResponse::HeaderFields headers;
        if (c.disposition) headers.emplace_back("Content-Disposition", c.disposition);
        EXPECT_EQ(withHeaders(headers, c.url).suggestedFilename(), c.expected) << (c.disposition ? c.disposition : c.url);
    }
}

// Lines as the transport hands them over, one head after another.
TEST(HTTPURLResponseTest, HeadLinesBecomeFields) {
    using net_detail::HeadLine;
    struct Case {
        std::vector<std::string> lines;
        HTTPURLResponse::HeaderFields expected;
    };
    // The rows cover a status line and a line with no colon being skipped, folding with white
    // space around it, a blank continuation with no field before it, and a later status line
    // discarding earlier fields.
    const Case cases[] = {
        {{"HTTP/1.1 200 OK\r\n", "Content-Type:  text/plain \r\n", "X-Empty:\r\n", "no colon\r\n"},
         {{"Content-Type", "text/plain"}, {"X-Empty", ""}}},
        // Folded values join with one space; white space alone continues nothing.
        {{"X-Folded: one\r\n", "   two  \r\n", "\tthree\n", " \r\n", "\t\r\n"}, {{"X-Folded", "one two three"}}},
        {{" \r\n", "A: b\r\n"}, {{"A", "b"}}},
        // A later status line (after an interim response) starts afresh.
        {{"Location: /a\r\n", "HTTP/1.1 302 Found\r\n", "Location: /b\r\n"}, {{"Location", "/b"}}},
    };
    for (const auto& c : cases) {
        HTTPURLResponse::HeaderFields fields;
        // No line in these cases is the blank end line, so none may report End; the bare "\r\n"
        // afterwards must.
        for (const auto& line : c.lines) EXPECT_NE(net_detail::readHeadLine(line, fields), HeadLine::End) << line;
        EXPECT_EQ(fields, c.expected) << c.lines.front();
        EXPECT_EQ(net_detail::readHeadLine("\r\n", fields), HeadLine::End);
    }
}

TEST(URLRequestTest, HeaderFieldsCannotSmuggleLines) {
    URLRequest request(URL("http://127.0.0.1/"));
    request.setValue("application/json", "Accept");
    request.setValue("text/plain", "accept");
    // setValue replaced the earlier field although its name differed in case, so only the last
    // value remains.
    EXPECT_EQ(request.valueForHTTPHeaderField("ACCEPT"), "text/plain");
    // A CR LF inside a value, a space in a name and an empty name all raise instead of reaching
    // the wire.
    EXPECT_THROW(request.setValue("x\r\nX-Injected: 1", "Accept"), Exception);
    EXPECT_THROW(request.addValue("x", "Bad Name"), Exception);
    EXPECT_THROW(request.addValue("x", ""), Exception);
}

}  // namespace
}  // namespace ox
