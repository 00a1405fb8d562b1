// A call page for tests: joins with the room options the app uses and reports what it sees.
// Plain script (no modules), so that older engines such as the desktop program's run it too.
(function () {
  "use strict";
  const L = window.LivekitClient;
  const media = document.getElementById("media");
  const state = { room: null, events: [], speaking: {}, joinMs: 0 };
  let worker = null;

  function log(type, extra) {
    state.events.push(Object.assign({ type: type, at: Date.now() }, extra || {}));
  }

  function sourceOf(pub) {
    return pub ? pub.source : "unknown";
  }

  // path "v0": the two-connection signalling older clients and servers speak; else the default.
  function roomOptions(e2ee, path) {
    const options = {
      adaptiveStream: true,
      dynacast: true,
      publishDefaults: {
        videoCodec: "vp9",
        scalabilityMode: "L3T3_KEY",
        degradationPreference: "balanced",
        backupCodec: true,
        audioPreset: { maxBitrate: 48000, priority: "high" },
        red: true,
        dtx: true,
        forceStereo: false,
        screenShareEncoding: { maxBitrate: 8000000, maxFramerate: 60, priority: "high" },
      },
    };
    if (e2ee) options.e2ee = e2ee;
    if (path === "v0") options.singlePeerConnection = false;
    return options;
  }

  function watch(room) {
    const E = L.RoomEvent;
    room
      .on(E.ParticipantConnected, function (p) {
        log("participantConnected", { identity: p.identity });
      })
      .on(E.ParticipantDisconnected, function (p) {
        log("participantDisconnected", { identity: p.identity });
      })
      .on(E.TrackSubscribed, function (track, pub, p) {
        const el = track.attach();
        el.dataset.identity = p.identity;
        el.dataset.source = pub.source;
        media.appendChild(el);
        log("trackSubscribed", { identity: p.identity, source: pub.source, kind: track.kind });
      })
      .on(E.TrackUnsubscribed, function (track, pub, p) {
        track.detach().forEach(function (el) {
          el.remove();
        });
        log("trackUnsubscribed", { identity: p.identity, source: pub.source });
      })
      .on(E.TrackMuted, function (pub, p) {
        log("trackMuted", { identity: p.identity, source: sourceOf(pub) });
      })
      .on(E.TrackUnmuted, function (pub, p) {
        log("trackUnmuted", { identity: p.identity, source: sourceOf(pub) });
      })
      .on(E.ActiveSpeakersChanged, function (speakers) {
        speakers.forEach(function (s) {
          state.speaking[s.identity] = true;
        });
        log("activeSpeakers", { identities: speakers.map((s) => s.identity) });
      })
      .on(E.DataReceived, function (payload, p, kind, topic) {
        log("data", {
          identity: p ? p.identity : "",
          text: new TextDecoder().decode(payload),
          topic: topic || "",
          reliable: kind === L.DataPacket_Kind.RELIABLE,
        });
      })
      .on(E.ParticipantEncryptionStatusChanged, function (enabled, p) {
        log("encryption", { identity: p ? p.identity : "", enabled: enabled });
      })
      .on(E.EncryptionError, function (err) {
        log("encryptionError", { message: String(err && err.message) });
      })
      .on(E.Disconnected, function (reason) {
        log("disconnected", { reason: reason });
      })
      .on(E.ConnectionStateChanged, function (state) {
        log("connectionState", { state: state });
      });
  }

  function remoteTrack(identity, source) {
    const room = state.room;
    if (!room) return null;
    const p = Array.from(room.remoteParticipants.values()).find(function (x) {
      return x.identity === identity;
    });
    if (!p) return null;
    const pub = Array.from(p.trackPublications.values()).find(function (x) {
      return x.source === source;
    });
    return pub && pub.track ? pub : null;
  }

  function sleep(ms) {
    return new Promise(function (r) {
      setTimeout(r, ms);
    });
  }

  // The desktop program's engine (its page has the web channel's `qt` transport) crashes its page
  // process when encoded streams go to a worker; there, as in the app, the worker's code runs in
  // the page behind a Worker-shaped object, a new one per room.
  const inDesktopProgram = typeof window.qt === "object";

  // The worker's code as tools/test/62-mediaroom-desktop.sh wraps it, in the shape the app's
  // in-page worker runs: one function whose scope object stands for the worker's global names.
  function workerBody() {
    return new Promise((resolve, reject) => {
      const script = document.createElement("script");
      script.src = "e2ee-worker-in-page.js";
      script.onload = () => resolve(window.__quorvinInPageE2eeWorker);
      script.onerror = () => reject(new Error("e2ee-worker-in-page.js did not load"));
      document.head.appendChild(script);
    });
  }

  async function inPageWorker() {
    const body = await workerBody();
    const target = new EventTarget();
    let closed = false;
    const later = (fn) =>
      setTimeout(() => {
        if (!closed) fn();
      }, 0);
    const emit = (event) => {
      const handler = event.type === "message" ? target.onmessage : target.onerror;
      if (handler) handler(event);
      target.dispatchEvent(event);
    };
    const scope = {
      onmessage: null,
      onrtctransform: null,
      RTCTransformEvent: undefined,
      define: undefined,
      postMessage: (data) => later(() => emit(new MessageEvent("message", { data: data }))),
      addEventListener: function () {},
      removeEventListener: function () {},
      close: () => {
        closed = true;
      },
    };
    scope.self = scope;
    body(scope);
    target.onmessage = null;
    target.onerror = null;
    target.postMessage = (data) =>
      later(() => {
        Promise.resolve()
          .then(() => scope.onmessage && scope.onmessage({ data: data }))
          .catch((err) => emit(new ErrorEvent("error", { error: err, message: String(err) })));
      });
    target.terminate = () => {
      closed = true;
    };
    return target;
  }

  window.call = {
    async join(url, token, key, path) {
      let e2ee = null;
      if (key) {
        if (inDesktopProgram) {
          worker = await inPageWorker();
        } else if (!worker) {
          worker = new Worker("livekit-client.e2ee.worker.mjs", { type: "module" });
        }
        const keyProvider = new L.ExternalE2EEKeyProvider();
        await keyProvider.setKey(key);
        e2ee = { keyProvider: keyProvider, worker: worker };
      }
      const room = new L.Room(roomOptions(e2ee, path));
      state.room = room;
      watch(room);
      const started = performance.now();
      await room.connect(url, token);
      state.joinMs = performance.now() - started;
      if (e2ee) await room.setE2EEEnabled(true);
      return { joinMs: state.joinMs, identity: room.localParticipant.identity };
    },
    async mic(on) {
      await state.room.localParticipant.setMicrophoneEnabled(on);
    },
    async camera(on, preset) {
      const resolution = L.VideoPresets[preset || "h720"].resolution;
      await state.room.localParticipant.setCameraEnabled(on, { resolution: resolution });
    },
    async share(on, audio) {
      await state.room.localParticipant.setScreenShareEnabled(on, { audio: !!audio });
    },
    async send(text, topic) {
      await state.room.localParticipant.publishData(new TextEncoder().encode(text), {
        reliable: true,
        topic: topic,
      });
    },
    async leave() {
      if (state.room) await state.room.disconnect();
    },
    events() {
      return state.events;
    },
    // The server's ids of this session: they stay the same across a resume.
    session() {
      const room = state.room;
      return room ? { sid: room.localParticipant.sid, state: room.state } : null;
    },
    remotes() {
      if (!state.room) return [];
      return Array.from(state.room.remoteParticipants.values()).map(function (p) {
        return {
          identity: p.identity,
          tracks: Array.from(p.trackPublications.values()).map(function (pub) {
            return {
              source: pub.source,
              subscribed: !!pub.track,
              muted: pub.isMuted,
              encrypted: pub.isEncrypted,
              mimeType: pub.mimeType || "",
            };
          }),
        };
      });
    },
    speaking() {
      return state.speaking;
    },
    isE2EEEnabled() {
      return state.room ? state.room.isE2EEEnabled : false;
    },
    // The loudest RMS of a remote audio track over a while (0 = silence).
    async audioPeak(identity, source, ms) {
      const pub = remoteTrack(identity, source);
      if (!pub) return -1;
      const ctx = new AudioContext();
      await ctx.resume();
      const node = ctx.createMediaStreamSource(new MediaStream([pub.track.mediaStreamTrack]));
      const analyser = ctx.createAnalyser();
      analyser.fftSize = 2048;
      node.connect(analyser);
      const buf = new Float32Array(analyser.fftSize);
      let peak = 0;
      const end = performance.now() + (ms || 1500);
      while (performance.now() < end) {
        analyser.getFloatTimeDomainData(buf);
        let sum = 0;
        for (let i = 0; i < buf.length; i++) sum += buf[i] * buf[i];
        peak = Math.max(peak, Math.sqrt(sum / buf.length));
        await sleep(10);
      }
      await ctx.close();
      return peak;
    },
    // What this page sends of its own video at the top layer: frame size and why the encoder
    // holds it below what was captured ("none", "cpu", "bandwidth").
    async sentVideo(source) {
      const pub = Array.from(state.room.localParticipant.trackPublications.values()).find(function (x) {
        return x.source === source;
      });
      if (!pub || !pub.track || !pub.track.sender) return null;
      const report = await pub.track.sender.getStats();
      let out = null;
      report.forEach(function (s) {
        if (s.type !== "outbound-rtp" || s.kind !== "video") return;
        if (out && (s.frameWidth || 0) <= out.width) return;
        out = {
          width: s.frameWidth || 0,
          height: s.frameHeight || 0,
          limitation: s.qualityLimitationReason || "none",
        };
      });
      return out;
    },
    // What the receiver decodes of a remote video: frame size, frames decoded and the codec.
    async videoStats(identity, source) {
      const pub = remoteTrack(identity, source);
      if (!pub) return null;
      const report = await pub.track.receiver.getStats();
      let out = null;
      const codecs = {};
      report.forEach(function (s) {
        if (s.type === "codec") codecs[s.id] = s.mimeType;
      });
      report.forEach(function (s) {
        if (s.type === "inbound-rtp" && s.kind === "video") {
          out = {
            width: s.frameWidth || 0,
            height: s.frameHeight || 0,
            framesDecoded: s.framesDecoded || 0,
            codec: codecs[s.codecId] || "",
          };
        }
      });
      return out;
    },
  };
  window.callRoom = function () {
    return state.room;
  };
  window.callReady = true;
})();
