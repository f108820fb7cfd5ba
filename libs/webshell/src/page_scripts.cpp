#include "page_scripts.h"

#include "bridge_message.h"

namespace zorvel::webshell::detail {

namespace {

// Requests: detail "<call id>:<message text>"; replies: "<call id>:<reply text>".
// A text longer than the shell's limit in UTF-16 units is longer in UTF-8
// bytes too: the relay refuses it without handing it over.
//
// Every turn of the shell's GTK loop takes whatever has arrived, so the relay
// bounds what it has handed over and the shell has not yet taken: texts of
// unanswered messages and parts not yet received, in units and in messages.
// The rest waits here, in the page's process, in the page's order. A text
// longer than WHOLE crosses in parts through the parts handler, never split
// inside a surrogate pair, and then an empty text asks for the joined message.
constexpr std::string_view kRelayHead = R"JS((() => {
  'use strict';
  const LIMIT = )JS";
constexpr std::string_view kRelayBody = R"JS(;
  const handler = window.webkit.messageHandlers.zorvel;
  const parts = window.webkit.messageHandlers.zorvelPart;
  const answer = (call, reply) =>
    document.dispatchEvent(new CustomEvent('zorvel-bridge:reply', { detail: call + ':' + reply }));
  const queue = [];  // waiting from queue[first] on
  let first = 0;
  let head = 0;  // units of queue[first] already handed over in parts
  let units = 0;
  let calls = 0;

  const send = (call, text) => {
    calls += 1;
    units += text.length;
    const settle = () => {
      calls -= 1;
      units -= text.length;
      pump();
    };
    handler.postMessage(text).then(
      (reply) => {
        settle();
        answer(call, typeof reply === 'string' ? reply : 'err:"invalid reply from the shell"');
      },
      (error) => {
        settle();
        answer(call, 'err:' + JSON.stringify(String((error && error.message) || error)));
      });
  };

  const sendPart = (piece) => {
    units += piece.length;
    const settle = () => {
      units -= piece.length;
      pump();
    };
    parts.postMessage(piece).then(settle, settle);
  };

  const shift = () => {
    queue[first] = undefined;
    first += 1;
    head = 0;
    if (first === queue.length || (first > 4096 && first * 2 > queue.length)) {
      queue.splice(0, first);
      first = 0;
    }
  };

  const pump = () => {
    while (first < queue.length) {
      const { call, text } = queue[first];
      if (text.length <= WHOLE) {
        if (calls >= CALLS || units + text.length > UNITS) return;
        shift();
        send(call, text);
      } else if (head < text.length) {
        let end = Math.min(head + PART, text.length);
        const last = text.charCodeAt(end - 1);
        if (end < text.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
        if (units + (end - head) > UNITS) return;
        sendPart(text.slice(head, end));
        head = end;
      } else {
        if (calls >= CALLS) return;
        shift();
        send(call, '');
      }
    }
  };

  document.addEventListener('zorvel-bridge:request', (e) => {
    const detail = e.detail;
    if (typeof detail !== 'string') return;
    const colon = detail.indexOf(':');
    if (colon <= 0) return;
    const call = detail.slice(0, colon);
    const text = detail.slice(colon + 1);
    if (text.length > LIMIT) return answer(call, TOO_LARGE);
    queue.push({ call, text });
    pump();
  });
})();
)JS";

constexpr std::string_view kBridgeHead = R"JS((() => {
  'use strict';
  if (window.__ZORVEL__) return;
  const LABEL = )JS";

