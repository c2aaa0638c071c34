#pragma once
// A media file shown with a notification. Creation validates the file the way
// the notification host does before it accepts it, and fails with an error
// record of UNErrorDomain (see UNError.h) instead of producing an attachment
// the host could not show:
//
//   kind   extensions (any case)  type identifiers                    limit       recognised by leading bytes
//   image  jpg jpeg png gif       public.jpeg public.png              10 MiB      PNG, JPEG, GIF87a/89a, WebP (RIFF),
//          heic webp              com.compuserve.gif public.heic                  HEIF (ftyp with a HEIF brand)
//                                 org.webmproject.webp
//   audio  aif aiff wav mp3 m4a   public.aiff-audio public.mp3         5 MiB      AIFF/AIFC, WAVE (RIFF), ID3 tag or
//                                 com.microsoft.waveform-audio                    MPEG audio frame, MPEG-4 (ftyp)
//                                 com.apple.m4a-audio
//   video  mpg mpeg mp4 m4v       public.mpeg public.mpeg-4           50 MiB      MPEG pack/sequence header, AVI (RIFF),
//          avi mov                com.apple.m4v-video public.avi                  MPEG-4/QuickTime (ftyp or top-level atom)
//                                 com.apple.quicktime-movie
//
// The type comes from the file's extension, or from the option
// UNNotificationAttachmentOptionsTypeHintKey (a type identifier of the table).
// The content only has to be some format of the same kind: a PNG saved as
// .jpeg is an image and is accepted as "public.jpeg"; an HTML page saved as
// .png is not. Sizes are checked against the limit inclusively. The file stays
// where it is; the caller keeps it until the notification is gone.
//
//   ox::ErrorRef error;
//   auto attachment = ox::UNNotificationAttachment::attachmentWithIdentifier(
//       "push_content", ox::URL::fileURL("/tmp/picture.png"), {}, &error);
//   if (attachment) attachment->type();  // "public.png"
//
// Threading: creation may run on any thread; attachments are immutable.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/Error.h"
#include "platform/core/Value.h"

namespace ox {

// Option key: a type identifier that overrides the one the extension implies.
inline constexpr std::string_view UNNotificationAttachmentOptionsTypeHintKey = "UNNotificationAttachmentOptionsTypeHintKey";

class UNNotificationAttachment {
    struct Key {
        explicit Key() = default;
    };

public:
    // An empty identifier is replaced by a new UUID text. Absent, with *error
    // filled when given, when the file fails validation.
    static std::shared_ptr<const UNNotificationAttachment> attachmentWithIdentifier(std::string identifier,
                                                                                    const ox::URL& fileURL,
                                                                                    const Dictionary& options = {},
                                                                                    ErrorRef* error = nullptr);

    const std::string& identifier() const { return identifier_; }
    const ox::URL& URL() const { return url_; }
    const std::string& type() const { return type_; }
    std::uint64_t fileSize() const { return fileSize_; }

    // "<UNNotificationAttachment identifier: …, URL: …, type: …, fileSize: …>"
    std::string description() const;

    friend bool operator==(const UNNotificationAttachment& a, const UNNotificationAttachment& b) {
        return a.identifier_ == b.identifier_ && a.url_ == b.url_ && a.type_ == b.type_ && a.fileSize_ == b.fileSize_;
    }

    UNNotificationAttachment(Key, std::string identifier, ox::URL url, std::string type, std::uint64_t fileSize)
        : identifier_(std::move(identifier)), url_(std::move(url)), type_(std::move(type)), fileSize_(fileSize) {}

private:
    std::string identifier_;
    ox::URL url_;
    std::string type_;
    std::uint64_t fileSize_;
};

}  // namespace ox
