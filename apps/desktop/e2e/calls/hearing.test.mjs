// What people hear in a call, measured at their speakers: each one's microphone is a tone of its
// own and each one's speakers are a sink of their own, recorded while they deafen, turn someone up,
// watch and silence a share, change a setting while muted, and talk with push-to-talk.
import assert from "node:assert/strict";
import { test } from "node:test";
import {
  click,
  connectPair,
  conversationOf,
  hears,
  hearsNothingOf,
  kindIs,
  peoplePerTest,
  openChat,
  sleep,
  until,
} from "./harness.mjs";

const caller = peoplePerTest();

/** Sets a stored call setting and reloads, as a setting kept from an earlier session would be. */
async function withStoredSetting(p, key, value, conversationId) {
  await p.page.evaluate(([k, v]) => window.localStorage.setItem(k, JSON.stringify(v)), [key, value]);
  await openChat(p, conversationId);
}

test("deafen, a person's volume and a share's watching decide what the speakers play", async () => {
  const [alice, bob] = [await caller("alice"), await caller("bob")];
  const conv = await conversationOf([alice, bob]);
  await openChat(alice, conv);
  await withStoredSetting(alice, "quorvin.screenshare", { includeSystemAudio: true }, conv);
  await openChat(bob, conv);
  await connectPair(alice, bob);
  await hears(bob, alice, "alice");
  await hears(alice, bob, "bob");

  // 200 % doubles what bob's speakers play of alice. At 100 % the louder of two recordings, so that
  // a gap of a loaded machine's playback does not lower the mark; 200 % may take a moment.
  const level = async () => (await bob.hear(2000, [alice.tone]))[alice.tone];
  const full = Math.max(await level(), await level());
  await bob.page.locator(`[data-testid="participant-tile"][data-user-id="${alice.userId}"]`).click({
    button: "right",
  });
  const slider = bob.page.getByRole("slider", { name: /alice/ });
  await slider.fill("2");
  let doubled = 0;
  await until(async () => (doubled = await level()) > full * 1.6, "alice at 200 %", 20_000, 0).catch(() =>
    assert.fail(`alice at 200 % plays ${doubled} against ${full} at 100 %`),
  );
  await slider.fill("1");
  await bob.page.keyboard.press("Escape");

  // Deafened, bob's speakers play nothing of alice; undeafened, alice again.
  await click(bob, "Deafen");
  await hearsNothingOf(bob, alice, "alice while deafened");
  await click(bob, "Undeafen");
  await hears(bob, alice, "alice after undeafening");

  // Alice's voice closed, what bob could hear of her is her share's sound: nothing until he
  // watches, nothing once he silences it or stops watching.
  await click(alice, "Mute");
  await hearsNothingOf(bob, alice, "alice muted");
  await click(alice, "Share screen");
  const view = bob.page.locator(`[data-testid="screen-share-view"][data-user-id="${alice.userId}"]`);
  await view.waitFor({ timeout: 30_000 });
  await sleep(2000);
  await hearsNothingOf(bob, alice, "alice's share unwatched");
  await view.getByRole("button", { name: "Watch screen" }).click();
  await hears(bob, alice, "alice's share watched");
  await view.click({ button: "right" });
  await bob.page.getByRole("menuitem", { name: "Mute audio" }).click();
  await hearsNothingOf(bob, alice, "alice's share silenced");
});

test("changing a setting while muted and deafened rebuilds the microphone closed", async () => {
  const [alice, bob] = [await caller("alice"), await caller("bob")];
  const conv = await conversationOf([alice, bob]);
  await openChat(alice, conv);
  await openChat(bob, conv);
  await connectPair(alice, bob);
  await hears(bob, alice, "alice");
  await click(alice, "Mute");
  await click(alice, "Deafen");
  await hearsNothingOf(bob, alice, "alice muted and deafened");

  await alice.page.getByRole("link", { name: "Settings" }).click();
  const noise = alice.page.getByRole("switch", { name: "Noise suppression" });
  await noise.click();
  await until(async () => (await noise.getAttribute("aria-checked")) === "true", "noise suppression on");
  await alice.page.goBack();
  await kindIs(alice, "connected");
  // The rebuilt microphone is published again; give it the time a new track takes to be heard.
  await sleep(3000);
  await hearsNothingOf(bob, alice, "alice after the rebuild");
  assert.equal(await alice.page.getByRole("button", { name: "Unmute", exact: true }).count(), 1);
  assert.equal(await alice.page.getByRole("button", { name: "Undeafen", exact: true }).count(), 1);
});

test("the push-to-talk key talks and never acts on the focused call control", async () => {
  const [alice, bob] = [await caller("alice"), await caller("bob")];
  const conv = await conversationOf([alice, bob]);
  await openChat(alice, conv);
  await withStoredSetting(alice, "quorvin.ptt", { enabled: true, key: "Space", keyLabel: "Space" }, conv);
  await openChat(bob, conv);
  await connectPair(alice, bob);
  await hearsNothingOf(bob, alice, "alice until she holds the key");

  const camera = alice.page.getByRole("button", { name: "Camera", exact: true }).first();
  const participants = alice.page.getByRole("button", { name: "Participants", exact: true }).first();
  const hangup = alice.page.getByRole("button", { name: "Hang up", exact: true }).first();
  await camera.click();
  await until(async () => (await camera.getAttribute("aria-pressed")) === "true", "alice's camera on");
  const cases = [
    ["Camera, just clicked on", null, async () => (await camera.getAttribute("aria-pressed")) === "true"],
    [
      "Participants",
      participants,
      async () => (await alice.page.getByTestId("participant-row").count()) === 0,
    ],
    ["Hang up", hangup, async () => (await alice.kind()) === "connected"],
  ];
  for (const [name, control, unchanged] of cases) {
    if (control) await control.focus();
    await alice.page.keyboard.down("Space");
    await hears(bob, alice, `alice holding the key on ${name}`);
    await alice.page.keyboard.up("Space");
    await hearsNothingOf(bob, alice, `alice after releasing the key on ${name}`);
    assert.ok(await unchanged(), `the key pressed ${name}`);
  }
});
