import {
  PictureLossIndication,
  ReceiverEstimatedMaxBitrate,
  RtcpPayloadSpecificFeedback,
  type RtcpPacket,
} from "werift";
import { afterEach, describe, expect, it } from "vitest";
import { createPeer, type PeerRole } from "../src/rtc.js";

interface Router {
  ssrcTable: Record<number, unknown>;
  routeRtcp: (packet: RtcpPacket) => void;
}

/** Something in the router's table that notes what it is handed. */
const recipient = (type: "sender" | "receiver") => {
  const got: RtcpPacket[] = [];
  return { type, got, handleRtcpPacket: (p: RtcpPacket) => got.push(p) };
};

const peers: { close: () => Promise<void> }[] = [];
afterEach(async () => {
  await Promise.all(peers.splice(0).map((pc) => pc.close()));
});

// A browser on one connection sends its feedback from the SSRC of its own published stream.
const ownStream = 111;
const forwarded = 222;

function routerOf(role: PeerRole) {
  const pc = createPeer(role);
  peers.push(pc);
  const router = (pc as unknown as { router: Router }).router;
  const published = recipient("receiver");
  const sender = recipient("sender");
  router.ssrcTable[ownStream] = published;
  router.ssrcTable[forwarded] = sender;
  return { router, published, sender };
}

describe("picture-loss indications", () => {
  it.each<PeerRole>(["single", "subscriber", "publisher"])(
    "on a %s connection reach the sender of the stream they are about",
    (role) => {
      const { router, published, sender } = routerOf(role);
      router.routeRtcp(
        new RtcpPayloadSpecificFeedback({
          feedback: new PictureLossIndication({ senderSsrc: ownStream, mediaSsrc: forwarded }),
        }),
      );
      expect(sender.got).toHaveLength(1);
      expect(published.got).toHaveLength(0);
    },
  );

  it("leave the rest of the feedback where werift sends it", () => {
    const { router, published, sender } = routerOf("single");
    router.routeRtcp(
      new RtcpPayloadSpecificFeedback({
        feedback: new ReceiverEstimatedMaxBitrate({
          senderSsrc: forwarded,
          mediaSsrc: 0,
          ssrcNum: 1,
          brExp: 0,
          brMantissa: 1000,
          bitrate: 1000n,
          ssrcFeedbacks: [ownStream],
        }),
      }),
    );
    expect(published.got).toHaveLength(1);
    expect(sender.got).toHaveLength(0);
  });
});
