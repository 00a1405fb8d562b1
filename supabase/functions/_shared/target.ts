// Which addresses a function may send a request to on a user's behalf (a page to preview, a
// push service): public unicast addresses only, checked after resolving the name, unless the
// host:port is named in the function's allow list (local tests).

import { type AddressKind, classifyAddress, isIpLiteral } from "./address.ts";

export class RefusedAddress extends Error {}

// The addresses a host name stands for.
export type Resolver = (host: string) => Promise<string[]>;

export const dnsResolver: Resolver = async (host) => {
  const found: string[] = [];
  for (const type of ["A", "AAAA"] as const) {
    try {
      found.push(...(await Deno.resolveDns(host, type)));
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

// Refuses an address the fetcher must not reach; returns nothing when it may.
export async function checkTarget(
  url: URL,
  settings: { allowHosts: ReadonlySet<string> },
  resolve: Resolver,
): Promise<void> {
  if (url.protocol !== "http:" && url.protocol !== "https:") {
    throw new RefusedAddress(`scheme ${url.protocol}`);
  }
  if (url.username || url.password) throw new RefusedAddress("credentials in the address");
  if (settings.allowHosts.has(hostPort(url))) return;
  const host = url.hostname.toLowerCase();
  // Names that resolve locally without asking the name service.
  if (
    host === "localhost" || host.endsWith(".localhost") || host.endsWith(".local") ||
    !host.includes(".") && !isIpLiteral(host)
  ) {
    throw new RefusedAddress(`local name ${host}`);
  }
  const addresses = isIpLiteral(host) ? [host] : await resolve(host);
  if (addresses.length === 0) throw new RefusedAddress(`no address for ${host}`);
  for (const address of addresses) {
    const kind: AddressKind = classifyAddress(address);
    if (kind !== "public") throw new RefusedAddress(`${kind} address ${address}`);
  }
}

// "host:port" entries of a comma-separated setting, lower-cased.
export function parseAllowHosts(text: string | undefined): Set<string> {
  return new Set((text ?? "").split(",").map((h) => h.trim().toLowerCase()).filter((h) => h !== ""));
}
