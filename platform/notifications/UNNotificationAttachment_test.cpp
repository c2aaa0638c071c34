/*
 * Drives attachmentWithIdentifier through real files in a temporary directory that each test gets
 * afresh. file() writes a byte prefix and can extend the file to a target size without writing
 * that many bytes, which keeps the multi-MiB limit cases cheap. Case tables cover every accepted
 * format with its type, each rejection code, the inclusive per-kind limits, the type hint,
 * generated identifiers and the call without an error pointer. SCOPED_TRACE tags every table row,
 * so a failing expectation names its case.
 */
#include "platform/notifications/UNNotificationAttachment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/notifications/UNError.h"
#include "testing/TempDir.h"

namespace ox {
namespace {

using namespace std::string_literals;
// 1048576 bytes; the limits below are written as multiples of it.
constexpr std::uint64_t MiB = 1024 * 1024;

// Leading bytes of one file of each recognised format.
const std::string kPNG = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s;
const std::string kJPEG = "\xff\xd8\xff\xe0\0\x10JFIF\0"s;
const std::string kGIF = "GIF89a\x01\0\x01\0"s;
const std::string kHEIC = "\0\0\0\x18" "ftypheic\0\0\0\0mif1"s;
const std::string kWebP = "RIFF\x24\0\0\0WEBPVP8 "s;
const std::string kAIFF = "FORM\0\0\0\x40" "AIFFCOMM"s;
const std::string kWAV = "RIFF\x24\0\0\0WAVEfmt "s;
const std::string kMP3Tagged = "ID3\x04\0\0\0\0\0\x21"s;
const std::string kMP3Frame = "\xff\xfb\x90\x64\0\0\0\0"s;
const std::string kM4A = "\0\0\0\x20" "ftypM4A \0\0\0\0"s;
const std::string kMPEG = "\0\0\x01\xba\x44\0\x04\0"s;
const std::string kMP4 = "\0\0\0\x20" "ftypisom\0\0\x02\0"s;
const std::string kM4V = "\0\0\0\x1c" "ftypM4V \0\0\0\x01"s;
const std::string kQuickTime = "\0\0\0\x14" "ftypqt  \0\0\0\0"s;
const std::string kOldQuickTime = "\0\0\x10\0moovlmvhd"s;
const std::string kAVI = "RIFF\x24\0\0\0" "AVI LIST"s;
// Text that matches no format of any kind, used where the content check must fail.
const std::string kHTML = "<!DOCTYPE html><html><body>404 Not Found</body></html>"s;

class AttachmentTest : public ::testing::Test {
protected:
    // Writes `head`, then extends the file (sparsely) to `size` bytes when given.
    URL file(const std::string& name, const std::string& head, std::optional<std::uint64_t> size = std::nullopt) {
        auto path = dir.path() / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before resize_file extends the file.
        std::ofstream(path, std::ios::binary) << head;
        if (size) std::filesystem::resize_file(path, *size);
        return URL::fileURL(path.string());
    }

