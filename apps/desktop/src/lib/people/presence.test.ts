import { describe, expect, it } from "vitest";
import {
  applyPeerUpdate,
  effectivePresence,
  peerPresenceChannelName,
  shouldFlipOnline,
  writesOfflineOnUnload,
} from "./presence";
import { profileFromRow, type PresenceState, type ProfileRow } from "../account/profiles";

const now = Date.parse("2026-12-15T12:00:00Z");
const ago = (s: number) => new Date(now - s * 1000).toISOString();

describe("effectivePresence", () => {
  it.each<[PresenceState, string | null, PresenceState]>([
    ["dnd", ago(89), "dnd"],
    ["dnd", ago(91), "offline"],
    ["online", ago(90), "online"],
    ["idle", ago(-60), "idle"],
    ["online", "not a date", "offline"],
    ["online", null, "offline"],
    ["invisible", null, "invisible"],
    ["offline", ago(1), "offline"],
  ])("%s seen %s → %s", (state, seen, expected) =>
    expect(effectivePresence(state, seen, now)).toBe(expected),
  );
});

describe("own presence transitions", () => {
  it.each<[PresenceState, boolean, boolean, boolean]>([
    // stored, first profile of this sign-in, flips online, unload writes offline
    ["offline", true, true, true],
    ["offline", false, false, true],
    ["online", true, false, true],
    ["idle", true, false, false],
    ["dnd", true, false, false],
    ["invisible", true, false, false],
  ])("stored %s (new sign-in %s): flip %s, unload write %s", (stored, newUser, flips, unloadWrites) => {
    expect(shouldFlipOnline(stored, newUser)).toBe(flips);
    expect(writesOfflineOnUnload(stored)).toBe(unloadWrites);
  });
});

describe("peer updates", () => {
  const known = { state: "dnd" as const, statusMessage: "busy" };
  it.each([
    [
      "a full row",
      { presence_state: "idle", status_message: "lunch" },
      { state: "idle", statusMessage: "lunch" },
    ],
    [
      "status_message null clears it",
      { presence_state: "online", status_message: null },
      { state: "online", statusMessage: null },
    ],
    [
      "a row without presence_state keeps the state",
      { status_message: "x" },
      { state: "dnd", statusMessage: "x" },
    ],
    [
      "a row without status_message keeps it",
      { presence_state: "online" },
      { state: "online", statusMessage: "busy" },
    ],
  ])("%s", (_n, row, expected) => expect(applyPeerUpdate(known, row)).toEqual(expected));

  it("starts from offline when nothing was known", () => {
    expect(applyPeerUpdate(null, {})).toEqual({ state: "offline", statusMessage: null });
  });

  it("names each watcher's channel with its own counter", () => {
    expect(peerPresenceChannelName("u1", 1)).toBe("peer-presence:u1:1");
    expect(peerPresenceChannelName("u1", 2)).not.toBe(peerPresenceChannelName("u1", 1));
  });
});

describe("profile rows", () => {
  const row: ProfileRow = {
    user_id: "u",
    username: "eva",
    display_name: "Eva",
    avatar_url: null,
    status_message: null,
    presence_state: "dnd",
    show_read_receipts: true,
    allow_dms_from_strangers: false,
    is_admin: false,
    locale: "de",
  };
  it.each([
    ["de", "de"],
    ["fr", "en"],
    [null, "en"],
  ])("locale %s reads as %s", (locale, expected) => {
    expect(profileFromRow({ ...row, locale }).locale).toBe(expected);
  });
});
