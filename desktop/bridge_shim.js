// Injected into the app's own pages at document creation, after qwebchannel.js. It defines
// window.__KUV__ = { window, version, invoke(cmd, args), loginStart } and nothing else.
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

  new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects.kuvBridge;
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
    for (const send of waiting.splice(0)) send();
  });

  // Sends one call through `send(callId)` once the channel is up; the `replied` signal settles it.
  function call(cmd, send) {
    return new Promise(function (resolve, reject) {
      const callId = documentToken + ':' + nextCall++;
      pending.set(callId, { cmd: cmd, resolve: resolve, reject: reject });
      const go = function () { send(callId); };
      if (bridge) go(); else waiting.push(go);
    });
  }

  function invoke(cmd, args) {
    if (typeof cmd !== 'string') return Promise.reject('the command name must be a string');
    let argsJson;
    try {
      argsJson = JSON.stringify(args === undefined || args === null ? {} : args);
    } catch (e) {
      return Promise.reject('invalid arguments for command ' + cmd + ': ' + String(e));
    }
    return call(cmd, function (callId) { bridge.invoke(callId, cmd, argsJson); });
  }

  // The "Start KUV at login" switch: a setting of the desktop app, beside the commands.
  const loginStart = Object.freeze({
    get: function () {
      return call('loginStart', function (callId) { bridge.loginStart(callId, ''); });
    },
    set: function (on) {
      const change = on ? 'on' : 'off';
      return call('loginStart', function (callId) { bridge.loginStart(callId, change); });
    },
  });

  Object.defineProperty(window, '__KUV__', {
    value: Object.freeze({
      window: WINDOW_LABEL,
      version: APP_VERSION,
      invoke: invoke,
      loginStart: loginStart,
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
