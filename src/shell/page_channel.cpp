#include "shell/page_channel.h"

#include <utility>

#include "shell/bridge_script.h"

namespace velkor::shell {

namespace {

using nlohmann::json;

// Compares every byte whatever the first difference: how long a refusal takes says nothing
// about how much of a guessed token was right.
bool equal_in_constant_time(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned>(static_cast<unsigned char>(a[i]) ^
                                            static_cast<unsigned char>(b[i]));
    }
    return difference == 0;
}

constexpr std::string_view token_opening = R"({"token":")";
constexpr std::string_view token_closing = R"(",)";

// The message without its token member: "{" + the rest, or nothing when the token is not the
// run's.
std::optional<std::string> without_token(std::string_view text, std::string_view token) {
    const std::size_t prefix_size = token_opening.size() + token.size() + token_closing.size();
    if (text.size() < prefix_size || !text.starts_with(token_opening) ||
        !equal_in_constant_time(text.substr(token_opening.size(), token.size()), token) ||
        text.substr(token_opening.size() + token.size(), token_closing.size()) != token_closing) {
        return std::nullopt;
    }
    std::string rest = "{";
    rest.append(text.substr(prefix_size));
    return rest;
}

}  // namespace

std::optional<PageMessage> parse_page_message(std::string_view text, std::string_view token) {
    if (text.size() > max_page_message_bytes || token.empty()) {
        return std::nullopt;
    }
    const auto rest = without_token(text, token);
    if (!rest) {
        return std::nullopt;
    }
    json message = json::parse(*rest, nullptr, false);
    if (!message.is_object()) {
        return std::nullopt;
    }
    const auto id = message.find("id");
    const auto command = message.find("command");
    if (id == message.end() || !id->is_number_unsigned() || command == message.end() ||
        !command->is_string()) {
        return std::nullopt;
    }
    PageMessage parsed{id->get<std::uint64_t>(), command->get<std::string>(), json::object()};
    if (const auto args = message.find("args"); args != message.end() && !args->is_null()) {
        parsed.args = std::move(*args);
    }
    return parsed;
}

std::string encode_page_answer(std::uint64_t id, const Outcome& outcome) {
    std::string text = R"({"id":)" + std::to_string(id);
    if (outcome.ok()) {
        // The answer is compact JSON already; wrapping it by hand spares parsing it again.
        text.append(R"(,"ok":true,"value":)")
            .append(outcome.json().empty() ? "null" : outcome.json())
            .push_back('}');
        return text;
    }
    text.append(R"(,"ok":false,"error":)")
        .append(json(outcome.message()).dump(-1, ' ', false, json::error_handler_t::replace))
        .push_back('}');
    return text;
}

PageChannel::PageChannel(Bridge& bridge, EventLoop& loop, std::string window_label,
                         std::string webview_label, std::string token)
    : bridge_(bridge),
      loop_(loop),
      window_label_(std::move(window_label)),
      webview_label_(std::move(webview_label)),
      token_(std::move(token)) {}

PageChannel::~PageChannel() {
    // Pending answers hold the page state weakly: from here on they are only released.
    state_.reset();
}

void PageChannel::load_started() { state_->loading_new_document = true; }

void PageChannel::load_committed() {
    ++state_->generation;
    state_->loading_new_document = false;
}

void PageChannel::load_finished() {
    state_->loading_new_document = false;  // a load that failed leaves the old page
}

bool PageChannel::receive(std::string_view text, permissions::Origin origin, Deliver deliver) {
    if (state_->loading_new_document) {
        return false;  // sent by the document that is being replaced
    }
    auto message = parse_page_message(text, token_);
    if (!message) {
        return false;
    }
    std::weak_ptr<PageState> page = state_;
    const std::uint64_t generation = state_->generation;
    const std::uint64_t id = message->id;
    Reply reply(deliver_on_main_thread(
        loop_, [page, generation, id, deliver = std::move(deliver)](const Outcome& outcome) {
            const auto state = page.lock();
            if (!state || state->generation != generation) {
                return;  // that page is gone: the answer is dropped
            }
            deliver(encode_page_answer(id, outcome));
        }));
    const CallOrigin from{window_label_, webview_label_, origin};
    bridge_.dispatch(from, message->command, std::move(message->args), std::move(reply));
    return true;
}

}  // namespace velkor::shell
