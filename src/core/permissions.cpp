#include "core/permissions.h"

#include <algorithm>
#include <string>
#include <vector>

namespace velkor::permissions {
namespace {

// --- Glob matching ------------------------------------------------------------------------

// Labels are matched character by character, not byte by byte, so "?" stands for one letter
// even outside ASCII. A byte that is not valid UTF-8 becomes a code point of its own that no
// valid character can equal (a lone low surrogate), so it only matches itself or a wildcard.
std::u32string code_points(std::string_view text) {
    std::u32string points;
    std::size_t i = 0;
    const auto byte_at = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    while (i < text.size()) {
        const unsigned char lead = byte_at(i);
        std::size_t length = 0;
        char32_t point = 0;
        if (lead < 0x80) {
            length = 1;
            point = lead;
        } else if (lead >= 0xc2 && lead < 0xe0) {
            length = 2;
            point = lead & 0x1fU;
        } else if (lead >= 0xe0 && lead < 0xf0) {
            length = 3;
            point = lead & 0x0fU;
        } else if (lead >= 0xf0 && lead < 0xf5) {
            length = 4;
            point = lead & 0x07U;
        }
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const unsigned char next = byte_at(i + k);
            valid = (next & 0xc0U) == 0x80;
            point = (point << 6U) | (next & 0x3fU);
        }
        const bool shortest = length < 3 || (length == 3 && point >= 0x800) ||
                              (length == 4 && point >= 0x10000 && point <= 0x10ffff);
        const bool surrogate = point >= 0xd800 && point <= 0xdfff;
        if (valid && shortest && !surrogate) {
            points += point;
            i += length;
        } else {
            points += static_cast<char32_t>(0xdc00U + lead);
            ++i;
        }
    }
    return points;
}

struct CharRange {
    char32_t first;
    char32_t last;
};

struct GlobToken {
    enum class Kind { literal, any_one, any_run, set };

    explicit GlobToken(Kind token_kind, char32_t character = 0)
        : kind(token_kind), literal(character) {}

    Kind kind;
    char32_t literal;
    bool negated = false;
    std::vector<CharRange> ranges;

    [[nodiscard]] bool matches(char32_t c) const {
        switch (kind) {
            case Kind::literal:
                return c == literal;
            case Kind::any_one:
                return true;
            case Kind::set: {
                const bool in = std::any_of(ranges.begin(), ranges.end(), [&](const CharRange& r) {
                    return c >= r.first && c <= r.last;
                });
                return in != negated;
            }
            case Kind::any_run:
                break;
        }
        return false;
    }
};

// Reads "[...]" starting at the "[" at `open` into a token, and sets `after` past its "]". A "]"
// right after "[" or "[!" belongs to the set; "a-z" is a range, "-" first or last is itself; "!"
// or "^" first negates. False when the set is never closed: the "[" is then an ordinary
// character.
bool read_set(const std::u32string& pattern, std::size_t open, std::vector<GlobToken>& tokens,
              std::size_t& after) {
    GlobToken token{GlobToken::Kind::set};
    std::size_t i = open + 1;
    if (i < pattern.size() && (pattern[i] == U'!' || pattern[i] == U'^')) {
        token.negated = true;
        ++i;
    }
    const std::size_t first_member = i;
    while (i < pattern.size() && (pattern[i] != U']' || i == first_member)) {
        const char32_t first = pattern[i];
        if (i + 2 < pattern.size() && pattern[i + 1] == U'-' && pattern[i + 2] != U']') {
            token.ranges.push_back({first, pattern[i + 2]});
            i += 3;
        } else {
            token.ranges.push_back({first, first});
            ++i;
        }
    }
    if (i >= pattern.size()) {
        return false;
    }
    after = i + 1;
    tokens.push_back(std::move(token));
    return true;
}

std::vector<GlobToken> glob_tokens(const std::u32string& pattern) {
    std::vector<GlobToken> tokens;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char32_t c = pattern[i];
        if (c == U'*') {
            // A run of stars means the same as one.
            if (tokens.empty() || tokens.back().kind != GlobToken::Kind::any_run) {
                tokens.emplace_back(GlobToken::Kind::any_run);
            }
            ++i;
        } else if (c == U'?') {
            tokens.emplace_back(GlobToken::Kind::any_one);
            ++i;
        } else if (std::size_t after = 0; c == U'[' && read_set(pattern, i, tokens, after)) {
            i = after;
        } else {
            tokens.emplace_back(GlobToken::Kind::literal, c);
            ++i;
        }
    }
    return tokens;
}

