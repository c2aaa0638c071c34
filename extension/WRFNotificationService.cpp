/*
 * Runs a notification service extension. Each incoming request gets a mutable copy of its content,
 * and up to three steps in one dispatch group (a received-event report, an attachment download and
 * a localization fetch) fill a shared working record. A join step then rewrites the content from
 * the record, reports the edit and delivers. Each request is delivered at most once, from the edit
 * report's completion, from a missing identifier or shutdown, or from
 * serviceExtensionTimeWillExpire, guarded by the request's delivered flag. Every working record is
 * counted in flight until it is destroyed, which lets invalidateAndWait cancel sessions and wait
 * for all work to end.
 */
#include "extension/WRFNotificationService.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "extension/WRFCrashlyticsLoggerTarget.h"
#include "extension/WRFErrorCode.h"
#include "extension/WRFLocalization.h"
#include "extension/internal/PayloadFields.h"
#include "kit/errors/OXError.h"
#include "kit/logging/OXLogger.h"
#include "platform/analytics/Analytics.h"
#include "platform/analytics/CrashReporter.h"
#include "platform/bundle/ApplicationContainer.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/Device.h"
#include "platform/core/CrashPoint.h"
#include "platform/core/FileDescriptor.h"
#include "platform/json/JSONSerialization.h"
#include "platform/net/URLError.h"
#include "platform/net/URLSession.h"
#include "platform/notifications/UNNotificationAttachment.h"
#include "platform/notifications/UNNotificationCategory.h"
#include "platform/notifications/UNUserNotificationCenter.h"

