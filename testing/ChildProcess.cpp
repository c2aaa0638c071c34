/*
 * Starts the running test binary again, through "/proc/self/exe", as a child process that gets the
 * current environment plus the given entries, with its standard output redirected into a pipe. The
 * object keeps the child's pid and the pipe's read end. readLine reads from that pipe, and wait
 * (or the destructor) reaps the child and closes the pipe.
 */
#include "testing/ChildProcess.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

extern char** environ;

namespace ox::testing {

ChildProcess ChildProcess::spawnSelf(const std::vector<std::string>& environment) {
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child; only the dup2 copy on standard output
    // survives the exec, since dup2 does not carry the flag over.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    return ChildProcess(pid, fds[0]);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), out_(std::exchange(other.out_, -1)) {}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) wait();
    if (out_ >= 0) ::close(out_);
}

std::string ChildProcess::readLine() {
    std::string line;
    char ch;
    while (::read(out_, &ch, 1) == 1 && ch != '\n') line += ch;
    return line;
}

int ChildProcess::wait() {
    int status = 0;
    if (pid_ > 0) {
        EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
        // Resetting pid_ and out_ makes a later wait, or the destructor, skip waitpid and close
        // and return 0.
        pid_ = -1;
    }
    if (out_ >= 0) {
        ::close(out_);
        out_ = -1;
    }
    return status;
}

}  // namespace ox::testing