// --- Command names ------------------------------------------------------------------------

constexpr std::string_view component_prefix = "plugin:";

struct ComponentCall {
    std::string_view component;
    std::string_view command;  // empty when the name has no "|"
};

// Pieces after the second "|" are ignored.
ComponentCall split_component_name(std::string_view name) {
    const std::string_view rest = name.substr(component_prefix.size());
    const auto bar = rest.find('|');
    if (bar == std::string_view::npos) {
        return {rest, {}};
    }
    const std::string_view after = rest.substr(bar + 1);
    return {rest.substr(0, bar), after.substr(0, after.find('|'))};
}

bool is_channel_fetch(const ComponentCall& call) {
    static const ComponentCall channel = split_component_name(channel_fetch_command);
    return call.component == channel.component && call.command == channel.command;
}

Rejected not_allowed(std::string_view name) {
    return Rejected{"Command " + std::string{name} + " not allowed by ACL"};
}

bool any_pattern_matches(std::span<const std::string_view> patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](std::string_view pattern) { return glob_match(pattern, label); });
}

bool grant_matches(const CommandGrant& grant, std::string_view full_name, const CallSite& site) {
    return grant.command == full_name && grant.origin == site.origin &&
           (any_pattern_matches(grant.window_patterns, site.window_label) ||
            any_pattern_matches(grant.webview_patterns, site.webview_label));
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
    const auto tokens = glob_tokens(code_points(pattern));
    const auto chars = code_points(text);
    constexpr auto none = static_cast<std::size_t>(-1);
    std::size_t t = 0;
    std::size_t c = 0;
    std::size_t last_run = none;  // the latest "*" seen, to retry with it taking one more
    std::size_t run_end = 0;
    while (c < chars.size()) {
        if (t < tokens.size() && tokens[t].kind == GlobToken::Kind::any_run) {
            last_run = t++;
            run_end = c;
        } else if (t < tokens.size() && tokens[t].matches(chars[c])) {
            ++t;
            ++c;
        } else if (last_run != none) {
            t = last_run + 1;
            c = ++run_end;
        } else {
            return false;
        }
    }
    while (t < tokens.size() && tokens[t].kind == GlobToken::Kind::any_run) {
        ++t;
    }
    return t == tokens.size();
}

bool CommandTable::allows(std::string_view full_name, const CallSite& site) const {
    const auto matches = [&](const CommandGrant& grant) {
        return grant_matches(grant, full_name, site);
    };
    if (std::any_of(denied_.begin(), denied_.end(), matches)) {
        return false;
    }
    return std::any_of(allowed_.begin(), allowed_.end(), matches);
}

Decision decide(const CommandTable& table, std::string_view name, const CallSite& site) {
    if (!name.starts_with(component_prefix)) {
        // The application declares no permissions of its own, so its commands need no entry
        // when its own page calls them; a remote page must be granted them like any other.
        if (site.origin == Origin::local || table.allows(name, site)) {
            return ToAppHandler{std::string{name}};
        }
        return not_allowed(name);
    }
    const ComponentCall call = split_component_name(name);
    if (is_channel_fetch(call)) {
        return ToChannelData{};
    }
    if (!table.allows(name, site)) {
        return not_allowed(name);
    }
    return ToComponent{std::string{call.component}, std::string{call.command}};
}

std::string not_found_message(std::string_view name) {
    return "Command " + std::string{name} + " not found";
}

}  // namespace velkor::permissions
