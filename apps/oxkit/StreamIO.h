#pragma once
// Reading and writing for oxkit's commands: inputs in chunks with one-line
// errors (never an abort), outputs to standard output or to a file that is
// replaced only once the whole result is written, and a progress line on a
// terminal.

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace oxkit {

// A file or, for "-", standard input.
class Input {
public:
    // Null (after a one-line message on err) when it cannot be read.
    static std::optional<Input> open(const std::string& name, std::ostream& err);
    Input(Input&& other) noexcept;
    Input& operator=(Input&&) = delete;
    ~Input();

    // Bytes read into the front of buf, 0 at the end, nullopt (after a message) on error.
    std::optional<std::size_t> read(std::span<std::uint8_t> buf, std::ostream& err);
    // Everything left, nullopt (after a message) on error.
    std::optional<std::vector<std::uint8_t>> readAll(std::ostream& err);

    const std::string& displayName() const { return display_; }
    std::optional<std::uint64_t> size() const { return size_; }  // regular files only

private:
    Input(int fd, std::string display, std::optional<std::uint64_t> size)
        : fd_(fd), display_(std::move(display)), size_(size) {}
    int fd_;
    std::string display_;
    std::optional<std::uint64_t> size_;
};

// Standard output, or with a path a temporary file beside it that replaces it
// on commit(); dropped without commit, the target keeps its old content.
class Output {
public:
    // Null (after a message naming the path and the system's reason) when the
    // file cannot be created, or when binary output would go to a terminal and
    // force is off. A new file gets the old one's permissions, or the usual ones
    // for a new file; `mode`, when given, instead (0600 for secrets).
    static std::optional<Output> open(const std::optional<std::string>& path, bool binary, bool force,
                                      std::ostream& err, std::optional<unsigned> mode = std::nullopt);
    Output(Output&& other) noexcept;
    Output& operator=(Output&&) = delete;
    ~Output();

    bool write(std::span<const std::uint8_t> bytes, std::ostream& err);
    bool write(std::string_view text, std::ostream& err);
    bool commit(std::ostream& err);

private:
    Output(int fd, std::string target, std::string temporary)
        : fd_(fd), target_(std::move(target)), temporary_(std::move(temporary)) {}
    bool fail(std::ostream& err, const std::string& what);
    int fd_;
    std::string target_;     // empty: standard output
    std::string temporary_;  // empty: written in place
};

// "12.0 MiB  85.3 MiB/s  42%" on standard error, redrawn a few times a second
// once the work has taken a second, when standard error is a terminal.
class Progress {
public:
    Progress(bool enabled, std::optional<std::uint64_t> total);
    ~Progress();
    void advance(std::size_t bytes);

private:
    void draw();
    bool enabled_;
    std::optional<std::uint64_t> total_;
    std::uint64_t done_ = 0;
    std::chrono::steady_clock::time_point start_, lastDraw_;
    bool drawn_ = false;
};

}  // namespace oxkit
