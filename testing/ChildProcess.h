#pragma once
// This test program started again as a child process, told its role by
// environment variables (a load-time initialiser in the test file reads them
// and takes over before the test framework starts). Its standard output comes
// back through a pipe, so the test can wait for what the child says instead of
// sleeping.
//
//   auto child = ox::testing::ChildProcess::spawnSelf({"OX_ROLE=writer", "OX_DIR=" + dir});
//   EXPECT_EQ(child.readLine(), "ready");
//   ::kill(child.pid(), SIGKILL);
//   int status = child.wait();
//
// Threading: one owner.

#include <sys/types.h>

#include <string>
#include <vector>

namespace ox::testing {

class ChildProcess {
public:
    // The current environment plus `environment` ("NAME=value" entries).
    static ChildProcess spawnSelf(const std::vector<std::string>& environment);
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ~ChildProcess();  // waits for the child if nobody did

    pid_t pid() const { return pid_; }
    // One line of the child's standard output without its line break; what
    // there is when the output ends first.
    std::string readLine();
    // The waitpid status.
    int wait();

private:
    ChildProcess(pid_t pid, int out) : pid_(pid), out_(out) {}
    pid_t pid_ = -1;
    int out_ = -1;
};

}  // namespace ox::testing
