/*
 * Tests content copying, value equality, request snapshots and the base service extension against
 * a fixture whose content has every field set, including a two-entry userInfo and one attachment
 * backed by a file written to a temporary directory.
 */
#include "platform/notifications/UNNotificationContent.h"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/core/Exception.h"
#include "platform/notifications/UNNotificationRequest.h"
#include "platform/notifications/UNNotificationServiceExtension.h"
#include "testing/TempDir.h"

namespace ox {
namespace {

class ContentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Writes the same eight bytes that isImage in MediaTypes matches at offset 0.
        std::ofstream(dir.path() / "a.png", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8);
        attachment = UNNotificationAttachment::attachmentWithIdentifier("push_content",
                                                                        URL::fileURL((dir.path() / "a.png").string()));
        ASSERT_NE(attachment, nullptr);
        // The original is mutable so tests can edit it after taking copies.
        original = std::make_shared<UNMutableNotificationContent>();
        original->setTitle("Title");
        original->setSubtitle("Subtitle");
        original->setBody("Body");
        original->setCategoryIdentifier("category");
        original->setUserInfo(Dictionary{{"notification_id", "42"}, {"nested", Dictionary{{"k", 1}}}});
        original->setAttachments({attachment});
    }

    testing::TempDir dir;
    std::shared_ptr<const UNNotificationAttachment> attachment;
    std::shared_ptr<UNMutableNotificationContent> original;
};

TEST_F(ContentTest, CopiesAreEqualAndIndependentOfLaterEdits) {
    std::shared_ptr<const UNNotificationContent> snapshot = original->copy();
    std::shared_ptr<UNMutableNotificationContent> editable = snapshot->mutableCopy();
    EXPECT_EQ(*snapshot, *original);
    EXPECT_EQ(*editable, *original);
    // copy() of mutable content must yield the immutable class, not a mutable object behind a
    // const pointer.
    EXPECT_EQ(dynamic_cast<const UNMutableNotificationContent*>(snapshot.get()), nullptr);

    editable->setTitle("Changed");
    editable->setUserInfo(Dictionary{});
    editable->setAttachments({});
    // Editing the original after both copies exist checks that neither copy follows it.
    original->setBody("Edited body");

    EXPECT_EQ(snapshot->title(), "Title");
    EXPECT_EQ(snapshot->body(), "Body");
    EXPECT_EQ(snapshot->userInfo().size(), 2u);
    ASSERT_EQ(snapshot->attachments().size(), 1u);
    EXPECT_EQ(original->title(), "Title");
    EXPECT_EQ(original->userInfo().size(), 2u);
    EXPECT_EQ(original->attachments().size(), 1u);
    EXPECT_EQ(editable->body(), "Body");
    EXPECT_FALSE(*editable == *original);
}

// A payload may be large: copies share its dictionary instead of copying it,
// and replacing it in one copy leaves the others alone.
TEST_F(ContentTest, CopiesShareTheUserInfoDictionary) {
    std::shared_ptr<const UNNotificationContent> snapshot = original->copy();
    std::shared_ptr<UNMutableNotificationContent> editable = snapshot->mutableCopy();
    // Equal addresses show the dictionary is shared, not copied; replacing it in editable then
    // points editable elsewhere while snapshot keeps its two entries.
    EXPECT_EQ(&snapshot->userInfo(), &original->userInfo());
    EXPECT_EQ(&editable->userInfo(), &original->userInfo());
    editable->setUserInfo(Dictionary{{"other", 1}});
    EXPECT_NE(&editable->userInfo(), &original->userInfo());
    EXPECT_EQ(snapshot->userInfo().size(), 2u);
}

TEST_F(ContentTest, EqualityLooksAtEveryField) {
    using Edit = void (*)(UNMutableNotificationContent&);
    // Each entry changes exactly one field; the userInfo edit keeps one key but changes its value
    // and drops the nested entry.
    const Edit edits[] = {
        [](UNMutableNotificationContent& c) { c.setTitle("x"); },
        [](UNMutableNotificationContent& c) { c.setSubtitle("x"); },
        [](UNMutableNotificationContent& c) { c.setBody("x"); },
        [](UNMutableNotificationContent& c) { c.setCategoryIdentifier("x"); },
        [](UNMutableNotificationContent& c) { c.setUserInfo(Dictionary{{"notification_id", "43"}}); },
        [](UNMutableNotificationContent& c) { c.setAttachments({}); },
    };
    // Each pass starts from a fresh copy so only one field differs; SCOPED_TRACE names the failing
    // index.
    for (std::size_t i = 0; i < std::size(edits); ++i) {
        SCOPED_TRACE(i);
        auto changed = original->mutableCopy();
        edits[i](*changed);
        EXPECT_FALSE(*changed == *original);
    }
}

TEST_F(ContentTest, RequestKeepsASnapshotOfItsContent) {
    // The request copies the content, so the later title edit must not reach it.
    auto request = UNNotificationRequest::requestWithIdentifier("r1", original);
    original->setTitle("Edited after the request was made");
    EXPECT_EQ(request->identifier(), "r1");
    EXPECT_EQ(request->content()->title(), "Title");
    // Null content and a null attachment entry are both rejected by throwing Exception.
    EXPECT_THROW(UNNotificationRequest::requestWithIdentifier("r2", nullptr), Exception);
    auto withNull = original->mutableCopy();
    EXPECT_THROW(withNull->setAttachments({nullptr}), Exception);
}

TEST_F(ContentTest, BaseServiceExtensionDeliversTheRequestContentUnchanged) {
    auto request = UNNotificationRequest::requestWithIdentifier("r1", original);
    UNNotificationServiceExtension extension;
    std::shared_ptr<const UNNotificationContent> delivered;
    int calls = 0;
    extension.didReceiveNotificationRequest(request, [&](std::shared_ptr<const UNNotificationContent> c) {
        delivered = std::move(c);
        ++calls;
    });
    // Calling expiry after the base has answered must not call the handler again, so calls stays
    // at 1.
    extension.serviceExtensionTimeWillExpire();
    EXPECT_EQ(calls, 1);
    ASSERT_NE(delivered, nullptr);
    EXPECT_EQ(*delivered, *original);
}

}  // namespace
}  // namespace ox
