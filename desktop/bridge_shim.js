// Injected into the app's own pages at document creation, after qwebchannel.js. It defines
// window.__KUV__ = { window, version, invoke(cmd, args, options), subscribe(listener),
// watchProcess(pid) } and nothing else. invoke's options may hold onProgress(progress), called
// with what a long command is doing until it replies, and an AbortSignal `signal` whose abort
// cancels the command (it then rejects with its "cancelled" text).
(function () {
  'use strict';
  const WINDOW_LABEL = __KUV_WINDOW__;
  const APP_ORIGIN = __KUV_ORIGIN__;
  const APP_VERSION = __KUV_VERSION__;
  if (window.location.origin !== APP_ORIGIN || window.top !== window) return;
  if (typeof qt === 'undefined' || !qt.webChannelTransport) return;

  // Call ids carry a token of this document, so replies still in flight when the page
  // reloads never settle a call of the new document.
  const documentToken = Math.random().toString(36).slice(2) + Date.now().toString(36);
  let nextCall = 1;
  const pending = new Map();
  const waiting = [];
  let bridge = null;
  // The shell's events; the latest visibility and scan are replayed to each new listener.
  const listeners = new Set();
  const latest = new Map();

  new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects.kuvBridge;
    bridge.progressed.connect(function (callId, progressJson) {
      const call = pending.get(callId);
      if (!call || !call.onProgress) return;
      try {
        call.onProgress(JSON.parse(progressJson));
      } catch (e) {
        // A page's progress handler failing must not lose the reply that follows.
      }
    });
    bridge.replied.connect(function (callId, ok, payload) {
      const call = pending.get(callId);
      if (!call) return;
      pending.delete(callId);
      if (!ok) {
        call.reject(payload);
        return;
      }
      let value;
      try {
        value = JSON.parse(payload);
      } catch (e) {
        call.reject('the reply of ' + call.cmd + ' is not valid JSON');
        return;
      }
      call.resolve(value);
    });
    bridge.shellEvent.connect(function (json) {
      let event;
      try {
        event = JSON.parse(json);
      } catch (e) {
        return;
      }
      if (event.type === 'visibility' || event.type === 'scan') latest.set(event.type, event);
      for (const listener of Array.from(listeners)) {
        try {
          listener(event);
        } catch (e) {
          console.error(e);
        }
      }
    });
    bridge.ready();
    for (const send of waiting.splice(0)) send();
  });

  function subscribe(listener) {
    if (typeof listener !== 'function') return function () {};
    listeners.add(listener);
    for (const event of latest.values()) listener(event);
    return function () { listeners.delete(listener); };
  }

  function watchProcess(pid) {
    const send = function () { bridge.watchProcess(pid); };
    if (bridge) send(); else waiting.push(send);
  }

  function invoke(cmd, args, options) {
    const onProgress = options && typeof options.onProgress === 'function' ? options.onProgress : null;
    const signal = options && options.signal ? options.signal : null;
    return new Promise(function (resolve, reject) {
      if (typeof cmd !== 'string') {
        reject('the command name must be a string');
        return;
      }
      let argsJson;
      try {
        argsJson = JSON.stringify(args === undefined || args === null ? {} : args);
      } catch (e) {
        reject('invalid arguments for command ' + cmd + ': ' + String(e));
        return;
      }
      const callId = documentToken + ':' + nextCall++;
      pending.set(callId, { cmd: cmd, resolve: resolve, reject: reject, onProgress: onProgress });
      const tracked = onProgress !== null || signal !== null;
      const send = function () {
        if (!tracked) {
          bridge.invoke(callId, cmd, argsJson);
          return;
        }
        bridge.invokeTracked(callId, cmd, argsJson);
        if (signal) {
          if (signal.aborted) bridge.cancel(callId);
          else signal.addEventListener('abort', function () { bridge.cancel(callId); }, { once: true });
        }
      };
      if (bridge) send(); else waiting.push(send);
    });
  }

  Object.defineProperty(window, '__KUV__', {
    value: Object.freeze({
      window: WINDOW_LABEL,
      version: APP_VERSION,
      invoke: invoke,
      subscribe: subscribe,
      watchProcess: watchProcess,
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
