// What a subscriber's section sends when it carries one track after another: the section keeps its
// SSRC, so the later track must go on from the earlier one's numbers, or the subscriber's SRTP
// replay window and frame buffer drop it as old (about half the time, as the publishers' random
// starting numbers fall). And a video's key frames: a new copy starts at one, and a subscriber
// that lost it (it had not taken its section yet) gets another when it asks.
import { TrackInfo, TrackType } from "@livekit/protocol";
import { RTCRtpCodecParameters, type RTCRtpReceiver, type RTCRtpSender, RtpHeader, RtpPacket } from "werift";
import { afterEach, describe, expect, it, vi } from "vitest";
import { seqDiff } from "../src/rtpMunger.js";
import { DownTrack, PublishedTrack } from "../src/track.js";

afterEach(() => {
  vi.useRealTimers();
});

function audioTrack(sid: string): PublishedTrack {
  const track = new PublishedTrack(
    new TrackInfo({ sid, type: TrackType.AUDIO }),
    `cid-${sid}`,
    undefined,
    () => {
      // levels are not looked at here
    },
  );
  track.codec = new RTCRtpCodecParameters({
    mimeType: "audio/opus",
    clockRate: 48000,
    channels: 2,
    payloadType: 111,
  });
  return track;
}

/** The sending side of one section, recording what goes out on it; `askForKeyFrame` is its PLI. */
function section() {
  const sent: RtpHeader[] = [];
  const onPli = new Set<() => void>();
  const sender = {
    onPictureLossIndication: {
      subscribe: (fn: () => void) => {
        onPli.add(fn);
        return { unSubscribe: () => onPli.delete(fn) };
      },
    },
    sendRtp: (packet: RtpPacket) => {
      sent.push(packet.header);
      return Promise.resolve();
    },
  } as unknown as RTCRtpSender;
  const askForKeyFrame = () => {
    for (const fn of onPli) fn();
  };
  return { sender, sent, askForKeyFrame };
}

/** A published VP9 video: `frame` brings one as from its publisher, `asked` its key-frame requests. */
function video(sid: string) {
  const arrive = new Set<(rtp: RtpPacket) => void>();
  const asked: number[] = [];
  const receiver = {
    tracks: [
      { rid: undefined, onReceiveRtp: { subscribe: (fn: (rtp: RtpPacket) => void) => arrive.add(fn) } },
    ],
    sendRtcpPLI: () => {
      asked.push(Date.now());
      return Promise.resolve();
    },
  } as unknown as RTCRtpReceiver;
  const track = new PublishedTrack(
    new TrackInfo({ sid, type: TrackType.VIDEO }),
    `cid-${sid}`,
    "video/VP9",
    () => {
      // no levels for video
    },
  );
  track.codec = new RTCRtpCodecParameters({ mimeType: "video/VP9", clockRate: 90000, payloadType: 98 });
  track.attach(receiver);
  let seq = 100;
  const frame = (key: boolean) => {
    seq += 1;
    const header = new RtpHeader({ sequenceNumber: seq, timestamp: seq * 3000, ssrc: 4242, payloadType: 98 });
    // The payload descriptor: B set, P (inter-picture) set on a delta frame.
    const packet = new RtpPacket(header, Buffer.from([key ? 0x08 : 0x48, 0, 0]));
    for (const fn of arrive) fn(packet);
  };
  return { track, asked, frame };
}

/** Twenty milliseconds of Opus per packet, from the given starting numbers. */
function speak(down: DownTrack, from: { seq: number; ts: number }, count: number, startMs: number) {
  for (let i = 0; i < count; i++) {
    const header = new RtpHeader({
      sequenceNumber: (from.seq + i) % 0x10000,
      timestamp: (from.ts + 960 * i) % 0x100000000,
      payloadType: 111,
    });
    down.push("", new RtpPacket(header, Buffer.from([0xf8, 0xff, 0xfe])), startMs + 20 * i);
  }
}

describe("a section that carries one track after another", () => {
  // The second track's numbers behind the first's, just ahead of them, and across the wrap.
  it.each([
    ["behind", { seq: 30_000, ts: 3_000_000_000 }, { seq: 100, ts: 5_000 }],
    ["ahead", { seq: 100, ts: 5_000 }, { seq: 20_000, ts: 90_000 }],
    ["across the wrap", { seq: 65_500, ts: 4_294_960_000 }, { seq: 65_530, ts: 4_294_967_000 }],
  ])("goes on from the earlier track's numbers when the later one starts %s", (_, first, second) => {
    const { sender, sent } = section();
    const before = new DownTrack(audioTrack("TR_1"), sender, "PA_sub");
    speak(before, first, 50, 0);
    before.close();
    const after = new DownTrack(audioTrack("TR_2"), sender, "PA_sub");
    speak(after, second, 50, 5_000);

    const seqs = sent.map((h) => h.sequenceNumber);
    const times = sent.map((h) => h.timestamp);
    expect(sent).toHaveLength(100);
    expect(seqs.slice(1).map((seq, i) => seqDiff(seq, seqs[i] ?? 0))).toEqual(Array(99).fill(1));
    // Time moves on by the silence between them: from 980 ms to 5 s at 48 kHz.
    const step = ((times[50] ?? 0) - (times[49] ?? 0) + 0x100000000) % 0x100000000;
    expect(step).toBe(((5_000 - 980) * 48_000) / 1000);
  });

  it("starts a track's first section with the publisher's own numbers", () => {
    const { sender, sent } = section();
    speak(new DownTrack(audioTrack("TR_1"), sender, "PA_sub"), { seq: 777, ts: 12_345 }, 2, 0);
    expect(sent.map((h) => [h.sequenceNumber, h.timestamp])).toEqual([
      [777, 12_345],
      [778, 13_305],
    ]);
  });
});

describe("a video's key frames for a subscriber", () => {
  it("a new copy asks the publisher for one and starts there; a subscriber that lost it asks for another", () => {
    vi.useFakeTimers({ now: 10_000 });
    const cam = video("TR_cam");
    const { sender, sent, askForKeyFrame } = section();
    new DownTrack(cam.track, sender, "PA_sub");
    cam.frame(false);
    expect(cam.asked).toEqual([10_000]);
    expect(sent).toHaveLength(0);
    cam.frame(true);
    cam.frame(false);
    expect(sent).toHaveLength(2);

    // Asks reach the publisher at most every 250 ms, whoever makes them.
    vi.setSystemTime(10_300);
    askForKeyFrame();
    vi.setSystemTime(10_400);
    askForKeyFrame();
    vi.setSystemTime(10_600);
    askForKeyFrame();
    expect(cam.asked).toEqual([10_000, 10_300, 10_600]);
  });

  it("in a section that carried another video, the subscriber's asks go to the new one's publisher", () => {
    vi.useFakeTimers({ now: 20_000 });
    const [first, second] = [video("TR_1"), video("TR_2")];
    const { sender, sent, askForKeyFrame } = section();
    const before = new DownTrack(first.track, sender, "PA_sub");
    first.frame(true);
    before.close();
    new DownTrack(second.track, sender, "PA_sub");
    second.frame(true);
    expect(sent).toHaveLength(2);
    vi.setSystemTime(21_000);
    askForKeyFrame();
    expect(first.asked).toEqual([20_000]);
    expect(second.asked).toEqual([20_000, 21_000]);
  });
});
