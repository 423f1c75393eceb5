#include "core/json_codec.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

namespace velkor::json {
namespace {

using nlohmann::json;

// Builds the decoded value from the parser's events. nlohmann's own builder has no depth limit
// and its parser only reports depth after the fact, so the limit is enforced here, where the
// parse can be stopped at the first container that goes too deep.
// NOLINTNEXTLINE(bugprone-exception-escape): only the parse, which catches bad_alloc, may throw
class BoundedDomBuilder {
  public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    bool null() { return place(nullptr); }
    bool boolean(bool value) { return place(value); }
    bool number_integer(number_integer_t value) { return place(value); }
    bool number_unsigned(number_unsigned_t value) { return place(value); }
    bool number_float(number_float_t value, const string_t& /*text*/) { return place(value); }
    bool string(string_t& value) { return place(std::move(value)); }
    // JSON texts carry no binary values; only the binary formats produce this event.
    static bool binary(binary_t& /*value*/) { return false; }

    bool start_object(std::size_t /*size*/) { return open(json::value_t::object); }
    bool key(string_t& name) {
        pending_key_ = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t /*size*/) { return open(json::value_t::array); }
    bool end_array() { return close(); }

    static bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                            const json::exception& /*error*/) {
        return false;
    }

    json take_root() { return std::move(root_); }

  private:
    bool place(json value) {
        if (++value_count_ > max_value_count) {
            return false;
        }
        add(std::move(value));
        return true;
    }

    // Places a value in the innermost open container, or as the root, and returns where it
    // now lives. Assigning by name makes the last of several same-named members win.
    json& add(json value) {
        if (open_containers_.empty()) {
            root_ = std::move(value);
            return root_;
        }
        json& container = *open_containers_.back();
        if (container.is_array()) {
            container.push_back(std::move(value));
            return container.back();
        }
        json& slot = container[pending_key_];
        slot = std::move(value);
        return slot;
    }

    bool open(json::value_t type) {
        if (open_containers_.size() >= max_nesting_depth || ++value_count_ > max_value_count) {
            return false;
        }
        // A container's address stays valid while it is open: only the innermost open
        // container ever grows.
        open_containers_.push_back(&add(json(type)));
        return true;
    }

    bool close() {
        open_containers_.pop_back();
        return true;
    }

    json root_;
    std::size_t value_count_ = 0;
    std::vector<json*> open_containers_;
    string_t pending_key_;
};

bool starts_with_byte_order_mark(std::string_view text) { return text.starts_with("\xEF\xBB\xBF"); }

// A raw NUL is never valid JSON (not whitespace, and not allowed unescaped in a string), but
// nlohmann's lexer takes it for the end of the input and would ignore whatever follows.
bool contains_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

void append_escaped_string(std::string& out, std::string_view text) {
    static constexpr std::array<char, 16> hex_digits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                        '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    out.push_back('"');
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out.push_back(hex_digits[byte >> 4U]);
                    out.push_back(hex_digits[byte & 0x0FU]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

template <typename Number>
void append_number(std::string& out, Number value) {
    // Large enough for any 64-bit integer and for the shortest form of any double.
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), result.ptr);
}

void append_value(std::string& out, const json& value) {
    switch (value.type()) {
        case json::value_t::object: {
            // nlohmann keeps members in a std::map<std::string, ...>, whose order is that of
            // char_traits<char>::compare: unsigned bytes, a prefix before its extensions.
            out.push_back('{');
            bool first = true;
            for (const auto& [name, member] : value.get_ref<const json::object_t&>()) {
                if (!first) {
                    out.push_back(',');
                }
                first = false;
                append_escaped_string(out, name);
                out.push_back(':');
                append_value(out, member);
            }
            out.push_back('}');
            break;
        }
        case json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& element : value) {
                if (!first) {
                    out.push_back(',');
                }
                first = false;
                append_value(out, element);
            }
            out.push_back(']');
            break;
        }
        case json::value_t::string:
            append_escaped_string(out, value.get_ref<const json::string_t&>());
            break;
        case json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            break;
        case json::value_t::number_integer:
            append_number(out, value.get<json::number_integer_t>());
            break;
        case json::value_t::number_unsigned:
            append_number(out, value.get<json::number_unsigned_t>());
            break;
        case json::value_t::number_float: {
            // JSON has no spelling for infinities or NaN; decode never produces them.
            const auto number = value.get<json::number_float_t>();
            if (std::isfinite(number)) {
                append_number(out, number);
            } else {
                out += "null";
            }
            break;
        }
        case json::value_t::null:
        case json::value_t::binary:
        case json::value_t::discarded:
            out += "null";
            break;
    }
}

}  // namespace

std::optional<nlohmann::json> decode(std::string_view text) {
    // RFC 8259 lets a reader ignore a byte order mark, and nlohmann does; only whitespace may
    // stand before the value here.
    if (starts_with_byte_order_mark(text) || contains_nul(text)) {
        return std::nullopt;
    }
    BoundedDomBuilder builder;
    const bool strict = true;  // anything but whitespace after the value is an error
    try {
        if (!json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json,
                             strict)) {
            return std::nullopt;
        }
    } catch (const std::bad_alloc&) {
        // The body has no size limit: one too large to hold decoded is one that does not decode.
        return std::nullopt;
    }
    return builder.take_root();
}

std::string encode(const nlohmann::json& value) {
    std::string out;
    append_value(out, value);
    return out;
}

}  // namespace velkor::json
