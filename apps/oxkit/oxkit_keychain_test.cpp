/*
 * Drives the built oxkit program's keychain command as a child process through the shell, with
 * OX_KEYCHAIN_DB pointing it at a store file inside a per-test temporary directory. Each run
 * writes the given input to a file, redirects standard input, output and error through files in
 * that directory, and returns the exit status with both outputs. Some checks also open the same
 * store directly through the library to write items the command line cannot name, so the program
 * and the library must agree on the store. The statuses checked are 0 for success, 1 for an output
 * file problem, 2 for usage, 3 for a missing item and 7 for a damaged store.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/keychain/SecItem.h"
#include "testing/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Wraps the text in single quotes so the shell takes it literally; each embedded quote becomes
// '\'' (close, escaped quote, reopen), so it's turns into 'it'\''s'.
std::string shellQuoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Reads the whole file as raw bytes, keeping any NUL bytes; a file that cannot be opened gives an
// empty string.
std::string fileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Exit status of one run, with everything it wrote to standard output and standard error.
struct Outcome {
    int status;
    std::string out, err;
};

// oxkit keychain against a store in a temporary directory.
class OxkitKeychain : public ::testing::Test {
protected:
    // Builds one shell command line per call, quoting every piece so paths and arguments with
    // spaces or quotes reach the program intact.
    Outcome keychain(const std::vector<std::string>& args, const std::string& input = "") {
        // The input file is rewritten on every call, even with empty input, so a run never reads
        // the previous run's input.
        std::ofstream(dir.path() / "in", std::ios::binary) << input;
        std::string command = "OX_KEYCHAIN_DB=" + shellQuoted(db().string()) + " " + shellQuoted(OXKIT_PATH) + " keychain";
        for (const auto& a : args) command += " " + shellQuoted(a);
        command += " < " + shellQuoted((dir.path() / "in").string()) + " > " + shellQuoted((dir.path() / "out").string()) +
                   " 2> " + shellQuoted((dir.path() / "err").string());
        const int raw = std::system(command.c_str());
        // A run ended by a signal rather than by exit reports -1, so it cannot pass for any
        // expected status.
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, fileText(dir.path() / "out"), fileText(dir.path() / "err")};
    }
    // Only the damaged-store test creates this parent directory itself, before planting a file
    // there; the other tests leave that to the program.
    fs::path db() const { return dir.path() / "kc" / "items.db"; }

    ox::testing::TempDir dir;
};

TEST_F(OxkitKeychain, SetGetListDelete) {
    const std::vector<std::string> where{"--service", "svc", "--group", "T.app"};
    // Appends the shared --service and --group options after a subcommand and its arguments, so
    // every call made through it names the same item.
    auto with = [&](std::vector<std::string> head) {
        head.insert(head.end(), where.begin(), where.end());
        return head;
    };
    // The value is six bytes with a NUL in the middle, and "-" makes set read it from standard
    // input, so this checks the bytes pass through without being cut at the NUL.
    EXPECT_EQ(keychain(with({"set", "token", "-"}), std::string("s3cr\0t", 6)).status, 0);
    Outcome got = keychain(with({"get", "token"}));
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, std::string("s3cr\0t", 6));
    // -o sends the same bytes to a file instead of standard output.
    EXPECT_EQ(keychain(with({"get", "token", "-o", (dir.path() / "copy").string()})).status, 0);
    EXPECT_EQ(fileText(dir.path() / "copy"), std::string("s3cr\0t", 6));

    // A key with bytes no shell passes, written by the library and named in hex.
    ox::SecureItemStore store(db(), std::nullopt);
    // Written without an accessibility attribute, this item lists below as whenUnlocked, while the
    // one stored by set lists as afterFirstUnlock.
    ASSERT_EQ(store.upsert({{std::string(ox::kSecClass), ox::Value(ox::kSecClassGenericPassword)},
                            {std::string(ox::kSecAttrAccessGroup), ox::Value("T.other")},
                            {std::string(ox::kSecAttrService), ox::Value("svc")},
                            {std::string(ox::kSecAttrAccount), ox::Value(std::string("a\nb\0c", 5))},
                            {std::string(ox::kSecValueData), ox::Value(ox::Bytes{1})}}),
              ox::errSecSuccess);
    Outcome listed = keychain({"list"});
    EXPECT_EQ(listed.status, 0);
    // One tab-separated line per item: group, service, account, accessibility; the newline and NUL
    // in the account are printed as \x escapes, so each item stays on one line.
    EXPECT_EQ(listed.out, "T.app\tsvc\ttoken\tafterFirstUnlock\nT.other\tsvc\ta\\x0ab\\x00c\twhenUnlocked\n");
    EXPECT_EQ(keychain({"list", "--group", "T.app"}).out, "T.app\tsvc\ttoken\tafterFirstUnlock\n");
    // A filter that matches nothing prints nothing.
    EXPECT_EQ(keychain({"list", "--service", "none"}).out, "");
    // --json: one array; a key that is not UTF-8 text comes as its bytes.
    ASSERT_EQ(store.upsert({{std::string(ox::kSecClass), ox::Value(ox::kSecClassGenericPassword)},
                            {std::string(ox::kSecAttrAccessGroup), ox::Value("T.raw")},
                            {std::string(ox::kSecAttrService), ox::Value("svc")},
                            {std::string(ox::kSecAttrAccount), ox::Value(std::string("\xff"))},
                            {std::string(ox::kSecValueData), ox::Value(ox::Bytes{1})}}),
              ox::errSecSuccess);
    // With --json the whole result is one array on one line, and each object's keys come out in
    // alphabetical order.
    EXPECT_EQ(keychain({"list", "--json", "--group", "T.app"}).out,
              R"([{"accessible":"afterFirstUnlock","account":"token","group":"T.app","service":"svc"}])" "\n");
    // An account holding a byte that is not valid UTF-8 becomes an object with a $data member
    // instead of a string.
    EXPECT_EQ(keychain({"list", "--json", "--group", "T.raw"}).out,
              R"([{"accessible":"whenUnlocked","account":{"$data":"/w=="},"group":"T.raw","service":"svc"}])" "\n");
    EXPECT_EQ(keychain({"list", "--json", "--service", "none"}).out, "[]\n");
    // --key-hex names a key by the hex of its bytes, which lets the command line name keys holding
    // a NUL, a newline or invalid UTF-8.
    EXPECT_EQ(keychain({"delete", "--key-hex", "ff", "--service", "svc", "--group", "T.raw"}).status, 0);
    EXPECT_EQ(keychain({"delete", "--key-hex", "610a620063", "--service", "svc", "--group", "T.other"}).status, 0);

    EXPECT_EQ(keychain(with({"delete", "token"})).status, 0);
    Outcome missing = keychain(with({"get", "token"}));
    // A missing item exits with 3 and explains itself on standard error.
    EXPECT_EQ(missing.status, 3);
    EXPECT_NE(missing.err.find("could not be found"), std::string::npos) << missing.err;
    // Deleting an item that is already gone fails the same way rather than succeeding silently.
    EXPECT_EQ(keychain(with({"delete", "token"})).status, 3);
}

// get -o writes the secret for its owner only, whatever the umask, and whole:
// a file already there is replaced, not rewritten in place. A path that cannot
// be written is named with the system's reason, never blamed on the store.
TEST_F(OxkitKeychain, GetWritesTheSecretPrivatelyAndAtomically) {
    ASSERT_EQ(keychain({"set", "token", "--service", "svc", "--group", "T.app", "-"}, "secret").status, 0);
    const fs::path copy = dir.path() / "copy";
    // The longer old content would leave a tail behind if the file were only overwritten from the
    // start, and its group and others read bits must not survive.
    std::ofstream(copy) << "an older and longer content";
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    const fs::path held = dir.path() / "held";
    fs::create_hard_link(copy, held);  // in-place writing would show through this name
    // Both an existing file and a new path must end holding the secret alone, with mode 0600.
    for (const fs::path& target : {copy, dir.path() / "fresh"}) {
        SCOPED_TRACE(target);
        Outcome got = keychain({"get", "token", "--service", "svc", "--group", "T.app", "-o", target.string()});
        ASSERT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(fileText(target), "secret");
        // Masked to the permission bits so that file type bits stay out of the comparison.
        EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
    // The hard link still shows the old content, so the command put a new file at the name instead
    // of writing into the old one.
    EXPECT_EQ(fileText(held), "an older and longer content");
    // The value attached to -o, as getopt takes it.
    ASSERT_EQ(keychain({"get", "token", "--service=svc", "--group", "T.app", "-o" + (dir.path() / "attached").string()})
                  .status,
              0);
    // Both -o followed directly by the path and --service=svc are accepted.
    EXPECT_EQ(fileText(dir.path() / "attached"), "secret");
    const fs::path bad = dir.path() / "no-such-folder" / "secret";
    Outcome failed = keychain({"get", "token", "--service", "svc", "--group", "T.app", "-o", bad.string()});
    // An output path that cannot be written exits with 1, not a store status, and the message
    // carries the path followed by the system's error text.
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find(bad.string() + ": No such file or directory"), std::string::npos) << failed.err;
    // A plain file error must not be reported in terms of a store status.
    EXPECT_EQ(failed.err.find("status"), std::string::npos) << failed.err;
}

TEST_F(OxkitKeychain, UsageMistakesAndADamagedStore) {
    // Each case exits with 2: no subcommand, get without service and group, set with no value
    // source, an unknown subcommand, an unknown option, and an odd-length hex key.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"get", "k"}, {"set", "k", "--service", "s", "--group", "g"}, {"frobnicate"}, {"list", "--bogus"},
             {"get", "--key-hex", "6", "--service", "s", "--group", "g"}}) {
        // The first argument, if there is one, is shown when a case fails.
        EXPECT_EQ(keychain(args).status, 2) << (args.empty() ? "" : args[0]);
    }
    fs::create_directories(db().parent_path());
    // A file of 3000 '#' bytes at the store's path cannot be read as a store.
    std::ofstream(db(), std::ios::binary) << std::string(3000, '#');
    Outcome damaged = keychain({"list"});
    // A damaged store exits with 7 and says so on standard error.
    EXPECT_EQ(damaged.status, 7);
    EXPECT_NE(damaged.err.find("damaged"), std::string::npos) << damaged.err;
    EXPECT_EQ(keychain({"set", "k", "--service", "s", "--group", "g", "-"}, "x").status, 7);
    // The failing set must leave the damaged file exactly as it was, neither recreated nor
    // truncated.
    EXPECT_EQ(fileText(db()), std::string(3000, '#'));
}

}  // namespace