namespace wrf {

namespace fs = std::filesystem;

// Every pipeline line: ERROR, this file, the calling line, the extension's category.
#define WRF_LOG_ERROR(format, ...)                                                                             \
    ox::OXLogger::sharedLogger().logWithFormat(format, ox::OXLogLevel::Error, "WRFNotificationService", __LINE__, \
                                               WRFLogCategory, __VA_ARGS__)
// Pipeline progress, for whoever asked for it (nobody by default).
#define WRF_LOG_AT(level, format, ...)                                                                          \
    ox::OXLogger::sharedLogger().logWithFormat(format, ox::OXLogLevel::level, "WRFNotificationService", __LINE__, \
                                               WRFLogCategory, __VA_ARGS__)

namespace {

// Attachment files and downloads stay inside the container; without one there
// is nowhere to put them. The folders are opened once and checked (no link in
// their place), and every file is then made, moved and removed relative to
// them: a link swapped in for a folder later redirects nothing.
struct ContainerFolders {
    // tmp is the container's tmp folder and downloads its subfolder; these paths only build paths
    // and messages, while the file operations go through the descriptors.
    fs::path tmp, downloads;  // for paths handed out and messages
    // Shared, so every copy of the folders (record, session configuration) keeps the same open
    // descriptors alive.
    std::shared_ptr<const ox::FileDescriptor> tmpDescriptor, downloadsDescriptor;
};

}  // namespace

// Per-request delivery state, kept in pending_ until delivered and in latest_ until a newer
// request arrives.
struct WRFNotificationService::Request {
    std::mutex lock;  // guards content and delivered
    ox::UNNotificationContentHandler contentHandler;
    // Starts as a mutable copy of the incoming content; deliver() hands a copy of it to
    // contentHandler.
    std::shared_ptr<ox::UNMutableNotificationContent> bestAttemptContent;
    // Every step of the request enters this group, and its notify runs join once all steps have
    // left.
    ox::DispatchGroupRef group = ox::DispatchGroup::create();
    // Set once, under lock, by the first deliver(); later calls return without calling the handler
    // again.
    bool delivered = false;
};

// Shared by one request's tasks and its join step; each field has one writer,
// and the join reads only after every writer has left the group.
struct WRFNotificationService::WorkingRecord {
    // Declared first so it is destroyed last, after the session and everything else here.
    struct Mark {
        // The service's in-flight counter, incremented when didReceiveNotificationRequest made
        // this record.
        std::shared_ptr<InFlight> inFlight;
        // Runs when the last owner releases the record: decrements the count and wakes
        // invalidateAndWait's waiters when it reaches zero.
        ~Mark() {
            std::lock_guard guard(inFlight->lock);
            if (--inFlight->count == 0) inFlight->idle.notify_all();
        }
    } mark;
    explicit WorkingRecord(std::shared_ptr<InFlight> inFlight) : mark{std::move(inFlight)} {}
    std::mutex startLock;  // no task starts once cancelled is set
    // Set by invalidateAndWait under startLock and read by startUnlessCancelled under the same
    // lock, so no task resumes after its session was cancelled.
    bool cancelled = false;
    ox::Value identifier;
    // One ephemeral session per request, cancelled by invalidateAndWait.
    ox::URLSessionRef session;
    std::optional<ContainerFolders> folders;  // absent: the container is not usable
    std::shared_ptr<const ox::Dictionary> userInfo;
    // Set only when the file was moved and the attachment built; join deletes its file if no
    // delivered content takes it.
    std::shared_ptr<const ox::UNNotificationAttachment> attachment;
    // Left null on success; join rewrites the content only when both errors are null.
    ox::ErrorRef assetError;
    ox::ErrorRef localizationError;
    // These start as the incoming texts and are replaced by the localization step's texts on
    // success.
    std::string title, subtitle, body;
    WRFStepObserver stepObserver;  // the service's when the request came
    std::string request;           // the request's identifier, for the observer
};

namespace {

// Wraps a cause (URL, download, move or parse error) under the processing-failed code.
ox::ErrorRef processingError(ox::ErrorRef cause) {
    return ox::ox_errorWithCodeUnderlyingError(WRFErrorCodeNotificationProcessingFailed, std::move(cause));
}

// Passes the description through "%@" so percent signs in it are not read as format directives.
ox::ErrorRef processingError(const char* description) {
    return ox::ox_errorWithCodeDescription(WRFErrorCodeNotificationProcessingFailed, "%@", std::string(description));
}

// Gives folders only when there is a container, its tmp opens as a directory, downloads exists or
// is created with mode 0700, and downloads opens as a directory that is not a link; any failure
// gives nullopt.
std::optional<ContainerFolders> containerFolders() {
    auto container = ox::ApplicationContainer::current();
    if (!container) return std::nullopt;
    // The descriptors start null and are filled only once both opens have succeeded.
    ContainerFolders folders{container->tmp(), container->tmp() / "downloads", nullptr, nullptr};
    ox::FileDescriptor tmp = container->openDirectory(folders.tmp);
    if (!tmp) return std::nullopt;
    // Opened within the tmp folder just checked, not by a path walked again.
    if (::mkdirat(tmp.get(), "downloads", 0700) != 0 && errno != EEXIST) return std::nullopt;
    // O_NOFOLLOW makes this open fail if downloads is a symbolic link.
    ox::FileDescriptor downloads(::openat(tmp.get(), "downloads", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!downloads) return std::nullopt;
    folders.tmpDescriptor = std::make_shared<const ox::FileDescriptor>(std::move(tmp));
    folders.downloadsDescriptor = std::make_shared<const ox::FileDescriptor>(std::move(downloads));
    return folders;
}

// Removes the regular files in `dir` that `remove` picks from their name and
// status, without following links.
template <class Pick>
void removeFilesIn(int dir, Pick&& remove) {
    // Lists through a duplicate because closedir closes the descriptor that fdopendir took, while
    // the caller still owns dir.
    const int listing = ::dup(dir);
    if (listing < 0) return;
    DIR* d = ::fdopendir(listing);
    if (!d) {
        ::close(listing);
        return;
    }
    while (const dirent* entry = ::readdir(d)) {
        struct stat st {};
        // Vanished entries, links, folders, "." and ".." all fail the regular-file test and are
        // skipped.
        if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        // A failed unlink is ignored and the file simply stays.
        if (remove(fs::path(entry->d_name), st)) ::unlinkat(dir, entry->d_name, 0);
    }
    ::closedir(d);
}

// Whole seconds plus the nanosecond part of the mtime, so sub-second differences count against the
// cutoffs.
std::chrono::system_clock::time_point modificationTime(const struct stat& st) {
    return std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

// A running download writes at least once per request timeout, so a file left
// untouched for twice that belongs to no live transfer (other processes
// sharing the container may have downloads of their own in flight).
void clearStaleDownloads(const ContainerFolders& folders) {
    // Example: with a 60 s request timeout, a download untouched for more than 120 s is removed.
    const auto staleBefore = std::chrono::system_clock::now() -
                             std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                 2 * ox::URLSessionConfiguration::ephemeral().timeoutIntervalForRequest);
    // Every regular file in downloads qualifies; the name is not checked.
    removeFilesIn(folders.downloadsDescriptor->get(),
                  [&](const fs::path&, const struct stat& st) { return modificationTime(st) < staleBefore; });
}

// Without folders the session keeps the ephemeral defaults, and attachmentTask refuses before
// making any download task.
ox::URLSessionConfiguration requestSessionConfiguration(const std::optional<ContainerFolders>& folders) {
    auto configuration = ox::URLSessionConfiguration::ephemeral();
    if (folders) {
        // The session gets the checked descriptor along with the path.
        configuration.downloadDirectory = folders->downloads;
        configuration.downloadDirectoryDescriptor = folders->downloadsDescriptor;
    }
    return configuration;
}

// Builds a POSIX-domain error whose code is the errno, naming source and destination and carrying
// the errno's message.
ox::ErrorRef fileError(int code, const fs::path& from, const fs::path& to) {
    return ox::Error::make(std::string(ox::NSPOSIXErrorDomain), code,
                           ox::Dictionary{{std::string(ox::NSFilePathErrorKey), from.string()},
                                          {"NSDestinationFilePath", to.string()},
                                          {std::string(ox::NSLocalizedDescriptionKey),
                                           "Moving the downloaded file failed: " + std::generic_category().message(code)}});
}

// Copies `from` (in `fromDir`) to a new file `to` (in `toDir`), never through links.
int copyFileAt(int fromDir, const char* from, int toDir, const char* to) {
    // O_NOFOLLOW refuses a link at the source name.
    ox::FileDescriptor in(::openat(fromDir, from, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in) return errno;
    // O_EXCL with O_CREAT fails if anything already exists at the destination, so nothing there, a
    // link included, is ever written through.
    ox::FileDescriptor out(::openat(toDir, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return errno;
    // A 64 KiB buffer on the stack for each copy.
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        // Reads interrupted by a signal are retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // End of file: the whole source has been written, and 0 means success.
        if (n == 0) return 0;
        // write may take fewer bytes than asked, so this loops until the chunk is fully written.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.get(), buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return errno;
            done += w;
        }
    }
}

// Moves a finished download into tmp: a rename between the two checked
// folders, or a copy and removal should they lie on two file systems.
ox::ErrorRef moveDownload(const ContainerFolders& folders, const fs::path& from, const fs::path& name) {
    // Used only in error messages; the move itself goes through the descriptors.
    const fs::path to = folders.tmp / name;
    const int fromDir = folders.downloadsDescriptor->get(), toDir = folders.tmpDescriptor->get();
    // Only the last component of the session's file path is used, relative to the downloads
    // descriptor.
    const std::string fromName = from.filename().string();
    ox::CrashPoint::reached("attachment.moving");
    // On one file system a single rename between the two folder descriptors is enough.
    if (::renameat(fromDir, fromName.c_str(), toDir, name.c_str()) == 0) return nullptr;
    // Any failure other than crossing file systems is reported as it is.
    if (errno != EXDEV) return fileError(errno, from, to);
    // When the copy fails, the partial destination is removed and the source stays in downloads
    // for the stale-download sweep.
    if (const int code = copyFileAt(fromDir, fromName.c_str(), toDir, name.c_str())) {
        ::unlinkat(toDir, name.c_str(), 0);
        return fileError(code, from, to);
    }
    ::unlinkat(fromDir, fromName.c_str(), 0);
    return nullptr;
}

// The URL's extension becomes part of a file name: only letters and digits
// ("jpg", "mp4"), never separators, dots or escapes that decode to them.
bool isPlainFileExtension(std::string_view extension) {
    // Example: "jpg" passes, while "", "tar.gz", "a%2F" and anything over 16 characters fail.
    return !extension.empty() && extension.size() <= 16 &&
           std::all_of(extension.begin(), extension.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

// Delivered attachments stay in tmp for the phone to show; after a day no
// notification of this extension still names one. Only files named the way
// attachments are named (a UUID, an optional extension) are touched.
constexpr std::chrono::hours kAttachmentLifetime{24};

bool isAttachmentFileName(const fs::path& name) {
    // "photo.jpg" fails the UUID parse; the length check holds the stem to 36 characters, the
    // hyphenated form.
    return ox::UUID::parse(name.stem().string()) && name.stem().string().size() == 36 &&
           (name.extension().empty() || isPlainFileExtension(name.extension().string().substr(1)));
}

void clearOldAttachments(const ContainerFolders& folders) {
    // Attachment-named files modified more than 24 hours ago are removed; newer files and other
    // names are kept.
    const auto oldBefore = std::chrono::system_clock::now() - kAttachmentLifetime;
    removeFilesIn(folders.tmpDescriptor->get(), [&](const fs::path& name, const struct stat& st) {
        if (!isAttachmentFileName(name) || modificationTime(st) >= oldBefore) return false;
        WRF_LOG_AT(Debug, "Removed an attachment older than a day: %s", (folders.tmp / name).string());
        return true;
    });
}

// One task of a request within its group. Leaving it says how long it took,
// so a slow fetch shows up at -v without a debugger.
class TaskStep {
public:
    // Construction enters the group and reports a start, so each TaskStep must be left exactly
    // once, or the group never empties and join never runs.
    TaskStep(std::string task, std::string notification, ox::DispatchGroupRef group, WRFRequestStep::Kind kind,
             const WRFNotificationService::WorkingRecord& record)
        : task_(std::move(task)), notification_(std::move(notification)), group_(std::move(group)), kind_(kind),
          observer_(record.stepObserver), request_(record.request) {
        group_->enter();
        WRF_LOG_AT(Debug, "Notification %s: task %s started", notification_, task_);
        // Observer and request id are copied from the record, so a later setStepObserver does not
        // change this step's reports.
        if (observer_) observer_(WRFRequestStep{request_, kind_, false, {}});
    }
    // `details` tell the step observer what came of the task.
    void leave(ox::Dictionary details = {}) {
        // Measured from construction, not from when the block began running, so time spent waiting
        // on the queue is included.
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started_;
        WRF_LOG_AT(Debug, "Notification %s: task %s finished in %.1f ms", notification_, task_, took.count());
        if (observer_) observer_(WRFRequestStep{request_, kind_, true, std::move(details)});
        // Leaves the group last, after the observer, so join cannot start before this step's end
        // is reported.
        group_->leave();
    }

private:
    std::string task_, notification_;
    ox::DispatchGroupRef group_;
    WRFRequestStep::Kind kind_;
    WRFStepObserver observer_;
    std::string request_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};
using TaskStepRef = std::shared_ptr<TaskStep>;

// What a step observer learns of a finished fetch or report.
ox::Dictionary stepDetails(const ox::ErrorRef& error, const ox::HTTPURLResponseRef& response = nullptr,
                           std::optional<std::uint64_t> bytes = std::nullopt) {
    // Status only with a response, bytes only when known, and no "error" key when there is no
    // error.
    ox::Dictionary details;
    if (response) details.emplace("status", response->statusCode());
    if (bytes) details.emplace("bytes", *bytes);
    // The processing error wraps the cause, which is what a reader wants to see.
    ox::ErrorRef cause = error;
    while (ox::ErrorRef inner = cause ? ox::ox_underlyingError(cause) : nullptr) cause = std::move(inner);
    if (cause) details.emplace("error", cause->localizedDescription());
    return details;
}

// Blocks and completions may be kept by their queue or session after they ran;
// the working record they carry must go when they return, since its release
// is what tells invalidateAndWait() the request's work has ended.
std::shared_ptr<WRFNotificationService::WorkingRecord> releaseOnReturn(
    std::shared_ptr<WRFNotificationService::WorkingRecord>& held) {
    // Moves the record out of the capture and leaves it null, so the caller's local holds the only
    // reference here and drops it at return even if the closure lives on.
    return std::exchange(held, nullptr);
}

// Starts the task that make() creates, unless the service was invalidated meanwhile.
template <class Make>
ox::ErrorRef startUnlessCancelled(WRFNotificationService::WorkingRecord& record, const ox::URL& url, Make make) {
    // The lock makes the check and the resume one step with respect to invalidateAndWait setting
    // cancelled.
    std::lock_guard guard(record.startLock);
    if (record.cancelled)
        return ox::makeURLError(ox::NSURLErrorCancelled, url.absoluteString(), "The service is shutting down");
    make()->resume();
    return nullptr;
}

// Downloads the asset, moves it into tmp under a fresh UUID name and builds the attachment. Every
// path leaves the step once and, on failure, sets assetError.
void attachmentTask(const ox::Value& assetValue, const std::shared_ptr<WRFNotificationService::WorkingRecord>& record,
                    const TaskStepRef& group) {
    ox::ErrorRef urlError;
    auto assetURL = detail::urlFromPayloadValue(assetValue, &urlError);
    if (!assetURL) {
        record->assetError = processingError(urlError);
        group->leave(stepDetails(record->assetError));
        return;
    }
    // With no folders there is nowhere to download into, so no task is made.
    if (!record->folders) {
        record->assetError = processingError("The application container is not usable");
        group->leave(stepDetails(record->assetError));
        return;
    }
    ox::ErrorRef notStarted = startUnlessCancelled(*record, *assetURL, [&] {
        return record->session->downloadTask(*assetURL,
                       [held = record, group, assetURL = *assetURL](std::optional<ox::URL> location,
                                                                    ox::HTTPURLResponseRef response,
                                                                    ox::ErrorRef error) mutable {
                           // The record stays alive until this completion returns and is then
                           // released.
                           const auto record = releaseOnReturn(held);
                           std::optional<std::uint64_t> bytes;
                           std::error_code sizeError;
                           // The size only informs the observer; a failed lookup just leaves bytes
                           // unset.
                           if (location)
                               if (auto size = fs::file_size(location->filePath(), sizeError); !sizeError) bytes = size;
                           // Both a transport error and a missing file fail the step.
                           if (!location || error) {
                               record->assetError = processingError(error);
                               group->leave(stepDetails(record->assetError, response, bytes));
                               return;
                           }
                           // Example: ".../a.jpg" keeps "jpg"; a path with no plain extension
                           // falls back to the MIME type, and an unknown type leaves the name
                           // without one.
                           std::string extension = assetURL.pathExtension();
                           if (!isPlainFileExtension(extension))
                               extension = WRFNotificationService::extensionFromFileType(
                                   response ? response->MIMEType() : std::nullopt);
                           const ContainerFolders& folders = *record->folders;
                           // A fresh UUID name cannot collide with earlier attachments and matches
                           // isAttachmentFileName, so clearOldAttachments sweeps it later.
                           fs::path name = ox::UUID().string();
                           if (!extension.empty()) name += "." + extension;
                           const fs::path destination = folders.tmp / name;
                           if (ox::ErrorRef moveError = moveDownload(folders, location->filePath(), name)) {
                               record->assetError = processingError(moveError);
                               group->leave(stepDetails(record->assetError, response, bytes));
                               return;
                           }
                           ox::ErrorRef attachmentError;
                           record->attachment = ox::UNNotificationAttachment::attachmentWithIdentifier(
                               WRFAttachmentIdentifier, ox::URL::fileURL(destination.string()), {}, &attachmentError);
                           // An attachment returned together with an error is dropped too, and the
                           // moved file is removed so tmp keeps no file nobody names.
                           if (!record->attachment || attachmentError) {
                               record->attachment = nullptr;
                               record->assetError = processingError(attachmentError);
                               ::unlinkat(folders.tmpDescriptor->get(), name.c_str(), 0);
                           }
                           // Both success and the attachment-error path leave here.
                           group->leave(stepDetails(record->assetError, response, bytes));
                       });
    });
    // The task never started, so this leave takes the place of the completion's.
    if (notStarted) {
        record->assetError = processingError(notStarted);
        group->leave(stepDetails(record->assetError));
    }
}

// Fetches a localization document and, on success, replaces the record's texts; like
// attachmentTask, every path leaves the step once.
void localizationTask(const ox::Value& localizationValue,
                      const std::shared_ptr<WRFNotificationService::WorkingRecord>& record,
                      const TaskStepRef& group) {
    ox::ErrorRef urlError;
    auto url = detail::urlFromPayloadValue(localizationValue, &urlError);
    if (!url) {
        record->localizationError = processingError(urlError);
        group->leave(stepDetails(record->localizationError));
        return;
    }
    ox::ErrorRef notStarted = startUnlessCancelled(*record, *url, [&] {
        return record->session->dataTask(*url,
                   [held = record, group](std::optional<ox::Bytes> data, ox::HTTPURLResponseRef response,
                                          ox::ErrorRef error) mutable {
                       const auto record = releaseOnReturn(held);
                       // The byte count is only for the observer.
                       const auto bytes = data ? std::optional<std::uint64_t>(data->size()) : std::nullopt;
                       auto fail = [&](ox::ErrorRef e) {
                           record->localizationError = std::move(e);
                           group->leave(stepDetails(record->localizationError, response, bytes));
                       };
                       // A missing body or a transport error fails, and the texts stay as the
                       // incoming content had them.
                       if (!data || error) return fail(processingError(error));
                       auto bundle = ox::Bundle::main();
                       std::vector<std::string> languages =
                           bundle ? bundle->preferredLocalizations() : std::vector<std::string>{};
                       ox::ErrorRef documentError;
                       auto texts = detail::localizedTexts(
                           std::string_view(reinterpret_cast<const char*>(data->data()), data->size()), languages,
                           &documentError);
                       if (!texts) return fail(std::move(documentError));
                       record->title = std::move(texts->title);
                       record->subtitle = std::move(texts->subtitle);
                       record->body = std::move(texts->body);
                       group->leave(stepDetails(record->localizationError, response, bytes));
                   });
    });
    if (notStarted) {
        record->localizationError = processingError(notStarted);
        group->leave(stepDetails(record->localizationError));
    }
}

}  // namespace

namespace detail {

// Accepts only a text value that URL::parse takes; when asked for, the error names the value.
std::optional<ox::URL> urlFromPayloadValue(const ox::Value& value, ox::ErrorRef* error) {
    const std::string* text = value.string();
    if (!text) {
        if (error) *error = ox::makeURLError(ox::NSURLErrorBadURL, value.description(), "The URL value is not text");
        return std::nullopt;
    }
    auto url = ox::URL::parse(*text);
    if (!url) {
        if (error) *error = ox::makeURLError(ox::NSURLErrorBadURL, *text, "The text is not an absolute URL");
        return std::nullopt;
    }
    return url;
}

// The key wins over the fallback when both exist. The returned pointer points into payload and is
// valid only while payload lives.
const ox::Value* payloadValue(const ox::Dictionary& payload, const char* key, const char* fallback) {
    if (auto it = payload.find(key); it != payload.end()) return &it->second;
    if (fallback)
        if (auto it = payload.find(fallback); it != payload.end()) return &it->second;
    return nullptr;
}

namespace {

// Reads one text of an entry: missing is "", anything but text is refused.
bool entryText(const ox::Dictionary& entry, const char* key, std::string& out, ox::ErrorRef* error) {
    // error is written without a null check; localizedTexts always passes a local.
    auto it = entry.find(key);
    if (it == entry.end()) {
        out.clear();
        return true;
    }
    if (const std::string* s = it->second.string()) {
        out = *s;
        return true;
    }
    *error = ox::ox_errorWithCodeDescription(WRFErrorCodeNotificationProcessingFailed,
                                             "Localization value for \"%s\" is not text", key);
    return false;
}

}  // namespace

std::optional<LocalizedTexts> localizedTexts(std::string_view document, const std::vector<std::string>& languages,
                                             ox::ErrorRef* error) {
    auto fail = [&](ox::ErrorRef e) -> std::optional<LocalizedTexts> {
        if (error) *error = std::move(e);
        return std::nullopt;
    };
    ox::ErrorRef parseError;
    auto parsed = ox::JSONSerialization::JSONObjectWithData(document, &parseError);
    // The checks run in this order: parse, languages present, object root, then entry.
    if (!parsed || parseError) return fail(processingError(parseError));
    if (languages.empty()) return fail(processingError("Preferred language code does not exists"));
    if (!parsed->dictionary()) return fail(processingError("Localization document is not a JSON object"));
    // Only the first preferred language is tried, then "en"; for example, languages {"fr","de"}
    // against a document with "de" and "en" picks "en".
    const ox::Value* entry = parsed->find(languages.front());
    if (!entry) entry = parsed->find("en");
    if (!entry) return fail(processingError("Failed retrieve payload localizations"));
    const ox::Dictionary* fields = entry->dictionary();
    if (!fields) return fail(processingError("Localization entry is not a JSON object"));
    LocalizedTexts texts;
    ox::ErrorRef valueError;
    // Stops at the first non-text field; fields read before it are discarded along with texts.
    if (!entryText(*fields, "title", texts.title, &valueError) ||
        !entryText(*fields, "subtitle", texts.subtitle, &valueError) ||
        !entryText(*fields, "body", texts.body, &valueError))
        return fail(std::move(valueError));
    return texts;
}

}  // namespace detail

// The passkey keeps construction to make(), so every service is owned by a shared_ptr, which the
// shared_from_this in didReceiveNotificationRequest needs.
std::shared_ptr<WRFNotificationService> WRFNotificationService::make() {
    return std::make_shared<WRFNotificationService>(Passkey{});
}

WRFNotificationService::WRFNotificationService(Passkey) {
    // Reporting that cannot store must not stop the notifications: without a
    // configuration the events and crash-reporter lines are dropped, not raised.
    ox::ErrorRef configureError;
    // Configured means this call succeeded or an earlier one already left a configuration.
    const bool configured = ox::Analytics::configure(&configureError) || ox::Analytics::configuration();
    if (configured)
        if (auto vendorID = ox::Device::current().identifierForVendor())
            ox::CrashReporter::sharedInstance()->setUserID(vendorID->string());
    crashReporterTarget_ = std::make_shared<WRFCrashlyticsLoggerTarget>();
    // Unregistered in the destructor.
    ox::OXLogger::sharedLogger().registerTarget(crashReporterTarget_, ox::OXLogLevel::Error);
    if (!configured)
        WRF_LOG_ERROR("Analytics and crash reporting are off: %@", configureError);
    if (auto folders = containerFolders()) {
        // Sweeps what earlier runs left behind; without usable folders nothing is swept.
        clearStaleDownloads(*folders);
        clearOldAttachments(*folders);
    }
    analyticsService_ = std::make_shared<WRFAnalyticsService>();
    // All blocks and notify callbacks run on the global queue, so steps of one or several requests
    // may run at the same time.
    queue_ = ox::DispatchQueue::global();
}

WRFNotificationService::~WRFNotificationService() {
    ox::OXLogger::sharedLogger().unregisterTarget(crashReporterTarget_);
}

// Only JPEG, GIF and PNG map to an extension; any other or missing MIME type gives "", and the
// file then has no extension.
std::string WRFNotificationService::extensionFromFileType(const std::optional<std::string>& fileType) {
    if (!fileType) return "";
    if (*fileType == "image/jpeg") return "jpg";
    if (*fileType == "image/gif") return "gif";
    if (*fileType == "image/png") return "png";
    return "";
}

// These accessors read only the latest request: null before the first one, and still pointing at
// it after it was delivered.
ox::UNNotificationContentHandler WRFNotificationService::contentHandler() const {
    std::lock_guard guard(lock_);
    return latest_ ? latest_->contentHandler : nullptr;
}

std::shared_ptr<ox::UNMutableNotificationContent> WRFNotificationService::bestAttemptContent() const {
    std::lock_guard guard(lock_);
    return latest_ ? latest_->bestAttemptContent : nullptr;
}

ox::DispatchGroupRef WRFNotificationService::group() const {
    std::lock_guard guard(lock_);
    return latest_ ? latest_->group : nullptr;
}

// The check and set under the request lock mean that, among the edit completion, the early paths
// and serviceExtensionTimeWillExpire, only the first caller copies the content and calls the
// handler.
void WRFNotificationService::deliver(const std::shared_ptr<Request>& request) {
    std::shared_ptr<const ox::UNNotificationContent> snapshot;
    {
        std::lock_guard guard(request->lock);
        if (request->delivered) return;
        request->delivered = true;
        // A copy is handed over, so join's edits, which check delivered first anyway, cannot
        // change delivered content.
        snapshot = request->bestAttemptContent->copy();
    }
    {
        std::lock_guard guard(lock_);
        // Removed from pending_ before the handler runs, and the handler is called with neither
        // lock held.
        pending_.remove(request);
    }
    request->contentHandler(snapshot);
}

void WRFNotificationService::didReceiveNotificationRequest(std::shared_ptr<const ox::UNNotificationRequest> request,
                                                           ox::UNNotificationContentHandler contentHandler) {
    // A request and a handler are preconditions.
    OX_PARAMETER_ASSERT(request && contentHandler, "A request and a content handler are required");
    auto state = std::make_shared<Request>();
    state->contentHandler = std::move(contentHandler);
    // This is the content the handler receives if no step changes it.
    state->bestAttemptContent = request->content()->mutableCopy();
    {
        std::lock_guard guard(lock_);
        latest_ = state;
        // Added to pending_ before any work starts, so an expiry notice arriving in the meantime
        // still delivers it.
        pending_.push_back(state);
    }

    const ox::Dictionary& payload = request->content()->userInfo();
    // notification_id, or _lpn when it is absent; with neither, the content goes out unchanged and
    // no event is reported.
    const ox::Value* identifier = detail::payloadValue(payload, "notification_id", "_lpn");
    if (!identifier) {
        WRF_LOG_ERROR("%@", ox::ox_errorWithCodeDescription(WRFErrorCodeNotificationProcessingFailed,
                                                            "Notification identifier is missing"));
        deliver(state);
        return;
    }

    WRFStepObserver observer;
    {
        std::lock_guard guard(lock_);
        // Copied once per request, and the record and its steps keep this copy.
        observer = stepObserver_;
    }
    std::shared_ptr<WorkingRecord> record;
    {
        std::lock_guard guard(inFlight_->lock);
        // Once invalidated, no new record is counted and the request is delivered unchanged below.
        if (!inFlight_->invalidated) {
            ++inFlight_->count;
            record = std::make_shared<WorkingRecord>(inFlight_);
            // Expired weak entries are pruned on each new request so records does not grow with
            // finished work.
            std::erase_if(inFlight_->records, [](const auto& weak) { return weak.expired(); });
            inFlight_->records.push_back(record);
        }
    }
    if (!record) {
        WRF_LOG_ERROR("%@", ox::ox_errorWithCodeDescription(WRFErrorCodeNotificationProcessingFailed,
                                                            "The service is shutting down"));
        deliver(state);
        return;
    }
    record->identifier = *identifier;
    record->stepObserver = std::move(observer);
    record->request = request->identifier();
    record->folders = containerFolders();
    // The session is built after the folders so downloads go into the checked folder when there is
    // one.
    record->session = ox::URLSession::sessionWithConfiguration(requestSessionConfiguration(record->folders));

    auto self = shared_from_this();
    std::weak_ptr<WRFNotificationService> weakSelf = self;
    // A reference into state, which the notify closure keeps alive.
    const ox::DispatchGroupRef& group = state->group;

    const std::string name = identifier->description();
    WRF_LOG_AT(Info, "Notification %s: received", name);
    using Kind = WRFRequestStep::Kind;
    // Each TaskStep enters the group when its capture is built here, before notify is set at the
    // end, so the group cannot empty early.
    queue_->async([self, step = std::make_shared<TaskStep>("received-event", name, group, Kind::receivedReport, *record),
                   held = record, identifier = *identifier]() mutable {
        const auto record = releaseOnReturn(held);  // counted in flight until the report is under way
        // step is kept by the report's completion and left there.
        self->analyticsService_->reportNotificationReceivedWithIdentifier(identifier, [step](bool success,
                                                                                             ox::ErrorRef error) {
            if (!success) WRF_LOG_ERROR("Failed to send received event with error: %@", error);
            ox::Dictionary details = stepDetails(error);
            details.emplace("sent", success);
            step->leave(std::move(details));
        });
    });

    // Shared user info, set on the content only when an attachment is added.
    record->userInfo = request->content()->sharedUserInfo();
    // asset_url, or LP_URL when it is absent; with no asset there is no download step.
    if (const ox::Value* asset = detail::payloadValue(payload, "asset_url", "LP_URL")) {
        queue_->async([asset = *asset, held = record,
                       step = std::make_shared<TaskStep>("attachment", name, group, Kind::download, *record)]() mutable {
            attachmentTask(asset, releaseOnReturn(held), step);
        });
    }

    // The incoming texts are what join writes back when no localization replaces them.
    record->title = request->content()->title();
    record->subtitle = request->content()->subtitle();
    record->body = request->content()->body();
    // Localization has no fallback key.
    if (const ox::Value* localization = detail::payloadValue(payload, "localization_url")) {
        queue_->async([localization = *localization, held = record,
                       step = std::make_shared<TaskStep>("localization", name, group, Kind::localization,
                                                         *record)]() mutable {
            localizationTask(localization, releaseOnReturn(held), step);
        });
    }

    // join runs on the queue after every step entered above has left; the closure holds the record
    // so the in-flight count stays up until join hands it to the edit report.
    group->notify(queue_, [self, state, held = record]() mutable { self->join(state, releaseOnReturn(held)); });
}

// Rewrites the content only when neither step failed: always the texts, plus the attachment, its
// user info and category when one was downloaded. It then reports the edit and delivers from that
// report's completion.
void WRFNotificationService::join(const std::shared_ptr<Request>& request,
                                  const std::shared_ptr<WorkingRecord>& record) {
    bool success = false;
    bool attached = false;
    if (!record->localizationError && !record->assetError) {
        std::shared_ptr<const ox::UNNotificationCategory> category;
        if (record->attachment) {
            // The map always holds "Localizable", so at() finds it.
            std::string title = (*WRFLocalization::localizationTables().at("Localizable"))[WRFActionTitleKey];
            auto action = ox::UNNotificationAction::actionWithIdentifier(WRFActionIdentifier, title,
                                                                         ox::UNNotificationActionOptionForeground);
            category = ox::UNNotificationCategory::categoryWithIdentifier(
                WRFCategoryIdentifier, {action}, {}, ox::UNNotificationCategoryOptionCustomDismissAction);
        }
        {
            // The expiry notice may deliver at any moment: edit only what was not delivered.
            std::lock_guard guard(request->lock);
            // If expiry already delivered, the content is left alone and attached stays false, so
            // the file is removed below.
            if (!request->delivered) {
                attached = record->attachment != nullptr;
                auto& content = *request->bestAttemptContent;
                content.setTitle(record->title);
                content.setSubtitle(record->subtitle);
                content.setBody(record->body);
                if (record->attachment) {
                    content.setUserInfo(record->userInfo);
                    content.setCategoryIdentifier(WRFCategoryIdentifier);
                    content.setAttachments({record->attachment});
                }
            }
        }
        // The category is registered outside the request lock, as a set holding only this
        // category.
        if (category) ox::UNUserNotificationCenter::currentNotificationCenter()->setNotificationCategories({category});
        // success means the rewrite was attempted, even if delivery had already happened.
        success = true;
    }
    // A downloaded file that no delivered content names would stay in tmp for good.
    if (record->attachment && !attached && record->folders)
        ::unlinkat(record->folders->tmpDescriptor->get(),
                   fs::path(record->attachment->URL().filePath()).filename().c_str(), 0);
    WRF_LOG_AT(Info, "Notification %s: joined (%s%s)", record->identifier.description(),
               success ? "content rewritten" : "content left as sent", attached ? ", attachment added" : "");
    if (record->localizationError) WRF_LOG_ERROR("Failed to set localizations: %@", record->localizationError);
    if (record->assetError) WRF_LOG_ERROR("Failed to set asset: %@", record->assetError);

    std::weak_ptr<WRFNotificationService> weakSelf = weak_from_this();
    // The edit report's start is announced here and its end from the completion.
    if (record->stepObserver)
        record->stepObserver(WRFRequestStep{record->request, WRFRequestStep::Kind::editedReport, false, {}});
    // The completion holds request strongly so it can still be delivered, but the service only
    // weakly.
    analyticsService_->reportNotificationEditedWithIdentifier(
        record->identifier, success,
        [weakSelf, request, success, held = record](bool sent, ox::ErrorRef error) mutable {
            const auto record = releaseOnReturn(held);  // the request's work ends when this returns
            if (!sent) WRF_LOG_ERROR("Failed to send edited event with error: %@", error);
            if (record->stepObserver) {
                ox::Dictionary details = stepDetails(error);
                details.emplace("sent", sent);
                details.emplace("success", success);
                record->stepObserver(WRFRequestStep{record->request, WRFRequestStep::Kind::editedReport, true,
                                                    std::move(details)});
            }
            // If the service is gone by then, nothing delivers here.
            if (auto self = weakSelf.lock()) self->deliver(request);
        });
}

// Applies to requests received afterwards; running requests keep their copy.
void WRFNotificationService::setStepObserver(WRFStepObserver observer) {
    std::lock_guard guard(lock_);
    stepObserver_ = std::move(observer);
}

// Marks the service invalidated, cancels every live record's session and the analytics service,
// then waits until every counted record is destroyed or the deadline passes; returns whether the
// count reached zero.
bool WRFNotificationService::invalidateAndWait(std::chrono::steady_clock::time_point deadline) {
    std::vector<std::shared_ptr<WorkingRecord>> live;
    {
        std::lock_guard guard(inFlight_->lock);
        inFlight_->invalidated = true;
        // Records already released lock to null and are skipped.
        for (const auto& weak : inFlight_->records)
            if (auto record = weak.lock()) live.push_back(std::move(record));
        inFlight_->records.clear();
    }
    for (const auto& record : live) {
        {
            // From here on startUnlessCancelled refuses new tasks; a task already resumed is
            // stopped by invalidateAndCancel below.
            std::lock_guard guard(record->startLock);
            record->cancelled = true;
        }
        record->session->invalidateAndCancel();
    }
    // These strong references go before the wait, otherwise they would keep the count above zero
    // themselves.
    live.clear();
    analyticsService_->invalidateAndCancel();
    std::unique_lock guard(inFlight_->lock);
    // The predicate guards against spurious wakeups, and the mark's notify_all under the same lock
    // ends the wait.
    return inFlight_->idle.wait_until(guard, deadline, [&] { return inFlight_->count == 0; });
}

// Delivers every pending request as it stands now; work still running then finds delivered set and
// leaves the content alone.
void WRFNotificationService::serviceExtensionTimeWillExpire() {
    std::list<std::shared_ptr<Request>> pending;
    {
        std::lock_guard guard(lock_);
        // Copied under the lock, because deliver takes lock_ itself to remove from pending_.
        pending = pending_;
    }
    for (const auto& request : pending) deliver(request);
}

}  // namespace wrf
