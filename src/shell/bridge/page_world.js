// The page's side of the bridge, run in the page's own script world of the top frame before any
// of the page's scripts: globalThis.__VELKOR__.invoke and the drag regions.
//
// It holds no secret and no way to the host: it hands each call as JSON text to the bridge's
// own script world through a DOM event, and matches the answers that come back the same way
// by call id. Everything it uses is captured before the page runs, and the messages are built
// from objects without a prototype, so a page that changes the standard prototypes or globals
// later cannot change how calls are made.
(() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(globalThis, '__VELKOR__')) return;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const PromiseOf = Promise;
  const CustomEventOf = CustomEvent;
  const toText = String;
  const create = Object.create;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const apply = Reflect.apply;
  const remove = Reflect.deleteProperty;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const documentNode = document;
  const maxMessageCharacters = __VELKOR_MAX_MESSAGE_CHARACTERS__;

  const pending = create(null);
  let lastId = 0;

  const reasonOf = (error) =>
    toText(
      error !== null && typeof error === 'object' && 'message' in error ? error.message : error,
    );

  const eventInit = (detail) => {
    const init = create(null);
    init.detail = detail;
    return init;
  };

  apply(listen, documentNode, [
    'velkor:answer',
    (event) => {
      const text = event.detail;
      if (typeof text !== 'string') return;
      let answer;
      try {
        answer = parse(text);
      } catch {
        return;
      }
      if (answer === null || typeof answer !== 'object') return;
      const call = pending[answer.id];
      if (call === undefined) return;
      remove(pending, answer.id);
      if (answer.ok === true) call.resolve(answer.value);
      else call.reject(toText(answer.error));
    },
  ]);

  function invoke(command, args) {
    return new PromiseOf((resolve, reject) => {
      if (typeof command !== 'string') {
        reject('the command name must be a string');
        return;
      }
      lastId += 1;
      const id = lastId;
      const message = create(null);
      message.id = id;
      message.command = command;
      message.args = args === undefined ? create(null) : args;
      let text;
      try {
        text = stringify(message);
      } catch (error) {
        reject(reasonOf(error));
        return;
      }
      if (text.length > maxMessageCharacters) {
        reject('the call is too large to send to the host');
        return;
      }
      const call = create(null);
      call.resolve = resolve;
      call.reject = reject;
      pending[id] = call;
      apply(dispatch, documentNode, [new CustomEventOf('velkor:invoke', eventInit(text))]);
    });
  }

  const marker = create(null);
  marker.invoke = invoke;
  defineProperty(globalThis, '__VELKOR__', {
    value: freeze(marker),
    writable: false,
    enumerable: false,
    configurable: false,
  });

  // Drag regions: a primary press on the region's own background moves the window, a double
  // press toggles its maximised size. Capturing keeps this working whatever the page's own
  // handlers do with the event.
  apply(listen, window, [
    'mousedown',
    (event) => {
      const target = event.target;
      if (event.button !== 0 || !(target instanceof Element)) return;
      if (!target.hasAttribute('data-velkor-drag-region')) return;
      const command =
        event.detail === 2
          ? 'plugin:window|internal_toggle_maximize'
          : 'plugin:window|start_dragging';
      invoke(command).catch(() => {});
    },
    true,
  ]);
})();
