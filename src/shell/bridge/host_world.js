// The host's side of the bridge inside the page, run in the bridge's private script world of
// the top frame only. Only this world can reach the host's message handler, and only it knows
// the run's token: page scripts and frames see neither.
//
// It forwards each call the page world hands over, with the token put first so that the host
// can refuse anything else before reading the rest, and hands the host's answers back. The
// transport (how text reaches the host and how answers come back) is the back end's: the
// program puts it in as `connect`, a function (receive) => send.
(() => {
  'use strict';
  const token = '__VELKOR_TOKEN__';
  const connect = __VELKOR_TRANSPORT__;
  const documentNode = document;
  const toText = String;

  const send = connect((answer) => {
    documentNode.dispatchEvent(new CustomEvent('velkor:answer', { detail: toText(answer) }));
  });

  documentNode.addEventListener('velkor:invoke', (event) => {
    const text = event.detail;
    if (typeof text !== 'string' || !text.startsWith('{"id":')) return;
    send('{"token":"' + token + '",' + text.slice(1));
  });
})();
