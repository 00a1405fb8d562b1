// Which addresses a function may send a request to on a user's behalf (a page to preview, a
// push service): public unicast addresses only, checked after resolving the name, unless the
// host:port is named in the function's allow list (local tests). A name is resolved once, and
// the request then goes to the address that was checked (pinnedRequest), so a name service that
// answers differently the second time cannot move it elsewhere.

import { type AddressKind, classifyAddress, isIpLiteral } from "./address.ts";

export class RefusedAddress extends Error {}

// The addresses a host name stands for; a lookup ends when the signal does.
export type Resolver = (host: string, signal?: AbortSignal) => Promise<string[]>;

export const dnsResolver: Resolver = async (host, signal) => {
  const found: string[] = [];
  for (const type of ["A", "AAAA"] as const) {
    try {
      found.push(...(await Deno.resolveDns(host, type, { signal })));
    } catch (e) {
      if (!(e instanceof Deno.errors.NotFound)) throw e;
    }
  }
  return found;
};

export function hostPort(url: URL): string {
  const port = url.port || (url.protocol === "https:" ? "443" : "80");
  return `${url.hostname.toLowerCase()}:${port}`;
}

// The address a request for the URL is to go to, resolved once; refuses one the fetcher must
// not reach. An allow-listed host:port is resolved the same way but not checked.
export async function checkTarget(
  url: URL,
  settings: { allowHosts: ReadonlySet<string> },
  resolve: Resolver,
  signal?: AbortSignal,
): Promise<string> {
  if (url.protocol !== "http:" && url.protocol !== "https:") {
    throw new RefusedAddress(`scheme ${url.protocol}`);
  }
  if (url.username || url.password) throw new RefusedAddress("credentials in the address");
  const allowed = settings.allowHosts.has(hostPort(url));
  const host = url.hostname.toLowerCase();
  const literal = isIpLiteral(host);
  // Names that resolve locally without asking the name service.
  if (
    !allowed &&
    (host === "localhost" || host.endsWith(".localhost") || host.endsWith(".local") ||
      !host.includes(".") && !literal)
  ) {
    throw new RefusedAddress(`local name ${host}`);
  }
  const addresses = literal ? [host.replace(/^\[|\]$/g, "")] : await resolve(host, signal);
  if (addresses.length === 0) throw new RefusedAddress(`no address for ${host}`);
  if (!allowed) {
    for (const address of addresses) {
      const kind: AddressKind = classifyAddress(address);
      if (kind !== "public") throw new RefusedAddress(`${kind} address ${address}`);
    }
  }
  return addresses[0];
}

// "host:port" entries of a comma-separated setting, lower-cased.
export function parseAllowHosts(text: string | undefined): Set<string> {
  return new Set((text ?? "").split(",").map((h) => h.trim().toLowerCase()).filter((h) => h !== ""));
}
