#include "updater/base64.h"

#include <sodium.h>

namespace velkor::updater {

std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
    // Padded Base64 comes in whole quartets; checking it here also keeps libsodium from
    // accepting a text that merely ends early.
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3);
    std::size_t length = 0;
    // No characters to ignore and no end pointer: libsodium then refuses anything that is not
    // exactly one padded Base64 text, including non-zero bits after the last byte.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

}  // namespace velkor::updater
