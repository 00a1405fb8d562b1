import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

// The encoders hand out byte arrays of Node's realm, which libsodium (in jsdom's realm) refuses.
const NativeEncoder = globalThis.TextEncoder;
class SameRealmEncoder extends NativeEncoder {
  override encode(input?: string): Uint8Array<ArrayBuffer> {
    return new Uint8Array(super.encode(input));
  }
}
Object.assign(globalThis, { TextEncoder: SameRealmEncoder });

afterEach(() => cleanup());
