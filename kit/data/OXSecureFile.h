#pragma once
// Protected resource files: content shipped compressed as raw DEFLATE and then
// masked with a repeating key, so that it is not readable as a plain file.
// OXSecureFile turns such bytes back into the content, from memory, from a
// file or from a bundle resource. The key is the build's OX_SECURE_FILE_KEY
// setting (UTF-8); a build without one stops with a configuration message when
// protected data is read. The forms taking an explicit key serve tools and
// callers with keys of their own.
//
//   ox::Bytes content = ox::OXSecureFile::data("/path/to/resource.bin");     // throws ox::ErrorException
//   ox::ErrorRef error;
//   auto same = ox::OXSecureFile::dataWithFilePath("/path/to/resource.bin", &error);
//   // producing one: OXCyclicXor(*ox_compressWithCompressionType(content, OXCompressionTypeZLIB), key)
//
// Threading: no state; any thread.

#include <concepts>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kit/errors/OXError.h"
#include "platform/core/Value.h"

namespace ox {

// Byte i of the result is data[i] XOR key[i mod key.size()]; its own inverse.
// An empty key is a programming error that stops the program.
Bytes OXCyclicXor(std::span<const std::uint8_t> data, std::span<const std::uint8_t> key);

// What OXSecureFile needs of a bundle: the path of a named resource (the name
// includes any extension; the type is left empty), and a description text.
template <class B>
concept OXResourceBundle = requires(const B& bundle, std::string_view name) {
    { bundle.pathForResource(name, std::string_view{}) };
    { *bundle.pathForResource(name, std::string_view{}) } -> std::convertible_to<std::string>;
    { static_cast<bool>(bundle.pathForResource(name, std::string_view{})) };
    { bundle.description() } -> std::convertible_to<std::string>;
};

class OXSecureFile {
public:
    OXSecureFile() = delete;

    // Throwing forms: the error record travels in ox::ErrorException.
    static Bytes data(std::span<const std::uint8_t> secureData);
    static Bytes data(std::string_view filePath);
    template <OXResourceBundle B>
    static Bytes data(const B& bundle, std::string_view filePath);

    // Out-parameter forms. A read failure is the file system's error record
    // (NSPOSIXErrorDomain, errno, the path); a stream that does not unmask to
    // raw DEFLATE fails with OXErrorCodeCompressionFailed; a missing bundle
    // resource with OXErrorCodeFileNotFound.
    static std::optional<Bytes> dataWithSecureData(std::span<const std::uint8_t> secureData,
                                                   ErrorRef* error = nullptr);
    static std::optional<Bytes> dataWithFilePath(std::string_view filePath, ErrorRef* error = nullptr);
    template <OXResourceBundle B>
    static std::optional<Bytes> dataWithBundle(const B& bundle, std::string_view filePath, ErrorRef* error = nullptr);

    // The same with a key given by the caller instead of the build's.
    static std::optional<Bytes> dataWithSecureData(std::span<const std::uint8_t> secureData,
                                                   std::span<const std::uint8_t> key, ErrorRef* error);
    static std::optional<Bytes> dataWithFilePath(std::string_view filePath, std::span<const std::uint8_t> key,
                                                 ErrorRef* error);

    // Whether this build was configured with a key.
    static bool hasBuildKey();
    // The build's key bytes; stops the program when the build has none or it
    // is no valid UTF-8.
    static std::span<const std::uint8_t> buildKey();
};

template <OXResourceBundle B>
std::optional<Bytes> OXSecureFile::dataWithBundle(const B& bundle, std::string_view filePath, ErrorRef* error) {
    const auto path = bundle.pathForResource(filePath, std::string_view{});
    if (!path) {
        if (error) {
            const std::string name(filePath);
            const std::string bundleText = bundle.description();
            *error = ox_errorWithCodeDescription(OXErrorCodeFileNotFound, "File at path %@ was not found in bundle %@",
                                                 name, bundleText);
        }
        return std::nullopt;
    }
    return dataWithFilePath(std::string(*path), error);
}

template <OXResourceBundle B>
Bytes OXSecureFile::data(const B& bundle, std::string_view filePath) {
    ErrorRef error;
    std::optional<Bytes> content = dataWithBundle(bundle, filePath, &error);
    if (!content) throw ErrorException(error);
    return std::move(*content);
}

}  // namespace ox
