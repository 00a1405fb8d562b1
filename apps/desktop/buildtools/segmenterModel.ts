import { Builder } from "flatbuffers";

// The camera blur's person segmenter comes from an npm package as a bare model file. The vision
// tasks runtime reads how to scale its float input from the model's own metadata and refuses a
// model without it, so the build writes that metadata into the file it serves with the page.

/** Input scaling of the segmenter: (pixel - mean) / std, the same for every channel. */
export interface InputScaling {
  mean: number;
  std: number;
}

const metadataName = "TFLITE_METADATA";
const metadataIdentifier = "M001";

// Field slots of the model schema's tables.
const model = {
  version: 0,
  operatorCodes: 1,
  subgraphs: 2,
  description: 3,
  buffers: 4,
  metadataBuffer: 5,
  metadata: 6,
  signatureDefs: 7,
};
const modelFieldCount = 8;

/** The metadata of a one-image-in, one-mask-out model (the metadata schema's ModelMetadata). */
export function segmenterMetadata(name: string, scaling: InputScaling): Uint8Array {
  const b = new Builder(512);
  const floats = (values: number[]) => {
    b.startVector(4, values.length, 4);
    for (const value of [...values].reverse()) b.addFloat32(value);
    return b.endVector();
  };
  const offsets = (values: number[]) => {
    b.startVector(4, values.length, 4);
    for (const value of [...values].reverse()) b.addOffset(value);
    return b.endVector();
  };
  const table = (fields: number, add: () => void) => {
    b.startObject(fields);
    add();
    return b.endObject();
  };

  const mean = floats([scaling.mean]);
  const std = floats([scaling.std]);
  const normalization = table(2, () => {
    b.addFieldOffset(0, mean, 0);
    b.addFieldOffset(1, std, 0);
  });
  // ProcessUnit { options: NormalizationOptions (union tag 1) }
  const processUnit = table(2, () => {
    b.addFieldInt8(0, 1, 0);
    b.addFieldOffset(1, normalization, 0);
  });
  // ImageProperties { color_space: RGB (1) } inside Content { content_properties: ImageProperties (tag 2) }
  const imageProperties = table(2, () => b.addFieldInt8(0, 1, 0));
  const content = table(3, () => {
    b.addFieldInt8(0, 2, 0);
    b.addFieldOffset(1, imageProperties, 0);
  });
  const processUnits = offsets([processUnit]);
  const inputName = b.createString("image");
  const input = table(7, () => {
    b.addFieldOffset(0, inputName, 0);
    b.addFieldOffset(3, content, 0);
    b.addFieldOffset(4, processUnits, 0);
  });
  const outputName = b.createString("segmentation_mask");
  const output = table(7, () => b.addFieldOffset(0, outputName, 0));
  const inputs = offsets([input]);
  const outputs = offsets([output]);
  const subgraph = table(5, () => {
    b.addFieldOffset(2, inputs, 0);
    b.addFieldOffset(3, outputs, 0);
  });
  const subgraphs = offsets([subgraph]);
  const modelName = b.createString(name);
  const parserVersion = b.createString("1.0.0");
  const root = table(8, () => {
    b.addFieldOffset(0, modelName, 0);
    b.addFieldOffset(3, subgraphs, 0);
    b.addFieldOffset(7, parserVersion, 0);
  });
  b.finish(root, metadataIdentifier);
  return b.asUint8Array();
}

/** Read access to a flatbuffer's tables, enough to walk a model's root. */
export class FlatReader {
  private readonly view: DataView;

  constructor(readonly bytes: Uint8Array) {
    this.view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  }

  u32(at: number): number {
    return this.view.getUint32(at, true);
  }

  root(): number {
    return this.u32(0);
  }

  identifier(): string {
    return new TextDecoder().decode(this.bytes.subarray(4, 8));
  }

  /** Where a table's field lies, or null when the table leaves it out. */
  field(table: number, slot: number): number | null {
    const vtable = table - this.view.getInt32(table, true);
    if (4 + slot * 2 >= this.view.getUint16(vtable, true)) return null;
    const offset = this.view.getUint16(vtable + 4 + slot * 2, true);
    return offset === 0 ? null : table + offset;
  }

  /** The object a field's forward offset points at, or null. */
  ref(table: number, slot: number): number | null {
    const at = this.field(table, slot);
    return at === null ? null : at + this.u32(at);
  }

  /** The objects of a vector of tables, in order. */
  tables(table: number, slot: number): number[] {
    const vector = this.ref(table, slot);
    if (vector === null) return [];
    return Array.from({ length: this.u32(vector) }, (_, i) => {
      const at = vector + 4 + i * 4;
      return at + this.u32(at);
    });
  }

  string(table: number, slot: number): string | null {
    const at = this.ref(table, slot);
    return at === null ? null : new TextDecoder().decode(this.bytes.subarray(at + 4, at + 4 + this.u32(at)));
  }

  byteVector(table: number, slot: number): Uint8Array | null {
    const at = this.ref(table, slot);
    return at === null ? null : this.bytes.subarray(at + 4, at + 4 + this.u32(at));
  }
}

