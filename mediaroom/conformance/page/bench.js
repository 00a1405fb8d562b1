// Measuring helpers of the call page: a tone that can be pulsed, an onset detector, and a direct
// peer connection between two pages for the floor of the figures.
(function () {
  "use strict";
  const L = window.LivekitClient;
  let tone = null;
  const onsets = [];
  let direct = null;

  function now() {
    return performance.timeOrigin + performance.now();
  }

  function makeTone() {
    if (tone) return tone;
    const ctx = new AudioContext();
    const osc = ctx.createOscillator();
    osc.frequency.value = 880;
    const gain = ctx.createGain();
    gain.gain.value = 0;
    const dest = ctx.createMediaStreamDestination();
    osc.connect(gain).connect(dest);
    osc.start();
    tone = { ctx: ctx, gain: gain, track: dest.stream.getAudioTracks()[0] };
    return tone;
  }

  function detect(track) {
    const ctx = new AudioContext();
    const src = ctx.createMediaStreamSource(new MediaStream([track]));
    const analyser = ctx.createAnalyser();
    analyser.fftSize = 256;
    src.connect(analyser);
    const buf = new Float32Array(analyser.fftSize);
    let loud = false;
    // Polled rather than rendered: the figure includes this poll's few milliseconds, as does the floor.
    setInterval(function () {
      analyser.getFloatTimeDomainData(buf);
      let sum = 0;
      for (let i = 0; i < buf.length; i++) sum += buf[i] * buf[i];
      const rms = Math.sqrt(sum / buf.length);
      if (!loud && rms > 0.05) onsets.push(now());
      loud = rms > 0.02;
    }, 2);
    return ctx.resume();
  }

  window.bench = {
    async publishTone() {
      const t = makeTone();
      await t.ctx.resume();
      await window.callRoom().localParticipant.publishTrack(t.track, {
        source: L.Track.Source.Microphone,
        dtx: false,
        red: false,
      });
    },
    async listenTo(identity) {
      const room = window.callRoom();
      for (let i = 0; i < 200; i++) {
        const p = Array.from(room.remoteParticipants.values()).find(function (x) {
          return x.identity === identity;
        });
        const pub = p && p.getTrackPublication(L.Track.Source.Microphone);
        if (pub && pub.track) return detect(pub.track.mediaStreamTrack);
        await new Promise(function (r) {
          setTimeout(r, 50);
        });
      }
      throw new Error("no microphone of " + identity);
    },
    // Sounds the tone for 60 ms; gives the wall-clock time it was started.
    pulse() {
      const t = makeTone();
      const at = now();
      t.gain.gain.setValueAtTime(1, t.ctx.currentTime);
      t.gain.gain.setValueAtTime(0, t.ctx.currentTime + 0.06);
      return at;
    },
    onsets() {
      return onsets.slice();
    },
    // RTP packets and bytes received so far, per remote stream.
    async inbound() {
      const room = window.callRoom();
      const packets = {};
      let bytes = 0;
      for (const p of room.remoteParticipants.values()) {
        for (const pub of p.trackPublications.values()) {
          if (!pub.track || !pub.track.receiver) continue;
          const report = await pub.track.receiver.getStats();
          report.forEach(function (s) {
            if (s.type === "inbound-rtp") {
              packets[p.identity + "/" + pub.trackSid] = s.packetsReceived || 0;
              bytes += s.bytesReceived || 0;
            }
          });
        }
      }
      return { packets: packets, bytes: bytes };
    },
    // A direct connection: the offering page sends the tone, the answering one listens.
    async directOffer() {
      const t = makeTone();
      await t.ctx.resume();
      direct = new RTCPeerConnection();
      direct.addTrack(t.track);
      await direct.setLocalDescription(await direct.createOffer());
      await gathered(direct);
      return direct.localDescription.sdp;
    },
    async directAnswer(sdp) {
      direct = new RTCPeerConnection();
      const got = new Promise(function (resolve) {
        direct.ontrack = function (e) {
          resolve(e.track);
        };
      });
      await direct.setRemoteDescription({ type: "offer", sdp: sdp });
      await direct.setLocalDescription(await direct.createAnswer());
      await gathered(direct);
      got.then(function (track) {
        const el = new Audio();
        el.srcObject = new MediaStream([track]);
        el.muted = false;
        el.play().catch(function () {});
        detect(track);
      });
      return direct.localDescription.sdp;
    },
    async directFinish(sdp) {
      await direct.setRemoteDescription({ type: "answer", sdp: sdp });
      await connected(direct);
    },
    async directConnected() {
      await connected(direct);
    },
  };

  function gathered(pc) {
    if (pc.iceGatheringState === "complete") return Promise.resolve();
    return new Promise(function (resolve) {
      pc.addEventListener("icegatheringstatechange", function () {
        if (pc.iceGatheringState === "complete") resolve();
      });
    });
  }

  function connected(pc) {
    if (pc.connectionState === "connected") return Promise.resolve();
    return new Promise(function (resolve, reject) {
      pc.addEventListener("connectionstatechange", function () {
        if (pc.connectionState === "connected") resolve();
        if (pc.connectionState === "failed") reject(new Error("direct connection failed"));
      });
    });
  }
})();
