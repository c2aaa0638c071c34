/*
 * Exercises OXSecureFile end to end. Content is protected the way producers do it (ZLIB
 * compression, then OXCyclicXor with the key), written to temporary files or a directory-backed
 * bundle, and read back through each form. The error tests check the exact record each failure
 * path yields: errno for file reads, OXErrorCodeCompressionFailed for bytes that do not unmask to
 * a DEFLATE stream, and OXErrorCodeFileNotFound for bundle lookups. The build-key test branches on
 * hasBuildKey, so it checks either the reads or the fatal stop.
 */
#include "kit/data/OXSecureFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "kit/data/OXDataCompression.h"
#include "testing/TempDir.h"

namespace ox {
namespace {

Bytes contentBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Inverse of dataWithSecureData: compress first, then mask, so reading unmasks before it
// decompresses.
Bytes protect(const Bytes& content, const Bytes& key) {
    return OXCyclicXor(*ox_compressWithCompressionType(content, OXCompressionTypeZLIB), key);
}

void writeBytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// Resources live in a directory; names map to files in it.
class DirectoryBundle {
public:
    explicit DirectoryBundle(std::filesystem::path root) : root_(std::move(root)) {}
    std::optional<std::string> pathForResource(std::string_view name, std::string_view type) const {
        // The bundle contract passes an empty type, so the name is used as the file name
        // unchanged: "res.dat" maps to root/res.dat. A non-empty type would be appended after a
        // dot.
        const std::filesystem::path p = root_ / (std::string(name) + (type.empty() ? "" : "." + std::string(type)));
        // A missing file yields nullopt, which dataWithBundle turns into OXErrorCodeFileNotFound.
        if (!std::filesystem::exists(p)) return std::nullopt;
        return p.string();
    }
    std::string description() const { return "DirectoryBundle <" + root_.string() + ">"; }

private:
    std::filesystem::path root_;
};

TEST(CyclicXor, RepeatsTheKeyAndIsItsOwnInverse) {
    const Bytes data{0x10, 0x20, 0x30, 0x40, 0x50};
    // The two-byte key alternates: 10^01=11, 20^F0=D0, 30^01=31, 40^F0=B0, 50^01=51.
    EXPECT_EQ(OXCyclicXor(data, Bytes{0x01, 0xF0}), (Bytes{0x11, 0xD0, 0x31, 0xB0, 0x51}));
    // A key longer than the data uses only its first bytes.
    EXPECT_EQ(OXCyclicXor(Bytes{0xFF, 0x00}, Bytes{0x0F, 0xF0, 0x12, 0x34}), (Bytes{0xF0, 0xF0}));
    // Empty data with a non-empty key gives an empty result.
    EXPECT_EQ(OXCyclicXor(Bytes{}, Bytes{1}), Bytes{});
    const Bytes key = contentBytes("k3y");
    // Masking twice with the same key restores the input.
    EXPECT_EQ(OXCyclicXor(OXCyclicXor(contentBytes("round and round"), key), key), contentBytes("round and round"));
}

TEST(CyclicXorDeathTest, EmptyKeyStopsTheProgram) {
    EXPECT_DEATH(OXCyclicXor(Bytes{1, 2}, Bytes{}), "Key must not be empty");
}

class SecureFile : public ::testing::Test {
protected:
    // The key has bytes above 0x7F, so masking is checked over the full byte range and not ASCII
    // only.
    const Bytes key = contentBytes("unit-test key \xC3\xA9");
    const Bytes content = contentBytes("{\"endpoint\": \"https://example.invalid/usage\", \"retries\": 3}");
    testing::TempDir dir;
};

TEST_F(SecureFile, ReadsProtectedBytesAndFiles) {
    ErrorRef error;
    EXPECT_EQ(OXSecureFile::dataWithSecureData(protect(content, key), key, &error), content);
    writeBytes(dir.path() / "config.bin", protect(content, key));
    EXPECT_EQ(OXSecureFile::dataWithFilePath((dir.path() / "config.bin").string(), key, &error), content);
    // Empty content is protected as the bare end of a DEFLATE stream.
    EXPECT_EQ(OXSecureFile::dataWithSecureData(protect(Bytes{}, key), key, &error), Bytes{});
}

TEST_F(SecureFile, WrongKeyOrUnmaskedDataIsADecompressionError) {
    const Bytes packed = *ox_compressWithCompressionType(content, OXCompressionTypeZLIB);
    // Three inputs that must all fail to inflate: compressed but unmasked, masked with a different
    // key, and plain uncompressed content.
    const Bytes cases[] = {packed, OXCyclicXor(packed, contentBytes("another key")), content};
    for (const Bytes& secureData : cases) {
        ErrorRef error;
        EXPECT_FALSE(OXSecureFile::dataWithSecureData(secureData, key, &error));
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code(), OXErrorCodeCompressionFailed);
    }
}

TEST_F(SecureFile, UnreadableFileGivesTheSystemError) {
    ErrorRef error;
    const std::string missing = (dir.path() / "missing.bin").string();
    EXPECT_FALSE(OXSecureFile::dataWithFilePath(missing, key, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), NSPOSIXErrorDomain);
    EXPECT_EQ(error->code(), ENOENT);
    EXPECT_EQ(ox_path(error), missing);
    // The expected EISDIR is a file system code, so the directory is rejected while it is being
    // read, before any decompression.
    EXPECT_FALSE(OXSecureFile::dataWithFilePath(dir.path().string(), key, &error));  // a directory
    EXPECT_EQ(error->code(), EISDIR);
}

TEST_F(SecureFile, MissingBundleResourceNamesResourceAndBundle) {
    const DirectoryBundle bundle(dir.path());
    ErrorRef error;
    EXPECT_FALSE(OXSecureFile::dataWithBundle(bundle, "absent.dat", &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), OXErrorDomain);
    EXPECT_EQ(error->code(), OXErrorCodeFileNotFound);
    EXPECT_EQ(ox_errorDescription(error),
              "File at path absent.dat was not found in bundle " + bundle.description());
    try {
        OXSecureFile::data(bundle, "absent.dat");
        ADD_FAILURE() << "no exception";
    } catch (const ErrorException& e) {
        EXPECT_EQ(e.error()->code(), OXErrorCodeFileNotFound);
    }
}

// The build's own key: read through it when the build has one, stop when not.
TEST_F(SecureFile, BuildKeyForms) {
    writeBytes(dir.path() / "res.dat", Bytes{1, 2, 3});
    const DirectoryBundle bundle(dir.path());
    // Without a build key, each build-key form must stop with buildKey's message before looking at
    // its input, the file and bundle forms included.
    if (!OXSecureFile::hasBuildKey()) {
        const char* message = "this build has no key";
        EXPECT_DEATH(OXSecureFile::dataWithSecureData(Bytes{1, 2, 3}), message);
        EXPECT_DEATH(OXSecureFile::data(Bytes{1, 2, 3}), message);
        EXPECT_DEATH(OXSecureFile::data((dir.path() / "res.dat").string()), message);
        EXPECT_DEATH(OXSecureFile::data(bundle, "res.dat"), message);
        return;
    }
    // Both calls return spans over the same key bytes, so begin and end belong to one range.
    const Bytes buildKey(OXSecureFile::buildKey().begin(), OXSecureFile::buildKey().end());
    writeBytes(dir.path() / "res.dat", protect(content, buildKey));
    EXPECT_EQ(OXSecureFile::data(protect(content, buildKey)), content);
    EXPECT_EQ(OXSecureFile::dataWithSecureData(protect(content, buildKey)), content);
    EXPECT_EQ(OXSecureFile::data((dir.path() / "res.dat").string()), content);
    EXPECT_EQ(OXSecureFile::data(bundle, "res.dat"), content);
    EXPECT_EQ(OXSecureFile::dataWithBundle(bundle, "res.dat"), content);
    ErrorRef error;
    // A build-key read of a missing file reports ENOENT, like the explicit-key form.
    EXPECT_FALSE(OXSecureFile::dataWithFilePath((dir.path() / "nope").string(), &error));
    EXPECT_EQ(error->code(), ENOENT);
    try {
        // Plain content read through the build key must fail to inflate and surface as an
        // ErrorException.
        OXSecureFile::data(content);  // not protected at all
        ADD_FAILURE() << "no exception";
    } catch (const ErrorException& e) {
        EXPECT_EQ(e.error()->code(), OXErrorCodeCompressionFailed);
    }
}

}  // namespace
}  // namespace ox
