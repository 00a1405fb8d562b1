// Which network addresses the preview fetcher may connect to: public unicast only. Parses the
// textual forms itself (IPv4 dotted quads, IPv6 with "::", embedded IPv4 and zone ids) so that
// no form of a private address slips through.

export type AddressKind =
  | "public"
  | "loopback"
  | "private"
  | "link-local"
  | "unspecified"
  | "multicast"
  | "reserved"
  | "invalid";

export function parseIPv4(text: string): number[] | null {
  const parts = text.split(".");
  if (parts.length !== 4) return null;
  const bytes: number[] = [];
  for (const part of parts) {
    if (!/^(0|[1-9][0-9]{0,2})$/.test(part)) return null;
    const n = Number(part);
    if (n > 255) return null;
    bytes.push(n);
  }
  return bytes;
}

// 16 bytes of an IPv6 address, or null. Zone ids ("%eth0") are refused as invalid.
export function parseIPv6(text: string): number[] | null {
  if (text.includes("%")) return null;
  // A dotted IPv4 tail stands for the last two groups.
  const lastColon = text.lastIndexOf(":");
  const tail = text.slice(lastColon + 1);
  if (tail.includes(".")) {
    const v4 = parseIPv4(tail);
    if (!v4 || lastColon < 0) return null;
    const hex = (hi: number, lo: number) => ((hi << 8) | lo).toString(16);
    text = `${text.slice(0, lastColon + 1)}${hex(v4[0], v4[1])}:${hex(v4[2], v4[3])}`;
  }
  const halves = text.split("::");
  if (halves.length > 2) return null;
  const groupsOf = (s: string): number[] | null => {
    if (s === "") return [];
    const out: number[] = [];
    for (const g of s.split(":")) {
      if (!/^[0-9a-fA-F]{1,4}$/.test(g)) return null;
      out.push(parseInt(g, 16));
    }
    return out;
  };
  const left = groupsOf(halves[0]);
  const right = halves.length === 2 ? groupsOf(halves[1]) : [];
  if (!left || !right) return null;
  const count = left.length + right.length;
  if (halves.length === 2 ? count > 7 : count !== 8) return null;
  const groups = halves.length === 2 ? [...left, ...new Array<number>(8 - count).fill(0), ...right] : left;
  return groups.flatMap((g) => [g >> 8, g & 0xff]);
}

function inRange(bytes: number[], prefix: number[], bits: number): boolean {
  for (let i = 0; i < bits; i++) {
    const byte = i >> 3;
    const mask = 0x80 >> (i & 7);
    if ((bytes[byte] & mask) !== ((prefix[byte] ?? 0) & mask)) return false;
  }
  return true;
}

const v4Ranges: Array<[number[], number, AddressKind]> = [
  [[0, 0, 0, 0], 8, "unspecified"],
  [[10, 0, 0, 0], 8, "private"],
  [[100, 64, 0, 0], 10, "private"], // carrier-grade NAT
  [[127, 0, 0, 0], 8, "loopback"],
  [[169, 254, 0, 0], 16, "link-local"],
  [[172, 16, 0, 0], 12, "private"],
  [[192, 0, 0, 0], 24, "reserved"], // protocol assignments
  [[192, 0, 2, 0], 24, "reserved"], // documentation
  [[192, 88, 99, 0], 24, "reserved"], // 6to4 relay
  [[192, 168, 0, 0], 16, "private"],
  [[198, 18, 0, 0], 15, "reserved"], // benchmarking
  [[198, 51, 100, 0], 24, "reserved"],
  [[203, 0, 113, 0], 24, "reserved"],
  [[224, 0, 0, 0], 4, "multicast"],
  [[240, 0, 0, 0], 4, "reserved"], // includes the broadcast address
];

export function classifyIPv4(bytes: number[]): AddressKind {
  for (const [prefix, bits, kind] of v4Ranges) if (inRange(bytes, prefix, bits)) return kind;
  return "public";
}

export function classifyIPv6(bytes: number[]): AddressKind {
  const zeroUpTo = (n: number) => bytes.slice(0, n).every((b) => b === 0);
  if (zeroUpTo(16)) return "unspecified";
  if (zeroUpTo(15) && bytes[15] === 1) return "loopback";
  // IPv4-mapped (::ffff:a.b.c.d), IPv4-compatible (::a.b.c.d) and NAT64 (64:ff9b::a.b.c.d)
  // addresses reach the embedded IPv4 address.
  if (zeroUpTo(10) && bytes[10] === 0xff && bytes[11] === 0xff) return classifyIPv4(bytes.slice(12));
  if (zeroUpTo(12)) return classifyIPv4(bytes.slice(12));
  if (inRange(bytes, [0x00, 0x64, 0xff, 0x9b], 96)) return classifyIPv4(bytes.slice(12));
  if (inRange(bytes, [0xfe, 0x80], 10)) return "link-local";
  if (inRange(bytes, [0xfe, 0xc0], 10)) return "private"; // old site-local
  if (inRange(bytes, [0xfc], 7)) return "private"; // unique local
  if (inRange(bytes, [0xff], 8)) return "multicast";
  if (inRange(bytes, [0x20, 0x01, 0x0d, 0xb8], 32)) return "reserved"; // documentation
  if (inRange(bytes, [0x20, 0x01, 0x00, 0x00], 32)) return "reserved"; // Teredo tunnels
  if (inRange(bytes, [0x20, 0x02], 16)) return classifyIPv4(bytes.slice(2, 6)); // 6to4
  if (!inRange(bytes, [0x20], 3)) return "reserved"; // outside global unicast
  return "public";
}

// The kind of an address given as text (IPv6 with or without brackets).
export function classifyAddress(text: string): AddressKind {
  const bare = text.startsWith("[") && text.endsWith("]") ? text.slice(1, -1) : text;
  const v4 = parseIPv4(bare);
  if (v4) return classifyIPv4(v4);
  const v6 = bare.includes(":") ? parseIPv6(bare) : null;
  if (v6) return classifyIPv6(v6);
  return "invalid";
}

export function isIpLiteral(host: string): boolean {
  return classifyAddress(host) !== "invalid";
}