    testing::TempDir dir;
};

TEST_F(AttachmentTest, AcceptsEachSupportedFormatUnderItsType) {
    struct Case {
        std::string name, head, type;
    };
    // Files are not resized here, so each expected size equals the head's length. The last three
    // rows show the type following the extension, whatever the content's format within the kind,
    // and in any letter case.
    const Case cases[] = {
        {"a.png", kPNG, "public.png"},
        {"a.jpg", kJPEG, "public.jpeg"},
        {"a.jpeg", kJPEG, "public.jpeg"},
        {"a.gif", kGIF, "com.compuserve.gif"},
        {"a.heic", kHEIC, "public.heic"},
        {"a.webp", kWebP, "org.webmproject.webp"},
        {"a.aiff", kAIFF, "public.aiff-audio"},
        {"a.aif", kAIFF, "public.aiff-audio"},
        {"a.wav", kWAV, "com.microsoft.waveform-audio"},
        {"tagged.mp3", kMP3Tagged, "public.mp3"},
        {"bare.mp3", kMP3Frame, "public.mp3"},
        {"a.m4a", kM4A, "com.apple.m4a-audio"},
        {"a.mpg", kMPEG, "public.mpeg"},
        {"a.mpeg", kMPEG, "public.mpeg"},
        {"a.mp4", kMP4, "public.mpeg-4"},
        {"a.m4v", kM4V, "com.apple.m4v-video"},
        {"a.mov", kQuickTime, "com.apple.quicktime-movie"},
        {"old.mov", kOldQuickTime, "com.apple.quicktime-movie"},
        {"a.avi", kAVI, "public.avi"},
        // The content only has to be of the same kind, and extensions match in any case.
        {"png-as.jpeg", kPNG, "public.jpeg"},
        {"mp3-as.wav", kMP3Tagged, "com.microsoft.waveform-audio"},
        {"SHOUT.PNG", kPNG, "public.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        URL url = file(c.name, c.head);
        ErrorRef error;
        auto attachment = UNNotificationAttachment::attachmentWithIdentifier("push_content", url, {}, &error);
        // Printing the error's description makes a rejected row show why it failed.
        ASSERT_TRUE(attachment) << error->description();
        EXPECT_EQ(error, nullptr);
        EXPECT_EQ(attachment->identifier(), "push_content");
        EXPECT_EQ(attachment->URL(), url);
        EXPECT_EQ(attachment->type(), c.type);
        EXPECT_EQ(attachment->fileSize(), c.head.size());
    }
}

TEST_F(AttachmentTest, RejectsInvalidFilesWithTheMatchingCode) {
    // The directory and the FIFO are made before the table because those rows hold only URLs. The
    // file() calls inside the table create their files while the array is being built.
    std::filesystem::create_directory(dir.path() / "folder.png");
    // Were the open blocking, the FIFO row would hang the test waiting for a writer.
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.png").c_str(), 0600), 0);
    struct Case {
        std::string label;
        URL url;
        std::int64_t code;
    };
    // The truncated row is non-empty, so it passes the size check and fails on content instead.
    const Case cases[] = {
        {"remote URL", URL("https://example.com/a.png"), UNErrorCodeAttachmentInvalidURL},
        {"missing file", URL::fileURL((dir.path() / "missing.png").string()), UNErrorCodeAttachmentInvalidURL},
        {"directory", URL::fileURL((dir.path() / "folder.png").string()), UNErrorCodeAttachmentInvalidURL},
        // Opening a FIFO for reading must not wait for a writer.
        {"fifo", URL::fileURL((dir.path() / "pipe.png").string()), UNErrorCodeAttachmentInvalidURL},
        {"unsupported extension", file("notes.txt", "hello"), UNErrorCodeAttachmentUnrecognizedType},
        {"no extension", file("download", kPNG), UNErrorCodeAttachmentUnrecognizedType},
        {"empty image", file("empty.png", ""), UNErrorCodeAttachmentInvalidFileSize},
        {"empty video", file("empty.mp4", ""), UNErrorCodeAttachmentInvalidFileSize},
        {"error page saved as png", file("page.png", kHTML), UNErrorCodeAttachmentCorrupt},
        {"image saved as audio", file("png.mp3", kPNG), UNErrorCodeAttachmentCorrupt},
        {"still image saved as video", file("heic.mp4", kHEIC), UNErrorCodeAttachmentCorrupt},
        {"video saved as image", file("movie.jpg", kMP4), UNErrorCodeAttachmentCorrupt},
        {"truncated signature", file("short.png", "\x89P"), UNErrorCodeAttachmentCorrupt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ErrorRef error;
        // Besides the code, every failure must carry the domain, the exact URL under NSURLErrorKey
        // and some failure reason.
        EXPECT_EQ(UNNotificationAttachment::attachmentWithIdentifier("push_content", c.url, {}, &error), nullptr);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->domain(), UNErrorDomain);
        EXPECT_EQ(error->code(), c.code);
        const Value* url = error->infoValue(NSURLErrorKey);
        ASSERT_NE(url, nullptr);
        EXPECT_EQ(*url, Value(c.url));
        EXPECT_NE(error->infoValue(NSLocalizedFailureReasonErrorKey), nullptr);
    }
}

TEST_F(AttachmentTest, SizeLimitsAreInclusivePerMediaKind) {
    struct Case {
        std::string name, head;
        std::uint64_t limit;
    };
    const Case cases[] = {
        {"image.png", kPNG, 10 * MiB},
        {"audio.wav", kWAV, 5 * MiB},
        {"video.mp4", kMP4, 50 * MiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No error pointer is passed, so only the non-null result and the reported size are
        // checked here.
        auto atLimit = UNNotificationAttachment::attachmentWithIdentifier("a", file("max-" + c.name, c.head, c.limit));
        ASSERT_NE(atLimit, nullptr);
        EXPECT_EQ(atLimit->fileSize(), c.limit);

        ErrorRef error;
        // One byte over the limit. The size check comes before the content read, so the valid head
        // does not rescue it; for the wav row, 5242881 bytes are rejected.
        EXPECT_EQ(UNNotificationAttachment::attachmentWithIdentifier("a", file("over-" + c.name, c.head, c.limit + 1),
                                                                     {}, &error),
                  nullptr);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code(), UNErrorCodeAttachmentInvalidFileSize);
    }
}

TEST_F(AttachmentTest, TypeHintOverridesTheExtension) {
    // With no extension this file would fail as unrecognised, so acceptance here comes from the
    // hint alone.
    URL blob = file("blob", kPNG);
    auto attachment = UNNotificationAttachment::attachmentWithIdentifier(
        "a", blob, Dictionary{{std::string(UNNotificationAttachmentOptionsTypeHintKey), "public.png"}});
    ASSERT_NE(attachment, nullptr);
    EXPECT_EQ(attachment->type(), "public.png");

    // The hint decides the kind, so the content is checked against it.
    ErrorRef error;
    // The same PNG bytes with a video hint are checked against video formats and fail as corrupt.
    EXPECT_EQ(UNNotificationAttachment::attachmentWithIdentifier(
                  "a", blob, Dictionary{{std::string(UNNotificationAttachmentOptionsTypeHintKey), "public.mpeg-4"}},
                  &error),
              nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), UNErrorCodeAttachmentCorrupt);

    // An identifier outside the table and a value that is not a string both end as an unrecognised
    // type.
    for (const Value& hint : {Value("public.plain-text"), Value(7)}) {
        SCOPED_TRACE(hint.description());
        // Reset on each pass, so the assertions below see this call's record and not the previous
        // one's.
        error = nullptr;
        EXPECT_EQ(UNNotificationAttachment::attachmentWithIdentifier(
                      "a", file("b.png", kPNG), Dictionary{{std::string(UNNotificationAttachmentOptionsTypeHintKey), hint}},
                      &error),
                  nullptr);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code(), UNErrorCodeAttachmentUnrecognizedType);
    }
}

TEST_F(AttachmentTest, EmptyIdentifierGetsAFreshUUID) {
    URL url = file("a.gif", kGIF);
    // Both calls use the same file, so only the generated identifiers can tell the results apart.
    auto first = UNNotificationAttachment::attachmentWithIdentifier("", url);
    auto second = UNNotificationAttachment::attachmentWithIdentifier("", url);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(UUID::parse(first->identifier()).has_value()) << first->identifier();
    EXPECT_NE(first->identifier(), second->identifier());
}

TEST_F(AttachmentTest, FailureWithoutErrorOutParameterIsJustAbsent) {
    // With no error pointer the failure shows only as a null result, and nothing is written
    // anywhere.
    EXPECT_EQ(UNNotificationAttachment::attachmentWithIdentifier("a", file("page.png", kHTML)), nullptr);
}

}  // namespace
}  // namespace ox