constexpr std::string_view kBridgeBody = R"JS(;
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextListener = 1;

  document.addEventListener('zorvel-bridge:reply', (e) => {
    const detail = e.detail;
    if (typeof detail !== 'string') return;
    const colon = detail.indexOf(':');
    const call = Number(detail.slice(0, colon));
    const entry = pending.get(call);
    if (!entry) return;
    pending.delete(call);
    const reply = detail.slice(colon + 1);
    const ok = reply.startsWith('ok:');
    if (!ok && !reply.startsWith('err:')) return entry.reject('invalid reply from the shell');
    let value;
    try {
      value = JSON.parse(reply.slice(ok ? 3 : 4));
    } catch (_) {
      return entry.reject('invalid reply from the shell');
    }
    if (ok) entry.resolve(value);
    else entry.reject(value);
  });

  document.addEventListener('zorvel-bridge:event', (e) => {
    const detail = e.detail;
    if (typeof detail !== 'string') return;
    let event, ids, payload;
    try {
      [event, ids, payload] = JSON.parse(detail);
      payload = JSON.parse(payload);
    } catch (_) {
      return;
    }
    for (const id of ids) {
      const listener = listeners.get(id);
      if (!listener || listener.event !== event) continue;
      try {
        listener.handler({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  });

  function send(text) {
    return new Promise((resolve, reject) => {
      const call = nextCall++;
      pending.set(call, { resolve, reject });
      document.dispatchEvent(new CustomEvent('zorvel-bridge:request', { detail: call + ':' + text }));
    });
  }

  function invoke(command, args) {
    let argsText;
    try {
      argsText = JSON.stringify(args === undefined ? {} : args);
    } catch (error) {
      return Promise.reject(String(error));
    }
    if (typeof argsText !== 'string') return Promise.reject('args are not an object');
    return send(JSON.stringify({ command, args: argsText }));
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('the handler is not a function');
    const id = nextListener++;
    listeners.set(id, { event, handler });
    return invoke('plugin:event|listen', { event, handler: id }).then(
      () => () => {
        if (listeners.delete(id)) invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => {});
      },
      (error) => {
        listeners.delete(id);
        throw error;
      });
  }

  // Drag regions: a primary press on an element carrying the attribute, then
  // a move of a few pixels with the button held, moves the window. A press
  // alone starts no drag, so a click and a double click reach the page as
  // they are, and the page alone decides what a double click does.
  let dragFrom = null;
  document.addEventListener('mousedown', (e) => {
    dragFrom = null;
    if (e.button !== 0) return;
    const target = e.target;
    if (!(target instanceof Element) || !target.hasAttribute('data-zorvel-drag-region')) return;
    e.preventDefault();
    if (e.detail <= 1) dragFrom = { x: e.screenX, y: e.screenY };
  });
  document.addEventListener('mousemove', (e) => {
    if (!dragFrom) return;
    if ((e.buttons & 1) === 0) {
      dragFrom = null;
      return;
    }
    if (Math.abs(e.screenX - dragFrom.x) + Math.abs(e.screenY - dragFrom.y) < 3) return;
    dragFrom = null;
    invoke('plugin:window|start_dragging', { label: LABEL }).catch(() => {});
  });
  document.addEventListener('mouseup', () => {
    dragFrom = null;
  });

  const shell = Object.freeze({ invoke, listen, windowLabel: LABEL });
  Object.defineProperty(window, '__ZORVEL__', { value: shell, enumerable: false });
  Object.defineProperty(window, '__ZORVEL_SHELL__', { value: true, enumerable: false });
})();
)JS";

}  // namespace

std::string relay_script() {
  std::string script(kRelayHead);
  script += std::to_string(kMaxBridgeMessageBytes);
  script += ";\n  const TOO_LARGE = ";
  script += js_string_literal(reply_text(false, json_string(too_large_refusal())));
  script += ";\n  const WHOLE = " + std::to_string(kBridgeWholeUnits);
  script += ";\n  const PART = " + std::to_string(kBridgePartUnits);
  script += ";\n  const UNITS = " + std::to_string(kBridgeUnitsInFlight);
  script += ";\n  const CALLS = " + std::to_string(kBridgeCallsInFlight);
  script += kRelayBody;
  return script;
}

std::string bridge_script(std::string_view window_label) {
  std::string script(kBridgeHead);
  script += js_string_literal(window_label);
  script += kBridgeBody;
  return script;
}

std::string deliver_event_script(std::string_view detail) {
  return "document.dispatchEvent(new CustomEvent('zorvel-bridge:event', { detail: " + js_string_literal(detail) +
         " }));";
}

}  // namespace zorvel::webshell::detail
