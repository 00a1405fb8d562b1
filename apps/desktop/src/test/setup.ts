import { cleanup } from "@testing-library/react";
import i18next from "i18next";
import { afterEach } from "vitest";
import { signedInTexts } from "../lib/i18n/resources/signedIn";

// Tests render signed-in pages on their own, without the route that loads their texts: the
// translator has them from its start.
i18next.on("initialized", () => {
  i18next.addResourceBundle("en", "app", signedInTexts.en, true, false);
  i18next.addResourceBundle("de", "app", signedInTexts.de, true, false);
});

// The encoders hand out byte arrays of Node's realm, which libsodium (in jsdom's realm) refuses.
const NativeEncoder = globalThis.TextEncoder;
class SameRealmEncoder extends NativeEncoder {
  override encode(input?: string): Uint8Array<ArrayBuffer> {
    return new Uint8Array(super.encode(input));
  }
}
Object.assign(globalThis, { TextEncoder: SameRealmEncoder });

afterEach(() => cleanup());
