import "fake-indexeddb/auto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../../test/fakeShell";
import {
  chimeGapMs,
  clearCustomNotificationSound,
  getCustomNotificationSoundMeta,
  onNotificationSoundChange,
  playNotificationChime,
  resetNotificationSound,
  setCustomNotificationSound,
  soundLimitBytes,
} from "./notificationSound";
import {
  ensureNotificationPermission,
  notificationAskedKey,
  resetNotificationPermission,
  sendNotification,
} from "./osNotify";
import { updateTrayUnread } from "./trayUnread";

let shell: FakeShell | null = null;
afterEach(() => {
  shell?.remove();
  shell = null;
  vi.restoreAllMocks();
  vi.useRealTimers();
  window.localStorage.clear();
});

describe("tray unread count", () => {
  it.each([
    [3.7, { count: 3 }],
    [-2, { count: 0 }],
    [0, { count: 0 }],
    [Number.NaN, { count: null }],
  ])("%s is sent as %j", async (total, payload) => {
    shell = installFakeShell();
    await updateTrayUnread(total);
    expect(shell.calls).toEqual([
      { cmd: "plugin:event|emit", args: { event: "tray-unread-update", payload } },
    ]);
  });

  it("sends nothing in a plain browser and never throws", async () => {
    await expect(updateTrayUnread(4)).resolves.toBeUndefined();
    shell = installFakeShell();
    shell.handlers["plugin:event|emit"] = () => {
      throw new Error("gone");
    };
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await updateTrayUnread(1);
    expect(console.warn).toHaveBeenCalledWith("updateTrayUnread failed", expect.any(Error));
  });
});

describe("desktop notifications", () => {
  const shown: { title: string; options: unknown }[] = [];
  let permission: NotificationPermission = "default";
  let requests = 0;
  beforeEach(() => {
    resetNotificationPermission();
    shown.length = 0;
    requests = 0;
    permission = "default";
    // The page's Notification, as the shell's notification plugin supplies it.
    class FakeNotification {
      static get permission() {
        return permission;
      }
      static async requestPermission() {
        requests += 1;
        return "granted" as const;
      }
      constructor(title: string, options: unknown) {
        shown.push({ title, options });
      }
    }
    vi.stubGlobal("Notification", FakeNotification);
    vi.spyOn(document, "hasFocus").mockReturnValue(false);
  });
  afterEach(() => vi.unstubAllGlobals());

  it("outside the shell answers false without touching storage and shows nothing", async () => {
    const setItem = vi.spyOn(Storage.prototype, "setItem");
    expect(await ensureNotificationPermission()).toBe(false);
    await sendNotification({ title: "Neue Nachricht" });
    expect(setItem).not.toHaveBeenCalled();
    expect(shown).toEqual([]);
  });

  it("asks once per installation, then caches the answer for the page's life", async () => {
    shell = installFakeShell();
    shell.handlers["plugin:notification|is_permission_granted"] = () => false;
    expect(await ensureNotificationPermission()).toBe(true);
    expect(window.localStorage.getItem(notificationAskedKey)).toBe("1");
    expect(await ensureNotificationPermission()).toBe(true);
    expect(requests).toBe(1);
    expect(shell.calls.filter((c) => c.cmd === "plugin:notification|is_permission_granted")).toHaveLength(1);
  });

  it("does not ask again once asked, and shows nothing without permission", async () => {
    shell = installFakeShell();
    shell.handlers["plugin:notification|is_permission_granted"] = () => false;
    window.localStorage.setItem(notificationAskedKey, "1");
    await sendNotification({ title: "Neue Nachricht", body: "hi" });
    expect(requests).toBe(0);
    expect(shown).toEqual([]);
  });

  it.each([
    ["a body", { title: "Neue Nachricht", body: "Anna: hi" }, { body: "Anna: hi" }],
    ["an empty body", { title: "Neue Nachricht", body: "" }, {}],
  ])("with %s shows the title and only a non-empty body", async (_what, message, options) => {
    shell = installFakeShell();
    permission = "granted";
    await sendNotification(message);
    expect(shown).toEqual([{ title: "Neue Nachricht", options }]);
  });

  it("shows nothing while the user looks at the window", async () => {
    shell = installFakeShell();
    permission = "granted";
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    await sendNotification({ title: "Neue Nachricht" });
    expect(shown).toEqual([]);
  });
});

describe("chime", () => {
  const started: number[] = [];
  beforeEach(() => {
    started.length = 0;
    resetNotificationSound();
    // Web Audio at the edge: counts the tones that start.
    const node = () => ({
      connect: () => undefined,
      gain: {
        value: 0,
        setValueAtTime: () => undefined,
        linearRampToValueAtTime: () => undefined,
        exponentialRampToValueAtTime: () => undefined,
      },
    });
    class FakeAudioContext {
      state = "running";
      currentTime = 0;
      destination = {};
      createGain = node;
      createOscillator = () => ({
        ...node(),
        type: "",
        frequency: { value: 0 },
        start: (t: number) => started.push(t),
        stop: () => undefined,
      });
      createBufferSource = () => ({ ...node(), buffer: null, start: () => started.push(-1) });
      decodeAudioData = async () => {
        throw new Error("not audio");
      };
    }
    vi.stubGlobal("AudioContext", FakeAudioContext);
  });
  afterEach(() => vi.unstubAllGlobals());

  it("lets through calls at 0 and 900 ms, not the one at 500 ms", async () => {
    vi.useFakeTimers({ now: 1_000_000 });
    for (const at of [0, 500, 900]) {
      vi.setSystemTime(1_000_000 + at);
      playNotificationChime();
      await vi.runAllTimersAsync();
    }
    // Two tones per chime.
    expect(started).toHaveLength(4);
    expect(chimeGapMs).toBe(800);
  });
});

describe("custom notification sound", () => {
  beforeEach(async () => {
    resetNotificationSound();
    await clearCustomNotificationSound();
  });
  const file = (size: number, type: string, name = "ding.mp3") =>
    new File([new Uint8Array(size)], name, { type });

  it.each([
    [soundLimitBytes, "audio/mpeg", null],
    [soundLimitBytes + 1, "audio/mpeg", "sound_too_large"],
    [0, "text/plain", "empty_file"],
    [10, "", "sound_not_audio"],
    [10, "video/mp4", "sound_not_audio"],
  ])("%i bytes of %j: %s", async (size, type, error) => {
    const attempt = setCustomNotificationSound(file(size, type));
    if (error) await expect(attempt).rejects.toThrow(error);
    else await expect(attempt).resolves.toMatchObject({ size, mime: type, filename: "ding.mp3" });
  });

  it("replaces the stored sound, tells every listener, and goes again", async () => {
    const heard: string[] = [];
    const stop = onNotificationSoundChange(() => heard.push("a"));
    onNotificationSoundChange(() => {
      throw new Error("listener broke");
    });
    const stopB = onNotificationSoundChange(() => heard.push("b"));
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await setCustomNotificationSound(file(524_288, "audio/ogg", ""));
    expect(await getCustomNotificationSoundMeta()).toMatchObject({
      filename: "notification.audio",
      size: 524_288,
    });
    await clearCustomNotificationSound();
    expect(await getCustomNotificationSoundMeta()).toBeNull();
    expect(heard).toEqual(["a", "b", "a", "b"]);
    expect(console.warn).toHaveBeenCalledWith("notification-sound change listener threw", expect.any(Error));
    stop();
    stopB();
  });
});
