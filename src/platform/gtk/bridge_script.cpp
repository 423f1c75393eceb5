/*
 * Builds the page's bridge script by placing the run's token between two fixed JavaScript halves,
 * inside a single-quoted string literal, and makes that token from std::random_device. The script
 * sends each call to the message handler as JSON that carries the token, and it turns the host's
 * JSON answer into a resolved or rejected promise. It also turns presses on drag regions into
 * window commands.
 */
#include "platform/gtk/bridge_script.h"

#include <array>
#include <cstdint>
#include <random>

namespace velkor::gtk {

namespace {

// Runs before any script of the page. It captures what it needs from the page's globals first,
// so that the page cannot change how the bridge talks to the host.
constexpr std::string_view script_head = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.velkor;
  if (!channel || globalThis.__VELKOR__) return;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const toText = String;
  const token = ')JS";

// The host's answer must be JSON with ok and either value or error. Anything that cannot be parsed
// rejects the call, and every rejection reason is turned into text. Arguments that are left out
// are sent as an empty object.
constexpr std::string_view script_tail = R"JS(';

  const reasonOf = (error) =>
    toText(error !== null && typeof error === 'object' && 'message' in error ? error.message : error);

  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      let message;
      try {
        if (typeof command !== 'string') throw new TypeError('the command name must be a string');
        message = stringify({ token, command, args: args === undefined ? {} : args });
      } catch (error) {
        reject(reasonOf(error));
        return;
      }
      let answered;
      try {
        answered = post(message);
      } catch (error) {
        reject(reasonOf(error));
        return;
      }
      answered.then(
        (text) => {
          let answer;
          try {
            answer = parse(text);
          } catch {
            reject('the host sent no answer');
            return;
          }
          if (answer.ok) resolve(answer.value);
          else reject(toText(answer.error));
        },
        (error) => reject(reasonOf(error)),
      );
    });
  }

  Object.defineProperty(globalThis, '__VELKOR__', {
    value: Object.freeze({ invoke }),
    writable: false,
    enumerable: false,
    configurable: false,
  });

  // Drag regions: a primary press on the region's own background moves the window, a double
  // press toggles its maximised size. Capturing keeps this working whatever the page's own
  // handlers do with the event.
  window.addEventListener(
    'mousedown',
    (event) => {
      const target = event.target;
      if (event.button !== 0 || !(target instanceof Element)) return;
      if (!target.hasAttribute('data-velkor-drag-region')) return;
      const command =
        event.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
      invoke(command).catch(() => {});
    },
    true,
  );
})();
)JS";

}  // namespace

// The token is not escaped, so it must not hold a quote, a backslash or a line break;
// new_bridge_token gives only hex digits.
std::string bridge_script(std::string_view token) {
    std::string script;
    // Reserving the exact total lets the three appends fill one allocation.
    script.reserve(script_head.size() + token.size() + script_tail.size());
    script.append(script_head).append(token).append(script_tail);
    return script;
}

std::string new_bridge_token() {
    static constexpr std::string_view digits = "0123456789abcdef";
    std::random_device source;
    std::string token;
    // Four 32-bit words of eight nibbles each make 32 digits, lowest nibble first: 0x1234ABCD
    // becomes dcba4321.
    for (int word = 0; word < 4; ++word) {
        auto bits = static_cast<std::uint32_t>(source());
        for (int nibble = 0; nibble < 8; ++nibble) {
            token.push_back(digits[bits & 0xFU]);
            bits >>= 4U;
        }
    }
    return token;
}

}  // namespace velkor::gtk
