import { act } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const order = vi.hoisted(() => [] as string[]);
vi.mock("./lib/system/crashRecovery", () => ({ installCrashRecovery: () => order.push("crash recovery") }));
vi.mock("./lib/i18n", () => ({
  initialLocale: () => "en",
  initI18n: async () => order.push("localisation"),
  i18next: { isInitialized: false },
}));
vi.mock("./lib/crypto/installCryptoBackend", () => ({
  installCryptoBackend: async () => {
    order.push("crypto backend");
    if (failCrypto.value) throw new Error("sodium failed");
  },
}));
vi.mock("./AppRoot", () => ({
  AppRoot: () => {
    order.push("render");
    return <p>app</p>;
  },
}));
const failCrypto = vi.hoisted(() => ({ value: false }));

import { boot } from "./boot";

beforeEach(() => {
  order.length = 0;
  failCrypto.value = false;
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = "";
});

describe("boot", () => {
  it("runs crash recovery and localisation, and starts the crypto backend, before the first render", async () => {
    document.body.innerHTML = '<div id="root"></div>';
    await act(async () => boot());
    expect(order).toEqual(["crash recovery", "localisation", "crypto backend", "render", "render"]);
  });

  it.each([
    { name: "the root element is missing", root: false, crypto: false, shown: null },
    {
      name: "the crypto backend fails",
      root: true,
      crypto: true,
      shown: "Boot failed. Check the browser console.",
    },
  ])("when $name it logs and shows the boot failure", async ({ root, crypto, shown }) => {
    if (root) document.body.innerHTML = '<div id="root"><p>old</p></div>';
    failCrypto.value = crypto;
    await act(async () => boot());
    expect(console.error).toHaveBeenCalledWith("boot failed", expect.any(Error));
    expect(document.querySelector("#root pre")?.textContent ?? null).toBe(shown);
    expect(document.querySelector("#root p")).toBeNull();
  });
});
