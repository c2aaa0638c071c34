/*
 * Tests ApplicationContainer and Device against a temporary directory. A container at a set path
 * creates its Library, Application Support, Caches, Documents and tmp directories, and it fails
 * with a POSIX-domain error when its path is a regular file or lies under one. Its path comes from
 * an explicit setting, then OX_CONTAINER, then an absolute XDG_DATA_HOME, then HOME. The vendor
 * identifier tests check that the UUID is stored once per container as text with a trailing
 * newline, read back when it parses, and replaced when it does not. They also check that it is
 * refused when the file is a directory, FIFO, device link or oversized file. TearDown clears the
 * explicit path after each fixture test, and ScopedEnv restores changed variables when it goes out
 * of scope.
 */
#include "platform/bundle/ApplicationContainer.h"
#include "platform/bundle/Device.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/TempDir.h"

namespace ox {
namespace {

namespace fs = std::filesystem;

// Used to compare the identifier file's exact bytes, trailing newline included.
std::string readText(const fs::path& p) {
    std::ostringstream out;
    out << std::ifstream(p).rdbuf();
    return out.str();
}

// Restores the environment variables a test changes.
class ScopedEnv {
public:
    // Only the first set of a name records its prior value, so the destructor restores what was
    // there before the test even after several sets. A variable that was absent is saved as
    // nullopt and unset again. A null value unsets the variable.
    void set(const char* name, const char* value) {
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) ::setenv(name, value, 1); else ::unsetenv(name);
    }
    // Restores each touched variable to its recorded value, or unsets it if it was absent before.
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1); else ::unsetenv(name.c_str());
        }
    }

private:
    // Maps each variable name to its value before the first set, or nullopt when it was not set.
    std::map<std::string, std::optional<std::string>> saved_;
};

class ContainerTest : public ::testing::Test {
protected:
    // Without this, the explicit path would still win in the next test, and containerPath() would
    // ignore the environment there.
    void TearDown() override { ApplicationContainer::setContainerPath(std::nullopt); }
    testing::TempDir dir_;
};

TEST_F(ContainerTest, CurrentContainerIsMadeWithItsDirectories) {
    ApplicationContainer::setContainerPath(dir_.path() / "home");
    ErrorRef error;
    // current() resolves the path set above and creates the container's directories as part of
    // returning it.
    std::optional<ApplicationContainer> c = ApplicationContainer::current(&error);
    ASSERT_TRUE(c) << error->description();
    EXPECT_EQ(c->home(), dir_.path() / "home");
    for (const fs::path& p : {c->library(), c->applicationSupport(), c->caches(), c->documents(), c->tmp()}) {
        EXPECT_TRUE(fs::is_directory(p)) << p;
    }
    EXPECT_EQ(c->applicationSupport(), dir_.path() / "home/Library/Application Support");
    EXPECT_EQ(c->caches(), dir_.path() / "home/Library/Caches");

    fs::remove_all(c->tmp());  // cleared while running: made again on the next use
    // Called again only for its side effect of recreating tmp; c still holds the same paths, so
    // the check below looks at the recreated directory.
    ASSERT_TRUE(ApplicationContainer::current());
    EXPECT_TRUE(fs::is_directory(c->tmp()));
}

TEST_F(ContainerTest, ContainerThatCannotBeMadeIsAbsent) {
    // A regular file stands in the way both when home is the file itself and when home lies
    // beneath it, so directory creation fails either way.
    std::ofstream(dir_.path() / "file") << "x";
    for (const fs::path& home : {dir_.path() / "file", dir_.path() / "file/home"}) {
        ApplicationContainer::setContainerPath(home);
        ErrorRef error;
        EXPECT_EQ(ApplicationContainer::current(&error), std::nullopt) << home;
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), NSPOSIXErrorDomain);
    }
}

