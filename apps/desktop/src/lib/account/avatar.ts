import type { SupabaseClient } from "@supabase/supabase-js";
import { publicObjectUrl } from "../backend/publicObjectUrl";

// The own avatar: a centred square of the chosen image, at most 512 px, uploaded to the public
// bucket under a new name each time.

export const avatarBucket = "profile-avatars";
export const avatarMaxSide = 512;
export const avatarQuality = 0.85;
const cacheSeconds = "604800";

export type AvatarErrorKind = "not_image" | "unreadable";

export class AvatarError extends Error {
  constructor(
    readonly kind: AvatarErrorKind,
    message: string,
  ) {
    super(message);
    this.name = "AvatarError";
  }
}

/** The centred square of an image and the side it is drawn at (never enlarged). */
export function squareCrop(
  width: number,
  height: number,
): { sx: number; sy: number; side: number; out: number } {
  const side = Math.min(width, height);
  return { sx: (width - side) / 2, sy: (height - side) / 2, side, out: Math.min(avatarMaxSide, side) };
}

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new AvatarError("unreadable", "image load failed"));
    image.src = url;
  });
}

function encode(canvas: HTMLCanvasElement, type: string): Promise<Blob | null> {
  return new Promise((resolve) => canvas.toBlob((blob) => resolve(blob), type, avatarQuality));
}

/**
 * The square as WebP, else JPEG. An engine without a WebP encoder hands back PNG for "image/webp";
 * that counts as nothing, so such an image goes out as JPEG under its right type.
 */
export async function cropAvatarSquare(file: Blob): Promise<Blob> {
  const url = URL.createObjectURL(file);
  try {
    const image = await loadImage(url);
    const crop = squareCrop(image.naturalWidth, image.naturalHeight);
    const canvas = document.createElement("canvas");
    canvas.width = crop.out;
    canvas.height = crop.out;
    const context = canvas.getContext("2d");
    if (!context) throw new Error("canvas context unavailable");
    context.drawImage(image, crop.sx, crop.sy, crop.side, crop.side, 0, 0, crop.out, crop.out);
    for (const type of ["image/webp", "image/jpeg"]) {
      const blob = await encode(canvas, type);
      if (blob && blob.type === type) return blob;
    }
    throw new Error("canvas toBlob returned null");
  } finally {
    URL.revokeObjectURL(url);
  }
}

/** "<userId>/<time in base 36>-<six random base-36 characters>.<webp|jpg>" */
export function avatarObjectPath(userId: string, type: string, now: number = Date.now()): string {
  let suffix = "";
  const random = crypto.getRandomValues(new Uint8Array(6));
  for (const b of random) suffix += (b % 36).toString(36);
  return `${userId}/${now.toString(36)}-${suffix}.${type === "image/webp" ? "webp" : "jpg"}`;
}

export async function uploadAvatar(client: SupabaseClient, userId: string, file: File): Promise<string> {
  if (!file.type.startsWith("image/")) throw new AvatarError("not_image", "only image files are accepted");
  const blob = await cropAvatarSquare(file);
  const objectPath = avatarObjectPath(userId, blob.type);
  const { error } = await client.storage
    .from(avatarBucket)
    .upload(objectPath, blob, { contentType: blob.type, cacheControl: cacheSeconds, upsert: false });
  if (error) throw error;
  return client.storage.from(avatarBucket).getPublicUrl(objectPath).data.publicUrl;
}

// "<user id>/<name>.webp|.jpg", as avatarObjectPath makes them.
const avatarObjectPattern =
  /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\/[A-Za-z0-9_-]{1,64}\.(webp|jpg|jpeg)$/;

/** The avatar address of a profile when it names an object of this backend's avatar bucket, else null. */
export const ownAvatarUrl = (url: string | null | undefined, backendUrl?: string): string | null =>
  publicObjectUrl(url, avatarBucket, avatarObjectPattern, backendUrl);

/** The object path of a public URL in the avatar bucket, or null for any other URL. */
export function avatarObjectPathOf(url: string): string | null {
  const marker = `/object/public/${avatarBucket}/`;
  const at = url.indexOf(marker);
  if (at < 0) return null;
  const rest = url.slice(at + marker.length).split(/[?#]/)[0] ?? "";
  return rest.length > 0 ? decodeURIComponent(rest) : null;
}

/** Deletes the object behind an avatar URL of the bucket; other URLs are never touched. */
export async function removeAvatarObject(client: SupabaseClient, url: string): Promise<void> {
  const objectPath = avatarObjectPathOf(url);
  if (!objectPath) return;
  const { error } = await client.storage.from(avatarBucket).remove([objectPath]);
  if (error) throw error;
}
