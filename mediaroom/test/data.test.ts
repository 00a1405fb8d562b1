import { DataPacket, DataPacket_Kind, SpeakerInfo, ActiveSpeakerUpdate, UserPacket } from "@livekit/protocol";
import { describe, expect, it } from "vitest";
import { relayData } from "../src/data.js";

const alice = { sid: "PA_a", identity: "alice", canPublishData: true };
const peers = [
  { sid: "PA_a", identity: "alice" },
  { sid: "PA_b", identity: "bob" },
  { sid: "PA_c", identity: "carol" },
];

function user(fields: Partial<UserPacket>, packet: Partial<DataPacket> = {}): Uint8Array {
  return new DataPacket({
    kind: DataPacket_Kind.RELIABLE,
    ...packet,
    value: { case: "user", value: new UserPacket({ payload: new Uint8Array([1, 2]), ...fields }) },
  }).toBinary();
}

describe("relayData", () => {
  it("stamps the real sender over whatever the client wrote", () => {
    const out = relayData(
      user({ participantIdentity: "bob" }, { participantIdentity: "bob", sequence: 7 }),
      alice,
      peers,
    );
    expect(out?.to).toEqual(["PA_b", "PA_c"]);
    const p = DataPacket.fromBinary(out?.bytes ?? new Uint8Array());
    expect(p.participantIdentity).toBe("alice");
    expect(p.participantSid).toBe("PA_a");
    expect(p.sequence).toBe(7);
    expect(p.value.case === "user" && p.value.value.participantIdentity).toBe("alice");
    expect(p.value.case === "user" && Array.from(p.value.value.payload)).toEqual([1, 2]);
  });

  it.each([
    ["packet destinations", user({}, { destinationIdentities: ["carol"] }), ["PA_c"]],
    ["user packet destinations", user({ destinationIdentities: ["bob"] }), ["PA_b"]],
    ["destination sids", user({ destinationSids: ["PA_c"] }), ["PA_c"]],
    ["never back to the sender", user({ destinationIdentities: ["alice"] }), []],
    ["an unknown destination", user({ destinationIdentities: ["mallory"] }), []],
  ])("honours %s", (_name, bytes, to) => {
    expect(relayData(bytes, alice, peers)?.to).toEqual(to);
  });

  it.each([
    ["without the data grant", user({}), { ...alice, canPublishData: false }],
    ["unreadable bytes", new Uint8Array([0xff, 0xff, 0xff]), alice],
    ["an empty packet", new DataPacket({}).toBinary(), alice],
    [
      "a speaker update only the server sends",
      new DataPacket({
        value: {
          case: "speaker",
          value: new ActiveSpeakerUpdate({ speakers: [new SpeakerInfo({ sid: "PA_b", active: true })] }),
        },
      }).toBinary(),
      alice,
    ],
  ])("drops %s", (_name, bytes, sender) => {
    expect(relayData(bytes, sender, peers)).toBeUndefined();
  });
});
