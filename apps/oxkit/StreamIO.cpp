/*
 * Wraps file descriptors for the commands. Input opens a path or standard input, refuses
 * directories, records the size of regular files and retries reads that a signal interrupted.
 * Output writes to standard output, in place to a device or pipe, or to a temporary file beside
 * the target that commit() renames over it. An Output dropped without a successful commit removes
 * its temporary, so the target keeps its old content. Calls go open, then read or write, then
 * commit, and each failure prints one "oxkit: cannot read/write NAME: reason" line and returns
 * false or nullopt. Progress counts bytes and redraws a line on standard error.
 */
#include "apps/oxkit/StreamIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/core/StaleTemporaryFiles.h"

namespace oxkit {

namespace {

std::string describe(const std::string& name) { return name == "-" ? "standard input" : name; }

}  // namespace

std::optional<Input> Input::open(const std::string& name, std::ostream& err) {
    const std::string display = describe(name);
    // Descriptor 0 is standard input; the error path and the destructor close only descriptors
    // above 0, so it stays open.
    int fd = 0;
    if (name != "-") {
        fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            err << "oxkit: cannot read " << display << ": " << std::strerror(errno) << '\n';
            return std::nullopt;
        }
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        // When fstat itself fails, st stays zeroed, S_ISDIR is false and errno gives the reason; a
        // directory gets EISDIR.
        const int code = S_ISDIR(st.st_mode) ? EISDIR : errno;
        err << "oxkit: cannot read " << display << ": " << std::strerror(code) << '\n';
        if (fd != 0) ::close(fd);
        return std::nullopt;
    }
    std::optional<std::uint64_t> size;
    // Pipes, terminals and devices leave size_ empty, so Progress shows no percentage for them.
    if (S_ISREG(st.st_mode)) size = static_cast<std::uint64_t>(st.st_size);
    return Input(fd, display, size);
}

Input::Input(Input&& other) noexcept : fd_(other.fd_), display_(std::move(other.display_)), size_(other.size_) {
    // With -1 the moved-from destructor closes nothing.
    other.fd_ = -1;
}

Input::~Input() {
    if (fd_ > 0) ::close(fd_);
}

std::optional<std::size_t> Input::read(std::span<std::uint8_t> buf, std::ostream& err) {
    for (;;) {
        const ssize_t n = ::read(fd_, buf.data(), buf.size());
        // A short count is normal, and 0 means end of input.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        err << "oxkit: cannot read " << display_ << ": " << std::strerror(errno) << '\n';
        return std::nullopt;
    }
}

std::optional<std::vector<std::uint8_t>> Input::readAll(std::ostream& err) {
    std::vector<std::uint8_t> all;
    // The reserve is only a hint: the loop still reads until the end, so a file that changes size
    // meanwhile is read as it then is.
    if (size_) all.reserve(static_cast<std::size_t>(*size_));
    std::vector<std::uint8_t> chunk(1 << 16);
    for (;;) {
        const auto n = read(chunk, err);
        if (!n) return std::nullopt;
        if (*n == 0) return all;
        all.insert(all.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*n));
    }
}

