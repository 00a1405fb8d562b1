// The page bridge, run at document start in the main frame of application pages only. The shell
// fills in the three values in JSON form before it installs the script.
(function () {
  "use strict";
  if (window.top !== window || location.protocol !== "app:" || location.host !== "localhost") {
    return;
  }
  if (window.__QUORVIN__) return;

  const OS_NAME = __QUORVIN_OS__;
  const DATA_PATH = __QUORVIN_DATA_PATH__;
  const INVOKE_KEY = __QUORVIN_KEY__;

  const callbacks = new Map();
  const idBuffer = new Uint32Array(1);
  function freshId() {
    for (;;) {
      crypto.getRandomValues(idBuffer);
      const id = idBuffer[0];
      if (id !== 0 && !callbacks.has(id)) return id;
    }
  }

  function transformCallback(fn, once) {
    const id = freshId();
    callbacks.set(id, { fn: fn, once: once === true });
    return id;
  }
  function unregisterCallback(id) {
    callbacks.delete(id);
  }
  function runCallback(id, value) {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    try {
      entry.fn(value);
    } catch (error) {
      console.error(error);
    }
  }

  // A new document id per page load lets the shell tell a reload from the same page.
  const DOCUMENT_ID = String(freshId()) + "-" + String(Date.now());
  let port = null;
  const pending = [];
  function post(message) {
    const text = JSON.stringify(Object.assign({ doc: DOCUMENT_ID }, message));
    if (port) port.invoke(text);
    else pending.push(text);
  }

  // Raw replies wait in the shell and are fetched as bytes.
  function fetchData(id) {
    return new Promise(function (resolve, reject) {
      const xhr = new XMLHttpRequest();
      xhr.open("GET", DATA_PATH + String(id));
      xhr.responseType = "arraybuffer";
      xhr.setRequestHeader("Quorvin-Invoke-Key", INVOKE_KEY);
      xhr.onload = function () {
        resolve(xhr.response);
      };
      xhr.onerror = function () {
        reject(new Error("channel data " + String(id) + " could not be fetched"));
      };
      xhr.send();
    });
  }

  const eventListeners = new Map();

  function settle(message, ok, value) {
    unregisterCallback(ok ? message.err : message.cb);
    runCallback(ok ? message.cb : message.err, value);
  }

  function deliverOne(m) {
    if (m.k === "r") {
      if (m.d !== undefined) {
        fetchData(m.d).then(
          function (buffer) {
            settle(m, true, buffer);
          },
          function (error) {
            settle(m, false, String(error));
          },
        );
      } else {
        settle(m, m.ok === true, m.v);
      }
    } else if (m.k === "c") {
      if (m.end === true) {
        runCallback(m.id, { end: true, index: m.i });
      } else {
        runCallback(m.id, { message: m.m, index: m.i });
      }
    } else if (m.k === "e") {
      const set = eventListeners.get(m.event);
      if (!set) return;
      for (const fn of Array.from(set)) {
        try {
          fn({ event: m.event, payload: m.payload });
        } catch (error) {
          console.error(error);
        }
      }
    }
  }

  // The shell holds what it sent until we say we have taken it. One acknowledgement covers every
  // batch up to its number: it goes once the batches waiting now are handled, or at once when much
  // has come, so that a stream of small batches costs no answer each. (A message port's task, not a
  // timer: timers of a hidden window are slowed down.)
  const ACK_AFTER_CHARS = 256 * 1024;
  let takenSequence = 0;
  let takenChars = 0;
  let ackQueued = false;
  const ackPort = new MessageChannel();
  function acknowledge() {
    ackQueued = false;
    if (takenChars === 0) return;
    takenChars = 0;
    port.invoke(JSON.stringify({ key: INVOKE_KEY, doc: DOCUMENT_ID, cmd: "__ack__", s: takenSequence }));
  }
  ackPort.port1.onmessage = acknowledge;

  function deliver(batchText, sequence) {
    try {
      const batch = JSON.parse(batchText);
      for (let i = 0; i < batch.length; i += 1) deliverOne(batch[i]);
    } finally {
      if (sequence > takenSequence) takenSequence = sequence;
      takenChars += batchText.length + 1;
      if (takenChars >= ACK_AFTER_CHARS) {
        acknowledge();
      } else if (!ackQueued) {
        ackQueued = true;
        ackPort.port2.postMessage(0);
      }
    }
  }

  function bytesToBase64(bytes) {
    let binary = "";
    const chunk = 0x8000;
    for (let i = 0; i < bytes.length; i += chunk) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + chunk));
    }
    return btoa(binary);
  }

  function invoke(cmd, args, options) {
    return new Promise(function (resolve, reject) {
      const cb = transformCallback(resolve, true);
      const err = transformCallback(reject, true);
      const message = { key: INVOKE_KEY, cmd: String(cmd), cb: cb, err: err };
      if (args instanceof ArrayBuffer) {
        message.raw = bytesToBase64(new Uint8Array(args));
      } else if (ArrayBuffer.isView(args)) {
        message.raw = bytesToBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      } else {
        message.body = args === undefined ? {} : args;
      }
      if (options && options.headers) message.headers = options.headers;
      post(message);
    });
  }

  function listen(event, handler) {
    let set = eventListeners.get(event);
    if (!set) {
      set = new Set();
      eventListeners.set(event, set);
    }
    set.add(handler);
    return function () {
      set.delete(handler);
    };
  }

  new QWebChannel(qt.webChannelTransport, function (channel) {
    const object = channel.objects.quorvin;
    object.deliver.connect(deliver);
    port = object;
    port.invoke(JSON.stringify({ key: INVOKE_KEY, doc: DOCUMENT_ID, cmd: "__hello__" }));
    for (const text of pending.splice(0)) port.invoke(text);
  });

  Object.defineProperty(window, "__QUORVIN__", {
    value: Object.freeze({
      os: OS_NAME,
      invoke: invoke,
      listen: listen,
      transformCallback: transformCallback,
      unregisterCallback: unregisterCallback,
      postMessage: post,
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
