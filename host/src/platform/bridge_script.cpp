// window.__HOST_BRIDGE__ as the page sees it:
//   invoke(command, args)  -> Promise of the result; rejects with the plain error text
//   metadata               -> frozen {currentWindow: {label: 'main'}, currentWebview: {label: 'main'}}
//   createChannel(callback) -> {__channel__: id}, passed to a command as an argument;
//                              the host's messages on it reach `callback` in order
// Calls travel as JSON text through a reply-capable script message handler,
// long string arguments beside it; results come back as the value itself (a
// text result as a string). The host checks every message, since any page
// script can post one.
#include "bridge_script.h"

namespace falavo {

const char* bridge_script() {
  return R"JS((() => {
  'use strict';
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, '__HOST_BRIDGE__')) return;
  const handler = window.webkit.messageHandlers.falavo;
  const post = handler.postMessage.bind(handler);
  const channels = new Map();
  let nextChannel = 1;
  const errorText = (e) => (e instanceof Error ? e.message : String(e));

  // Long, well-formed string arguments travel beside the call's JSON text, so
  // a data file's contents are neither escaped here nor parsed in the host.
  const LONG_TEXT = 16384;
  function splitLongTexts(args) {
    const texts = [];
    if (!args || typeof args !== 'object' || Array.isArray(args) || typeof args.toJSON === 'function') {
      return { args, texts };
    }
    let rest = args;
    for (const key of Object.keys(args)) {
      const value = args[key];
      if (typeof value !== 'string' || value.length < LONG_TEXT || !value.isWellFormed()) continue;
      if (rest === args) rest = Object.assign({}, args);
      delete rest[key];
      texts.push(key, value);
    }
    return { args: rest, texts };
  }

  function invoke(command, args) {
    let message;
    try {
      const split = splitLongTexts(args);
      const text = JSON.stringify({ cmd: String(command), args: split.args === undefined ? null : split.args });
      message = split.texts.length ? [text, ...split.texts] : text;
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    return post(message).then((reply) => (reply === undefined ? null : reply), (e) => { throw errorText(e); });
  }

  function createChannel(callback) {
    if (typeof callback !== 'function') throw new TypeError('createChannel needs a function');
    const id = nextChannel++;
    channels.set(id, callback);
    return { __channel__: id };
  }

  function deliver(id, message) {
    const callback = channels.get(id);
    if (!callback) return;
    try { callback(message); } catch (e) { console.error(e); }
  }

  const label = () => Object.freeze({ label: 'main' });
  const bridge = {
    invoke,
    createChannel,
    metadata: Object.freeze({ currentWindow: label(), currentWebview: label() }),
  };
  Object.defineProperty(bridge, '__deliver', { value: deliver });
  Object.defineProperty(window, '__HOST_BRIDGE__', { value: Object.freeze(bridge), enumerable: true });
})();
)JS";
}

}  // namespace falavo
