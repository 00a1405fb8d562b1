import { describe, expect, it } from "vitest";
import { SpeakerTracker } from "../src/speakers.js";

describe("SpeakerTracker", () => {
  it("reports a speaker once when it starts, and silence after the hold time", () => {
    const t = new SpeakerTracker({ thresholdDbov: 50, holdWindows: 2 });
    t.observe("A", 80);
    t.observe("A", 20); // the loudest of the window counts
    expect(t.close()).toEqual([{ sid: "A", level: 0.1, active: true }]);
    t.observe("A", 21);
    expect(t.close()).toEqual([]); // same level: nothing new
    expect(t.close()).toEqual([]); // one quiet window is a pause between words
    expect(t.close()).toEqual([{ sid: "A", level: 0, active: false }]);
    expect(t.close()).toEqual([]);
  });

  it("reports a level again only when it moved noticeably", () => {
    const t = new SpeakerTracker({ thresholdDbov: 50, holdWindows: 1 });
    t.observe("A", 20);
    t.close();
    t.observe("A", 6);
    const [change] = t.close();
    expect(change?.active).toBe(true);
    expect(change?.level).toBeCloseTo(0.501, 3);
  });

  it("keeps quiet participants out, and reports a speaker who leaves as silent", () => {
    const t = new SpeakerTracker({ thresholdDbov: 50, holdWindows: 2 });
    t.observe("quiet", 127);
    t.observe("loud", 30);
    expect(t.close().map((c) => c.sid)).toEqual(["loud"]);
    expect(t.remove("loud")).toEqual([{ sid: "loud", level: 0, active: false }]);
    expect(t.remove("quiet")).toEqual([]);
  });
});
