import { backendConfig } from "./config";

/**
 * The address when it names an object of this backend's public bucket whose name fits the
 * pattern, else null. Addresses that other users write (their avatar, a preview's image) are
 * loaded only so, never as they stand: a page would otherwise fetch whatever server, or loopback
 * service, they named, and tell it who is looking.
 */
export function publicObjectUrl(
  url: string | null | undefined,
  bucket: string,
  name: RegExp,
  backendUrl: string = backendConfig.supabaseUrl,
): string | null {
  if (!url) return null;
  try {
    const parsed = new URL(url);
    const backend = new URL(backendUrl);
    const prefix = `${backend.pathname.replace(/\/+$/, "")}/storage/v1/object/public/${bucket}/`;
    if (parsed.origin !== backend.origin || parsed.search !== "" || parsed.hash !== "") return null;
    if (!parsed.pathname.startsWith(prefix)) return null;
    return name.test(parsed.pathname.slice(prefix.length)) ? parsed.href : null;
  } catch {
    return null;
  }
}
