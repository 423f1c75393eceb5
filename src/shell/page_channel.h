#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/outcome.h"
#include "core/permissions.h"
#include "shell/bridge.h"
#include "shell/event_loop.h"

namespace velkor::shell {

// The bridge protocol between the bridge's script world in the page (bridge/host_world.js)
// and the host, the same on every back end.
//
// A message from the page is the JSON text
//     {"token":"<the run's token>","id":<call id>,"command":"<name>","args":<any>}
// with the token first: the host refuses a message that does not begin with the token, or is
// longer than max_page_message_bytes, before it reads the rest. An answer is the JSON text
//     {"id":<call id>,"ok":true,"value":<json>}  or  {"id":<call id>,"ok":false,"error":"<text>"}
// matched to its call by id, so a transport whose messages have no reply of their own works
// the same as one with replies.

// One call as the bridge script sends it.
struct PageMessage {
    std::uint64_t id = 0;
    std::string command;
    nlohmann::json args;  // an object, or whatever non-object value the page passed
};

// Reads one message. Nothing when it is too long, does not begin with `token`, or is not such
// an object; the token is compared before anything else is parsed.
std::optional<PageMessage> parse_page_message(std::string_view text, std::string_view token);

// The answer text for call `id`.
std::string encode_page_answer(std::uint64_t id, const Outcome& outcome);

// One page view's end of the bridge, which the back end feeds with the messages its transport
// receives and the loading events of its view.
//
// Calls belong to the document that made them. Each committed document is a new generation; an
// answer is only delivered while the generation of its call is still in view. Messages that
// arrive while a new document is loading come from the document that is going away and are
// dropped. All of it runs on the main thread.
class PageChannel {
  public:
    // Delivers one answer text to the page (main thread).
    using Deliver = std::function<void(std::string answer_text)>;

    PageChannel(Bridge& bridge, EventLoop& loop, std::string window_label,
                std::string webview_label, std::string token);
    ~PageChannel();
    PageChannel(const PageChannel&) = delete;
    PageChannel& operator=(const PageChannel&) = delete;

    [[nodiscard]] const std::string& token() const { return token_; }

    void load_started();
    void load_committed();
    void load_finished();

    // Handles one message from the page in view, whose address classifies as `origin`.
    // Returns false when it is refused (not the bridge script's, too long, no call); then
    // `deliver` is never called. Otherwise the call is dispatched, and `deliver` gets its
    // answer once, unless the page has changed or the channel is gone by then; it is released
    // on the main thread either way.
    bool receive(std::string_view text, permissions::Origin origin, Deliver deliver);

  private:
    struct PageState {
        std::uint64_t generation = 0;
        bool loading_new_document = false;
    };

    Bridge& bridge_;
    EventLoop& loop_;
    std::string window_label_;
    std::string webview_label_;
    std::string token_;
    // Shared with pending answers, which hold it weakly: an answer arriving after the channel
    // is gone is simply released.
    std::shared_ptr<PageState> state_ = std::make_shared<PageState>();
};

}  // namespace velkor::shell