/** The metadata a model carries, or null. */
export function modelMetadata(file: Uint8Array): Uint8Array | null {
  const r = new FlatReader(file);
  const root = r.root();
  const entry = r.tables(root, model.metadata).find((m) => r.string(m, 0) === metadataName);
  if (entry === undefined) return null;
  const at = r.field(entry, 1);
  const buffer = r.tables(root, model.buffers)[at === null ? 0 : r.u32(at)];
  return buffer === undefined ? null : r.byteVector(buffer, 0);
}

/**
 * The model with the metadata added. A new root table goes in front of the old bytes, which stay
 * as they are: a flatbuffer's offsets point forward, so the new root reaches every old object and
 * the old objects keep their relative offsets. The old block starts 16-aligned, as it did.
 */
export function withMetadata(file: Uint8Array, metadata: Uint8Array): Uint8Array {
  const r = new FlatReader(file);
  if (r.identifier() !== "TFL3") throw new Error("not a model file");
  if (modelMetadata(file) !== null) throw new Error("the model carries metadata already");
  const root = r.root();
  const buffers = r.tables(root, model.buffers);
  const entries = r.tables(root, model.metadata);
  const versionAt = r.field(root, model.version);
  const kept = [
    model.operatorCodes,
    model.subgraphs,
    model.description,
    model.metadataBuffer,
    model.signatureDefs,
  ].flatMap((slot) => {
    const target = r.ref(root, slot);
    return target === null ? [] : [{ slot, target }];
  });
  const name = new TextEncoder().encode(metadataName);

  // Lay the front part out: each piece at the next offset of its alignment.
  let end = 0;
  const place = (size: number, align: number) => {
    const at = Math.ceil(end / align) * align;
    end = at + size;
    return at;
  };
  place(8, 4); // root offset, then the file identifier
  const vtable = place(4 + modelFieldCount * 2, 2);
  const table = place(4 + modelFieldCount * 4, 4);
  const bufferVector = place(4 + (buffers.length + 1) * 4, 4);
  const entryVector = place(4 + (entries.length + 1) * 4, 4);
  const entryVtable = place(8, 2);
  const entryTable = place(12, 4);
  const bufferVtable = place(6, 2);
  const bufferTable = place(8, 4);
  const nameString = place(4 + name.length + 1, 4);
  // The buffer's bytes start 16-aligned, as the model schema asks of buffer data.
  const dataVector = place(4 + metadata.length, 16) + 12;
  end += 12;
  const front = Math.ceil(end / 16) * 16;

  const out = new Uint8Array(front + file.length);
  const v = new DataView(out.buffer);
  const offsetTo = (from: number, to: number) => v.setUint32(from, to - from, true);
  const old = (at: number) => front + at;

  offsetTo(0, table);
  out.set(file.subarray(4, 8), 4);
  v.setUint16(vtable, 4 + modelFieldCount * 2, true);
  v.setUint16(vtable + 2, 4 + modelFieldCount * 4, true);
  v.setInt32(table, table - vtable, true);
  const slotAt = (slot: number) => {
    v.setUint16(vtable + 4 + slot * 2, 4 + slot * 4, true);
    return table + 4 + slot * 4;
  };
  v.setUint32(slotAt(model.version), versionAt === null ? 0 : r.u32(versionAt), true);
  for (const { slot, target } of kept) offsetTo(slotAt(slot), old(target));
  offsetTo(slotAt(model.buffers), bufferVector);
  offsetTo(slotAt(model.metadata), entryVector);

  const vector = (at: number, items: number[]) => {
    v.setUint32(at, items.length, true);
    items.forEach((item, i) => offsetTo(at + 4 + i * 4, item));
  };
  vector(bufferVector, [...buffers.map(old), bufferTable]);
  vector(entryVector, [...entries.map(old), entryTable]);

  // Metadata { name, buffer: index of the new buffer }
  v.setUint16(entryVtable, 8, true);
  v.setUint16(entryVtable + 2, 12, true);
  v.setUint16(entryVtable + 4, 4, true);
  v.setUint16(entryVtable + 6, 8, true);
  v.setInt32(entryTable, entryTable - entryVtable, true);
  offsetTo(entryTable + 4, nameString);
  v.setUint32(entryTable + 8, buffers.length, true);
  v.setUint32(nameString, name.length, true);
  out.set(name, nameString + 4);

  // Buffer { data }
  v.setUint16(bufferVtable, 6, true);
  v.setUint16(bufferVtable + 2, 8, true);
  v.setUint16(bufferVtable + 4, 4, true);
  v.setInt32(bufferTable, bufferTable - bufferVtable, true);
  offsetTo(bufferTable + 4, dataVector);
  v.setUint32(dataVector, metadata.length, true);
  out.set(metadata, dataVector + 4);

  out.set(file, front);
  return out;
}

/** The person segmenter served with the page; it takes pixels scaled to 0..1. */
export const selfieSegmenter = {
  file: "selfie_segmenter.tflite",
  name: "selfie_segmenter",
  scaling: { mean: 0, std: 255 },
} as const;