TEST_F(ContainerTest, PathComesFromSettingThenEnvironmentThenXDG) {
    ScopedEnv env;
    // HOME is fixed so the last fallback is predictable, and both overriding variables are unset
    // so the test starts from that fallback.
    env.set("HOME", "/home/someone");
    env.set("OX_CONTAINER", nullptr);
    env.set("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(ApplicationContainer::containerPath(), "/home/someone/.local/share/wrenfall");
    // A relative XDG_DATA_HOME is ignored and the HOME-based path stays.
    env.set("XDG_DATA_HOME", "relative/ignored");
    EXPECT_EQ(ApplicationContainer::containerPath(), "/home/someone/.local/share/wrenfall");
    env.set("XDG_DATA_HOME", "/data");
    EXPECT_EQ(ApplicationContainer::containerPath(), "/data/wrenfall");
    // OX_CONTAINER outranks XDG_DATA_HOME; the explicit setting below outranks both.
    env.set("OX_CONTAINER", "/srv/app");
    EXPECT_EQ(ApplicationContainer::containerPath(), "/srv/app");
    ApplicationContainer::setContainerPath("/explicit");
    EXPECT_EQ(ApplicationContainer::containerPath(), "/explicit");
}

TEST_F(ContainerTest, VendorIdentifierIsMadeOnceAndKept) {
    ApplicationContainer::setContainerPath(dir_.path() / "a");
    // The first call creates and stores the identifier; the second call must read back the same
    // value.
    std::optional<UUID> first = Device::current().identifierForVendor();
    ASSERT_TRUE(first);
    EXPECT_EQ(Device::current().identifierForVendor(), first);
    fs::path file = dir_.path() / "a/Library/Application Support/identifierForVendor";
    EXPECT_EQ(readText(file), first->string() + "\n");

    // Another container, another identifier; the first container still has its own.
    ApplicationContainer::setContainerPath(dir_.path() / "b");
    std::optional<UUID> second = Device::current().identifierForVendor();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    // This overload reads the named container rather than the current one, so it sees container
    // a's stored identifier.
    EXPECT_EQ(Device::identifierForVendor(ApplicationContainer(dir_.path() / "a")), first);
    // Nothing but the identifier is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(ContainerTest, VendorIdentifierAdoptsAnExistingFileAndReplacesAGarbledOne) {
    ApplicationContainer kept(dir_.path() / "kept");
    ASSERT_TRUE(kept.createDirectories());
    // The stored text is lowercase, and it must parse to the same UUID as its uppercase form.
    std::ofstream(kept.applicationSupport() / "identifierForVendor") << "e621e1f8-c36c-495a-93fc-0c247a3e6e5f\n";
    EXPECT_EQ(Device::identifierForVendor(kept), UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));

    ApplicationContainer garbled(dir_.path() / "garbled");
    ASSERT_TRUE(garbled.createDirectories());
    // Unparsable text, with no newline, must be replaced by a fresh identifier written in the
    // usual format.
    std::ofstream(garbled.applicationSupport() / "identifierForVendor") << "not an identifier";
    std::optional<UUID> fresh = Device::identifierForVendor(garbled);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(readText(garbled.applicationSupport() / "identifierForVendor"), fresh->string() + "\n");
}

TEST_F(ContainerTest, VendorIdentifierIsAbsentWhenItCannotBeKept) {
    std::ofstream(dir_.path() / "file") << "x";
    ErrorRef error;
    // The container cannot be created under a regular file, so there is nowhere to keep an
    // identifier.
    EXPECT_EQ(Device::identifierForVendor(ApplicationContainer(dir_.path() / "file/home"), &error), std::nullopt);
    EXPECT_TRUE(error);

    // A directory where the identifier file belongs cannot be read or replaced.
    ApplicationContainer blocked(dir_.path() / "blocked");
    // create_directories also makes Library and Application Support, so only the directory at the
    // identifier's own path is in the way.
    fs::create_directories(blocked.applicationSupport() / "identifierForVendor");
    // Cleared so the checks below see only this call's error.
    error.reset();
    EXPECT_EQ(Device::identifierForVendor(blocked, &error), std::nullopt);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), EISDIR);
}

// A FIFO there once blocked for ever, a link to /dev/zero read until memory ran out.
TEST_F(ContainerTest, VendorIdentifierFileMustBeASmallRegularFile) {
    // Each case holds a label, which also names the container directory, a way to make the
    // obstacle, the expected errno, and a substring expected in the failure reason.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        int code;
        const char* reason;
    } cases[] = {
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, EINVAL, "is a FIFO"},
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, EINVAL,
         "is a character device"},
        {"too large", [](const fs::path& p) { std::ofstream(p) << std::string(4096, 'x'); }, EFBIG, "limit of 512 bytes"},
    };
    for (const Case& c : cases) {
        ApplicationContainer container(dir_.path() / c.name);
        ASSERT_TRUE(container.createDirectories());
        fs::path file = container.applicationSupport() / "identifierForVendor";
        c.make(file);
        // symlink_status does not follow links, so the /dev/zero link is recorded as a symlink;
        // comparing after the call shows the object was left in place.
        const fs::file_type before = fs::symlink_status(file).type();
        ErrorRef error;
        EXPECT_EQ(Device::identifierForVendor(container, &error), std::nullopt) << c.name;
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->code(), c.code) << c.name;
        EXPECT_THAT(error->infoValue(NSLocalizedFailureReasonErrorKey)->description(), ::testing::HasSubstr(c.reason));
        EXPECT_EQ(fs::symlink_status(file).type(), before) << "not replaced: " << c.name;
    }
}

// The described device keeps its fields as given, even a Pad idiom on x86_64. current() is checked
// only for its system name and a non-empty machine.
TEST(DeviceTest, DescribedDeviceKeepsItsFields) {
    Device pad({.name = "bench", .systemName = "Linux", .systemVersion = "6.1", .model = "iPad",
                .machine = "x86_64", .userInterfaceIdiom = UserInterfaceIdiom::Pad});
    EXPECT_EQ(pad.model(), "iPad");
    EXPECT_EQ(pad.machine(), "x86_64");
    EXPECT_EQ(pad.userInterfaceIdiom(), UserInterfaceIdiom::Pad);
    EXPECT_EQ(Device::current().systemName(), "Linux");
    EXPECT_FALSE(Device::current().machine().empty());
}

}  // namespace
}  // namespace ox
