import { beforeEach, describe, expect, it } from "vitest";
import { startPushToTalk } from "./pushToTalk";
import { resetCallSettingsCache, updatePttSettings } from "./settings/stores";

beforeEach(() => {
  window.localStorage.clear();
  resetCallSettingsCache();
});

const key = (
  type: "keydown" | "keyup",
  code: string,
  init: KeyboardEventInit = {},
  target: EventTarget = window,
) => target.dispatchEvent(new KeyboardEvent(type, { code, bubbles: true, ...init }));

describe("push-to-talk in the window", () => {
  it("opens the microphone only while the key is held; repeats and typing do not count", () => {
    updatePttSettings({ enabled: true, key: "KeyV" });
    const opened: boolean[] = [];
    const stop = startPushToTalk({ open: (on) => opened.push(on), desktop: () => false });
    expect(opened).toEqual([false]);
    key("keydown", "KeyV");
    key("keydown", "KeyV", { repeat: true });
    key("keyup", "KeyV");
    const input = document.createElement("input");
    document.body.appendChild(input);
    key("keydown", "KeyV", {}, input);
    key("keydown", "KeyB");
    expect(opened).toEqual([false, true, false]);
    stop();
    key("keydown", "KeyV");
    expect(opened).toEqual([false, true, false]);
    input.remove();
  });

  it("follows the settings: turning it off opens the microphone, on closes it", () => {
    const opened: boolean[] = [];
    const stop = startPushToTalk({ open: (on) => opened.push(on), desktop: () => false });
    expect(opened).toEqual([true]);
    updatePttSettings({ enabled: true });
    key("keydown", "Space");
    updatePttSettings({ enabled: false });
    expect(opened).toEqual([true, false, true, true]);
    stop();
  });
});

describe("push-to-talk and the focused control", () => {
  it("the key is withheld from a focused button, and still types in a text field", () => {
    updatePttSettings({ enabled: true, key: "Space" });
    const opened: boolean[] = [];
    const stop = startPushToTalk({ open: (on) => opened.push(on), desktop: () => false });
    const button = document.createElement("button");
    const input = document.createElement("input");
    document.body.append(button, input);
    const send = (type: "keydown" | "keyup", target: EventTarget) => {
      const event = new KeyboardEvent(type, { code: "Space", bubbles: true, cancelable: true });
      target.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect([send("keydown", button), send("keyup", button)]).toEqual([true, true]);
    expect([send("keydown", input), send("keyup", input)]).toEqual([false, false]);
    expect(opened).toEqual([false, true, false]);
    stop();
    button.remove();
    input.remove();
  });
});
