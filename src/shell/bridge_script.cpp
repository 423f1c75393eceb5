#include "shell/bridge_script.h"

#include <array>
#include <cstdint>
#include <random>

#include "shell/bridge_script_text.h"

namespace velkor::shell {

namespace {

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

// The page world refuses a call before it is sent when even its UTF-16 text is too long for
// the host: a UTF-8 byte count is at most three per UTF-16 unit, and the token's prefix is
// small beside what is left.
std::size_t max_message_characters() { return (max_page_message_bytes - 64) / 3; }

}  // namespace

BridgeScripts bridge_scripts(std::string_view token, std::string_view transport) {
    BridgeScripts scripts{std::string(page_world_script_text), std::string(host_world_script_text)};
    replace_all(scripts.page_world, "__VELKOR_MAX_MESSAGE_CHARACTERS__",
                std::to_string(max_message_characters()));
    replace_all(scripts.host_world, "__VELKOR_TOKEN__", token);
    replace_all(scripts.host_world, "__VELKOR_TRANSPORT__", transport);
    return scripts;
}

std::string new_bridge_token() {
    static constexpr std::string_view digits = "0123456789abcdef";
    std::random_device source;
    std::string token;
    for (int word = 0; word < 4; ++word) {
        auto bits = static_cast<std::uint32_t>(source());
        for (int nibble = 0; nibble < 8; ++nibble) {
            token.push_back(digits[bits & 0xFU]);
            bits >>= 4U;
        }
    }
    return token;
}

}  // namespace velkor::shell
