import { describe, expect, it } from "vitest";
import { RtpMunger, seqDiff } from "../src/rtpMunger.js";

const at = (sequenceNumber: number, timestamp: number) => ({ sequenceNumber, timestamp });

describe("RtpMunger", () => {
  it("passes the first source through unchanged, wrapping at 16 bits", () => {
    const m = new RtpMunger(90000);
    expect(m.map(at(65534, 100), 0)).toEqual(at(65534, 100));
    expect(m.map(at(65535, 200), 10)).toEqual(at(65535, 200));
    expect(m.map(at(0, 300), 20)).toEqual(at(0, 300));
  });

  it("continues sequence numbers and timestamps across a switch to another layer", () => {
    const m = new RtpMunger(90000);
    m.map(at(1000, 5_000), 0);
    m.map(at(1001, 8_000), 33);
    m.switchSource();
    // The new layer's numbers are unrelated; the subscriber sees the next number and a time
    // step of the wall-clock gap (33 ms at 90 kHz is 2970).
    expect(m.map(at(40_000, 900_000), 66)).toEqual(at(1002, 10_970));
    expect(m.map(at(40_001, 903_000), 99)).toEqual(at(1003, 13_970));
  });

  it("drops packets of a new source older than where it joined, but keeps late ones after it", () => {
    const m = new RtpMunger(90000);
    m.map(at(10, 0), 0);
    m.switchSource();
    expect(m.map(at(500, 0), 10)).toEqual(at(11, 900));
    expect(m.map(at(499, 0), 11)).toBeUndefined();
    expect(m.map(at(502, 0), 12)?.sequenceNumber).toBe(13);
    // A reordered packet of the current source still maps into its gap.
    expect(m.map(at(501, 0), 13)?.sequenceNumber).toBe(12);
  });

  it("keeps the timestamp moving forward even for a switch within one millisecond", () => {
    const m = new RtpMunger(48000);
    m.map(at(1, 4_294_967_000), 5);
    m.switchSource();
    expect(m.map(at(9, 77), 5)).toEqual(at(2, 4_294_967_001));
  });

  it.each([
    [1, 0, 1],
    [0, 65535, 1],
    [65535, 0, -1],
    [100, 40_000, 25_636],
    [40_000, 100, -25_636],
  ])("seqDiff(%i, %i) = %i", (a, b, d) => {
    expect(seqDiff(a, b)).toBe(d);
  });
});
