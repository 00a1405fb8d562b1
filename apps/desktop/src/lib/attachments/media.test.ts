import { describe, expect, it } from "vitest";
import type { Message } from "../messages/message";
import type { AttachmentHandle } from "../messages/payload";
import {
  attachmentDownloadName,
  barPlayed,
  buildMediaIndex,
  fileTypeLabel,
  formatClock,
  formatFileSize,
  mediaBucket,
  savedFileType,
  seekTarget,
  waveformBarHeight,
  waveformPeaks,
} from "./media";

const conv = "c0c0c0c0-0000-4000-8000-000000000000";
// Attachment ids are uuids; the tests name them and read the names back.
const names = new Map<string, string>();
const uuidFor = (name: string) => {
  const id = `00000000-0000-4000-8000-${String(names.size + 1).padStart(12, "0")}`;
  names.set(id, name);
  return id;
};
const handle = (name: string, mimeType: string, folder = conv): AttachmentHandle => {
  const id = uuidFor(name);
  return { id, storagePath: `${folder}/${id}.bin`, mimeType, sizeBytes: 10, keyB64: "", nonceB64: "" };
};

const message = (
  id: string,
  createdAt: string,
  plaintext: string | null,
  over: Partial<Message> = {},
): Message => ({
  id,
  conversationId: conv,
  senderId: "s",
  senderDeviceId: null,
  replyToId: null,
  editedAt: null,
  deletedAt: null,
  createdAt,
  plaintext,
  ...over,
});

const withFiles = (...handles: AttachmentHandle[]) =>
  JSON.stringify({ v: 1, text: "", attachments: handles });

describe("the media index", () => {
  it("lists the loaded attachments newest first by bucket, skipping deleted and unreadable messages", () => {
    const index = buildMediaIndex([
      message(
        "m1",
        "2026-01-01T10:00:00Z",
        withFiles(handle("img", "image/png"), handle("pdf", "application/pdf")),
      ),
      message("m2", "2026-01-01T11:00:00+01:00", withFiles(handle("old", "image/jpeg"))),
      message(
        "m3",
        "2026-01-02T10:00:00Z",
        withFiles(handle("voice", "audio/webm"), handle("vid", "video/mp4")),
      ),
      message("m4", "2026-01-03T10:00:00Z", withFiles(handle("gone", "image/png")), { deletedAt: "x" }),
      message("m5", "2026-01-03T10:00:00Z", null),
      message("m6", "2026-01-03T10:00:00Z", "plain text"),
      // A path is the sender's to write: one outside this conversation's folder is no file of it.
      message(
        "m7",
        "2026-01-03T10:00:00Z",
        withFiles(handle("elsewhere", "image/png", "d0d0d0d0-0000-4000-8000-000000000000")),
      ),
    ]);
    const ids = (items: { handle: AttachmentHandle }[]) => items.map((i) => names.get(i.handle.id));
    expect(ids(index.all)).toEqual(["voice", "vid", "img", "pdf", "old"]);
    expect(ids(index.media)).toEqual(["vid", "img", "old"]);
    expect(ids(index.audio)).toEqual(["voice"]);
    expect(ids(index.files)).toEqual(["pdf"]);
    expect(index.all[0]).toMatchObject({ messageId: "m3", senderId: "s", bucket: "audio" });
  });
});

describe("file names, kinds and sizes", () => {
  const named = (id: string, mimeType: string) => ({ id, mimeType });
  it.each([
    [named("3f2a9c1e-0000", "text/csv"), "attachment-3f2a9c1e.csv"],
    [named("3f2a9c1e-0000", "application/octet-stream"), "attachment-3f2a9c1e"],
    [
      named("abc", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"),
      "attachment-abc.docx",
    ],
    [named("abc", "constructor"), "attachment-abc"],
    // Types that open as a page or run are the sender's to declare: they get no extension.
    [named("abc", "text/html"), "attachment-abc"],
    [named("abc", "application/xhtml+xml"), "attachment-abc"],
    [named("abc", "application/xml"), "attachment-abc"],
    [named("abc", "text/javascript"), "attachment-abc"],
    [named("../../x", "text/csv"), "attachment-______x.csv"],
  ])("%j downloads as %s", (h, name) => {
    expect(attachmentDownloadName(h)).toBe(name);
  });

  it.each([
    ["attachment-abc.csv", "text/csv"],
    ["attachment-abc.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"],
    ["attachment-abc", "application/octet-stream"],
    ["attachment-abc.html", "application/octet-stream"],
  ])("%s is saved typed %s, whatever the sender declared", (name, type) => {
    expect(savedFileType(name)).toBe(type);
  });

  it.each([
    ["image/png", "media"],
    ["image/svg+xml", "files"],
    ["video/webm", "media"],
    ["audio/ogg", "audio"],
  ])("%s is listed under %s", (type, bucket) => {
    expect(mediaBucket(type)).toBe(bucket);
  });

  it.each([
    ["application/zip", { kind: "extension", extension: "ZIP" }],
    ["text/x-log", { kind: "text" }],
    ["application/pdf", { kind: "mime", mimeType: "application/pdf" }],
    ["", { kind: "unknown" }],
  ])("%j is labelled %j", (mime, label) => {
    expect(fileTypeLabel(mime)).toEqual(label);
  });

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "2 KB"],
    [1_048_575, "1024 KB"],
    [1_572_864, "1.5 MB"],
    [10_485_760, "10.0 MB"],
  ])("%i bytes read %s", (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text);
  });
});

describe("the voice-note waveform", () => {
  it("keeps one peak per block, scaled to the loudest", () => {
    const samples = new Float32Array(96);
    samples[0] = -0.5;
    samples[3] = 0.25;
    samples[95] = 0.1;
    const peaks = waveformPeaks(samples);
    expect(peaks).toHaveLength(48);
    expect(peaks[0]).toBe(1);
    expect(peaks[1]).toBe(0.5);
    expect(peaks[47]).toBeCloseTo(0.2);
  });

  it("does not blow silence up and copes with fewer samples than bars", () => {
    expect(waveformPeaks(new Float32Array(100).fill(0.0001)).every((p) => Math.abs(p - 0.1) < 1e-6)).toBe(
      true,
    );
    expect(waveformPeaks(new Float32Array([0.5, 1]))).toHaveLength(48);
  });

  it.each([
    [0, 2],
    [0.5, 11],
    [1, 22],
  ])("a bar of %f is %i px high", (value, px) => {
    expect(waveformBarHeight(value)).toBe(px);
  });

  it("plays bars up to the progress and seeks within the length", () => {
    expect([0, 23, 24].map((i) => barPlayed(i, 0.5))).toEqual([true, true, false]);
    expect(seekTarget(0.75, 10)).toBe(7.5);
    expect(seekTarget(1.5, 10)).toBe(10);
    expect(seekTarget(0.5, 0)).toBeNull();
    expect(seekTarget(0.5, Number.NaN)).toBeNull();
  });

  it.each([
    [7, "0:07"],
    [90, "1:30"],
    [-3, "0:00"],
    [Number.POSITIVE_INFINITY, "0:00"],
  ])("%f seconds read %s", (s, text) => {
    expect(formatClock(s)).toBe(text);
  });
});
