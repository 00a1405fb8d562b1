import { describe, expect, it } from "vitest";
import { readSettings } from "../src/settings.js";

const keys = { LIVEKIT_API_KEY: "k", LIVEKIT_API_SECRET: "s".repeat(32) };

describe("readSettings", () => {
  it("takes the defaults beside the key pair", () => {
    const s = readSettings(keys);
    expect(s).toMatchObject({
      host: "127.0.0.1",
      port: 7880,
      pingInterval: 5,
      pingTimeout: 15,
      resumeWindow: 20,
    });
  });

  it.each([
    [{}, "LIVEKIT_API_KEY and LIVEKIT_API_SECRET are required"],
    [{ ...keys, LIVEKIT_API_SECRET: "short" }, "at least 32 characters"],
    [{ ...keys, MEDIAROOM_PORT: "http" }, "MEDIAROOM_PORT must be a whole number"],
    [{ ...keys, MEDIAROOM_MAX_ROOMS: "0" }, "MEDIAROOM_MAX_ROOMS"],
    [{ ...keys, MEDIAROOM_PING_INTERVAL: "10", MEDIAROOM_PING_TIMEOUT: "10" }, "longer than"],
    [{ ...keys, MEDIAROOM_MAX_QUEUED_BYTES: "100" }, "MEDIAROOM_MAX_QUEUED_BYTES"],
    [{ ...keys, MEDIAROOM_RESUME_WINDOW: "-1" }, "MEDIAROOM_RESUME_WINDOW"],
  ])("refuses %o", (env, message) => {
    expect(() => readSettings(env)).toThrow(message);
  });
});
