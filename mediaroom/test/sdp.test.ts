import { describe, expect, it } from "vitest";
import { isSending, parseSections, rejectStoppedSections } from "../src/sdp.js";

const offer = [
  "v=0",
  "o=- 1 2 IN IP4 127.0.0.1",
  "s=-",
  "t=0 0",
  "a=group:BUNDLE 0 1 2 3",
  "m=application 9 UDP/DTLS/SCTP webrtc-datachannel",
  "a=mid:0",
  "m=audio 9 UDP/TLS/RTP/SAVPF 111",
  "a=mid:1",
  "a=sendonly",
  "a=msid:stream-a track-mic",
  "m=video 9 UDP/TLS/RTP/SAVPF 98",
  "a=mid:2",
  "a=sendonly",
  "a=msid:stream-b track-share",
  "a=rid:q send",
  "a=rid:h send",
  "a=simulcast:send q;h",
  "m=video 0 UDP/TLS/RTP/SAVPF 98",
  "a=mid:3",
  "a=inactive",
  "",
].join("\r\n");

describe("parseSections", () => {
  it("reads mids, directions, the track id of msid and the sent rids", () => {
    const s = parseSections(offer);
    expect(s.map((x) => [x.kind, x.mid, x.direction, x.trackId, x.rids, isSending(x)])).toEqual([
      ["application", "0", "sendrecv", undefined, [], true],
      ["audio", "1", "sendonly", "track-mic", [], true],
      ["video", "2", "sendonly", "track-share", ["q", "h"], true],
      ["video", "3", "inactive", undefined, [], false],
    ]);
  });
});

describe("rejectStoppedSections", () => {
  const answer = offer
    .replace(/a=sendonly/g, "a=recvonly")
    .replace("m=video 0 ", "m=video 9 ")
    .replace("a=inactive", "a=recvonly");

  it("takes a stopped section out of the bundle and rejects it", () => {
    const fixed = rejectStoppedSections(answer, offer);
    expect(fixed).toContain("a=group:BUNDLE 0 1 2\r\n");
    const last = parseSections(fixed)[3];
    expect(last).toMatchObject({ mid: "3", port: 0, direction: "inactive" });
    // The sections that go on are untouched.
    expect(parseSections(fixed).slice(0, 3)).toEqual(parseSections(answer).slice(0, 3));
  });

  it("leaves an answer alone when nothing was stopped", () => {
    const open = offer.replace("m=video 0 ", "m=video 9 ");
    expect(rejectStoppedSections(answer, open)).toBe(answer);
  });
});
