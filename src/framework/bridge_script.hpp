/*
 * Keeps the page-side half of the native bridge as JavaScript source in a constant, together with
 * the name of the handler it posts to. The script stops early when the bridge already exists or
 * the handler is absent. invoke, listen and emit all go through one postMessage channel, and the
 * promise that postMessage returns carries the native reply.
 */
#pragma once
// The script injected at document start into the top frame of window "main". It defines
// window.__KORVANE__ (invoke, listen, emit) over the "korvane" script message handler,
// whose reply is a JSON text {"ok": value} or {"err": text}. Native events arrive as
// window.__KORVANE_DELIVER__({"event": name, "payload": value}) with a JSON-encoded
// argument.
#include <string_view>

namespace fw::bridge {

// Must match the property the script reads from window.webkit.messageHandlers and the name the
// window registers its reply handler under.
inline constexpr std::string_view kMessageHandler = "korvane";

// The "KVJS" raw-string delimiter lets the script contain )" freely. Listeners are kept per event
// in Maps keyed by a rising id. deliver copies them to an array before calling them, so a handler
// that unlistens during delivery does not disturb the loop, and a handler that throws is logged
// while the others still run. The exported objects are frozen and non-configurable, so the page
// cannot replace them.
inline constexpr std::string_view kScript = R"KVJS((function () {
  "use strict";
  if (window.__KORVANE__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.korvane;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var parse = JSON.parse, stringify = JSON.stringify;
  var listeners = new Map();
  var nextListener = 1;

  function errorText(e) {
    if (typeof e === "string") return e;
    if (e && typeof e.message === "string") return e.message;
    return String(e);
  }

  function invoke(cmd, args) {
    if (typeof cmd !== "string") return Promise.reject("command name must be a string");
    var text;
    try {
      text = stringify({ cmd: cmd, args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject("arguments are not JSON: " + errorText(e));
    }
    return post(text).then(function (reply) {
      var r = parse(reply);
      if (Object.prototype.hasOwnProperty.call(r, "err")) throw r.err;
      return r.ok;
    }, function (e) {
      throw errorText(e);
    });
  }

  function listen(event, handler) {
    if (typeof event !== "string" || typeof handler !== "function")
      return Promise.reject("listen needs an event name and a function");
    var id = nextListener++;
    var set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Map()));
    set.set(id, handler);
    // The native side learns that the page listens (what waited for a listener, such as
    // the link that started the application, is delivered then).
    post(stringify({ cmd: "plugin:event|listen", args: { event: event } })).catch(function () {});
    return Promise.resolve(function unlisten() {
      var s = listeners.get(event);
      if (s) {
        s.delete(id);
        if (s.size === 0) listeners.delete(event);
      }
    });
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: event, payload: payload === undefined ? null : payload })
      .then(function () { return undefined; });
  }

  function deliver(message) {
    var set = listeners.get(message.event);
    if (!set) return;
    Array.from(set.values()).forEach(function (h) {
      try {
        h({ event: message.event, payload: message.payload });
      } catch (e) {
        console.error("[korvane] event handler failed:", e);
      }
    });
  }

  var bridge = Object.freeze({ invoke: invoke, listen: listen, emit: emit });
  Object.defineProperty(window, "__KORVANE__", { value: bridge, writable: false, configurable: false });
  Object.defineProperty(window, "__KORVANE_DELIVER__", { value: deliver, writable: false, configurable: false });
})();
)KVJS";

}  // namespace fw::bridge