std::optional<Output> Output::open(const std::optional<std::string>& path, bool binary, bool force,
                                   std::ostream& err, std::optional<unsigned> forcedMode) {
    if (!path || *path == "-") {
        // Text may go to a terminal; only binary output without force is refused.
        if (binary && !force && ::isatty(STDOUT_FILENO)) {
            err << "oxkit: refusing to write binary output to a terminal; use -o FILE, a pipe, or --force\n";
            return std::nullopt;
        }
        // With an empty target and temporary, commit returns at once and the destructor leaves
        // descriptor 1 open.
        return Output(STDOUT_FILENO, "", "");
    }
    namespace fs = std::filesystem;
    fs::path target(*path);
    struct stat st {};
    // stat follows links, so a link to a device also takes this path; a path that does not exist
    // fails stat and goes on to the temporary file.
    if (::stat(path->c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // A device, a pipe or a terminal is written in place: renaming onto it
        // would replace the special file itself.
        const int fd = ::open(path->c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            err << "oxkit: cannot write " << *path << ": " << std::strerror(errno) << '\n';
            return std::nullopt;
        }
        if (binary && !force && ::isatty(fd)) {
            ::close(fd);
            err << "oxkit: refusing to write binary output to a terminal; use --force\n";
            return std::nullopt;
        }
        return Output(fd, *path, "");
    }
    // Through a link, the file it points to is replaced and the link stays.
    std::error_code ec;
    // canonical fails for a path that does not exist yet, and the path is then used as given.
    if (fs::path real = fs::canonical(target, ec); !ec) target = real;
    fs::path folder = target.parent_path();
    // A bare name such as "out.bin" has an empty parent, so its temporary goes in the working
    // directory.
    if (folder.empty()) folder = ".";
    // Named for this process, so that what a killed run left (as large as its
    // output) is told from a live run's file and removed by the next run.
    ox::removeStaleTemporaryFiles(target);
    // The temporary stays in the target's folder because rename cannot move across file systems.
    // For "out.bin" and process 4321 the template is "./.out.bin.tmp-4321-XXXXXX", whose X's
    // mkstemp replaces in place.
    std::string temporary =
        (folder / ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        err << "oxkit: cannot write " << *path << ": " << std::strerror(errno) << '\n';
        return std::nullopt;
    }
    // The new file gets the old one's permissions, or the usual ones for a new file.
    mode_t mode;
    if (forcedMode) {
        mode = static_cast<mode_t>(*forcedMode);
    } else if (::stat(target.c_str(), &st) == 0) {
        // All permission bits are kept, setuid, setgid and sticky included.
        mode = st.st_mode & 07777;
    } else {
        // The umask can only be read by setting it, so it is set to 0 and restored at once; with
        // umask 022 the mode is 0666 & ~022 = 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0) {
        const int code = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        err << "oxkit: cannot write " << *path << ": " << std::strerror(code) << '\n';
        return std::nullopt;
    }
    return Output(fd, target.string(), temporary);
}

Output::Output(Output&& other) noexcept
    : fd_(other.fd_), target_(std::move(other.target_)), temporary_(std::move(other.temporary_)) {
    other.fd_ = -1;
    // Clearing the moved-from temporary keeps its destructor from unlinking the file this object
    // now owns.
    other.temporary_.clear();
}

Output::~Output() {
    // Descriptors 0 to 2 are never closed here, so standard output stays open.
    if (fd_ > STDERR_FILENO) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

// Always returns false, so callers can return it directly.
bool Output::fail(std::ostream& err, const std::string& what) {
    err << "oxkit: cannot write " << (target_.empty() ? "standard output" : target_) << ": " << what << '\n';
    return false;
}

bool Output::write(std::span<const std::uint8_t> bytes, std::ostream& err) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(err, std::strerror(errno));
        }
        // write may take fewer bytes than offered; the rest is written on the next pass.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

bool Output::write(std::string_view text, std::ostream& err) {
    return write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), err);
}

bool Output::commit(std::ostream& err) {
    if (fd_ == STDOUT_FILENO) return true;
    const int fd = fd_;
    // fd_ becomes -1 before close so the destructor does not close it again, whatever close
    // reports.
    fd_ = -1;
    // If close or rename fails, temporary_ stays set and the destructor removes the temporary,
    // leaving the target as it was.
    if (::close(fd) != 0) return fail(err, std::strerror(errno));
    if (temporary_.empty()) return true;
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) return fail(err, std::strerror(errno));
    temporary_.clear();
    return true;
}

// The line is also disabled when standard error is no terminal, so logs and pipes get no
// carriage-return lines.
Progress::Progress(bool enabled, std::optional<std::uint64_t> total)
    : enabled_(enabled && ::isatty(STDERR_FILENO)), total_(total), start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}

Progress::~Progress() {
    // Only a run that drew at least once gets a final, complete line and the line break.
    if (drawn_) {
        draw();
        std::fputc('\n', stderr);
    }
}

void Progress::advance(std::size_t bytes) {
    // Bytes are counted even when the line is disabled, but nothing else happens.
    done_ += bytes;
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // There is no line during the first second, and after that at most one every 250 ms.
    if (now - start_ < std::chrono::seconds(1) || now - lastDraw_ < std::chrono::milliseconds(250)) return;
    lastDraw_ = now;
    draw();
}

void Progress::draw() {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double mib = static_cast<double>(done_) / (1024.0 * 1024.0);
    // An empty regular file has a total of 0 and takes the branch without a percentage, so there
    // is no division by zero. 3 MiB done of 12 MiB prints 25%.
    if (total_ && *total_ > 0) {
        // The leading \r returns to the start of the line, so each draw overwrites the last.
        std::fprintf(stderr, "\r%10.1f MiB  %8.1f MiB/s  %3d%% ", mib, seconds > 0 ? mib / seconds : 0.0,
                     static_cast<int>(100.0 * static_cast<double>(done_) / static_cast<double>(*total_)));
    } else {
        std::fprintf(stderr, "\r%10.1f MiB  %8.1f MiB/s ", mib, seconds > 0 ? mib / seconds : 0.0);
    }
    std::fflush(stderr);
    drawn_ = true;
}

}  // namespace oxkit
