// What we offer a client to receive on, checked against a real answering connection: ended tracks'
// sections stay open and inactive in the bundle, and carry later tracks once the client took them
// as inactive.
import { TrackInfo, TrackType } from "@livekit/protocol";
import { RTCPeerConnection, RTCRtpCodecParameters } from "werift";
import { afterEach, describe, expect, it } from "vitest";
import { SubscriberPeer } from "../src/peers.js";
import { parseSections } from "../src/sdp.js";
import { PublishedTrack } from "../src/track.js";

const opus = () =>
  new RTCRtpCodecParameters({ mimeType: "audio/opus", clockRate: 48000, channels: 2, payloadType: 111 });

function audioTrack(sid: string): PublishedTrack {
  const track = new PublishedTrack(
    new TrackInfo({ sid, type: TrackType.AUDIO }),
    `cid-${sid}`,
    undefined,
    () => {
      // levels are not looked at here
    },
  );
  track.codec = opus();
  return track;
}

const closers: (() => void)[] = [];
afterEach(() => {
  for (const close of closers.splice(0)) close();
});

/** A subscriber and a client that answers every offer once told to. */
function pair() {
  const client = new RTCPeerConnection({ bundlePolicy: "max-bundle" });
  const offers: { sdp: string; id: number }[] = [];
  const peer = new SubscriberPeer(
    "PA_sub",
    () => undefined,
    (sdp, id) => offers.push({ sdp, id }),
  );
  closers.push(() => {
    peer.close();
    void client.close();
  });
  const nextOffer = async (seen: number) => {
    for (let i = 0; i < 100 && offers.length <= seen; i++) await new Promise((r) => setTimeout(r, 10));
    const offer = offers[seen];
    if (!offer) throw new Error("no offer");
    return offer;
  };
  const answer = async (offer: { sdp: string; id: number }) => {
    await client.setRemoteDescription({ type: "offer", sdp: offer.sdp });
    await client.setLocalDescription(await client.createAnswer());
    await peer.accept(client.localDescription?.sdp ?? "", offer.id);
  };
  return { peer, offers, nextOffer, answer };
}

function bundle(sdp: string): string[] {
  return /a=group:BUNDLE (.*)/.exec(sdp)?.[1]?.trim().split(" ") ?? [];
}

describe("the sections a subscriber is offered", () => {
  it("keep an ended track's section open and inactive in the bundle, then give it to the next track", async () => {
    const { peer, nextOffer, answer } = pair();
    const [first, second, third] = [audioTrack("TR_1"), audioTrack("TR_2"), audioTrack("TR_3")];
    peer.subscribe(first, "PA_a");
    peer.subscribe(second, "PA_b");
    await answer(await nextOffer(0));

    // The first track ends: its section leads the bundle, and a rejected lead would take the
    // whole bundle down with it in the client's eyes.
    peer.unsubscribe(first);
    const ended = await nextOffer(1);
    const sections = parseSections(ended.sdp);
    expect(sections.map((s) => [s.mid, s.port, s.direction])).toEqual([
      ["0", 9, "inactive"],
      ["1", 9, "sendonly"],
    ]);
    expect(bundle(ended.sdp)).toEqual(["0", "1"]);
    await answer(ended);

    peer.subscribe(third, "PA_c");
    const reused = await nextOffer(2);
    const after = parseSections(reused.sdp);
    expect(after.map((s) => [s.mid, s.direction])).toEqual([
      ["0", "sendonly"],
      ["1", "sendonly"],
    ]);
    expect(reused.sdp).toContain("a=msid:PA_c|TR_3 TR_3");
    expect(peer.sectionCount).toBe(2);
  });

  it("does not hand a section to a new track before the client took it as inactive", async () => {
    const { peer, nextOffer, answer } = pair();
    const [first, second] = [audioTrack("TR_1"), audioTrack("TR_2")];
    peer.subscribe(first, "PA_a");
    await answer(await nextOffer(0));
    peer.unsubscribe(first);
    peer.subscribe(second, "PA_b");
    const offer = await nextOffer(1);
    // The client would see only a changed stream on the receiver it has, and no new track.
    expect(parseSections(offer.sdp).map((s) => [s.mid, s.direction])).toEqual([
      ["0", "inactive"],
      ["1", "sendonly"],
    ]);
  });
});
