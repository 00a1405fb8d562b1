// @vitest-environment node
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { FlatReader, modelMetadata, segmenterMetadata, withMetadata } from "./segmenterModel";

const packaged = new Uint8Array(
  readFileSync(
    resolve(import.meta.dirname, "../node_modules/@mediapipe/selfie_segmentation/selfie_segmentation.tflite"),
  ),
);
const metadata = segmenterMetadata("selfie_segmenter", { mean: 0, std: 255 });
const patched = withMetadata(packaged, metadata);

// Slots of the model schema's root table and of its Buffer table.
const slots = { version: 0, operatorCodes: 1, subgraphs: 2, buffers: 4 };

describe("the segmenter model with its metadata", () => {
  it("carries the metadata under the name and identifier readers look for", () => {
    expect(modelMetadata(packaged)).toBeNull();
    const found = modelMetadata(patched);
    expect(found).toEqual(metadata);
    expect(new TextDecoder().decode(found!.subarray(4, 8))).toBe("M001");
    expect(new TextDecoder().decode(patched.subarray(4, 8))).toBe("TFL3");
  });

  it("keeps every part of the model: version, operators, graph and weights to the byte", () => {
    const before = new FlatReader(packaged);
    const after = new FlatReader(patched);
    const [b, a] = [before.root(), after.root()];
    expect(after.u32(after.field(a, slots.version)!)).toBe(before.u32(before.field(b, slots.version)!));
    for (const slot of [slots.operatorCodes, slots.subgraphs]) {
      expect(after.tables(a, slot).length).toBe(before.tables(b, slot).length);
    }
    const oldBuffers = before.tables(b, slots.buffers);
    const newBuffers = after.tables(a, slots.buffers);
    expect(newBuffers.length).toBe(oldBuffers.length + 1);
    oldBuffers.forEach((buffer, i) => {
      expect(after.byteVector(newBuffers[i]!, 0)).toEqual(before.byteVector(buffer, 0));
    });
    // The runtime reads weights in place; they must stay 16-aligned.
    for (const buffer of newBuffers) {
      const data = after.ref(buffer, 0);
      if (data !== null && after.u32(data) > 0) expect((data + 4) % 16).toBe(0);
    }
  });

  it.each([
    { name: "a file that is no model", file: new TextEncoder().encode("not a model at all, just text") },
    { name: "a model that has metadata already", file: patched },
  ])("refuses $name", ({ file }) => {
    expect(() => withMetadata(file, metadata)).toThrow();
  });
});
