// The fetcher's address check as a table: no case connects anywhere.
import { classifyAddress } from "../_shared/address.ts";
import { checkTarget, type PreviewSettings, RefusedAddress } from "../og-preview/handler.ts";
import { assertEquals, assertRejects } from "./assert.ts";

const cases: Array<[string, string]> = [
  // IPv4
  ["8.8.8.8", "public"],
  ["93.184.216.34", "public"],
  ["127.0.0.1", "loopback"],
  ["127.255.255.254", "loopback"],
  ["10.1.2.3", "private"],
  ["172.16.0.1", "private"],
  ["172.31.255.255", "private"],
  ["172.32.0.1", "public"],
  ["192.168.1.1", "private"],
  ["100.64.0.1", "private"],
  ["169.254.169.254", "link-local"],
  ["0.0.0.0", "unspecified"],
  ["224.0.0.1", "multicast"],
  ["255.255.255.255", "reserved"],
  ["192.0.2.1", "reserved"],
  ["198.18.0.1", "reserved"],
  ["01.2.3.4", "invalid"],
  ["1.2.3", "invalid"],
  ["256.1.1.1", "invalid"],
  // IPv6
  ["::1", "loopback"],
  ["[::1]", "loopback"],
  ["0:0:0:0:0:0:0:1", "loopback"],
  ["::", "unspecified"],
  ["fe80::1", "link-local"],
  ["febf::1", "link-local"],
  ["fec0::1", "private"],
  ["fc00::1", "private"],
  ["fd12:3456::1", "private"],
  ["ff02::1", "multicast"],
  ["2001:db8::1", "reserved"],
  ["2001:0:4136:e378::1", "reserved"],
  ["2606:4700:4700::1111", "public"],
  ["2a00:1450:4001:80b::200e", "public"],
  ["fe80::1%eth0", "invalid"],
  ["1::2::3", "invalid"],
  ["1:2:3:4:5:6:7:8:9", "invalid"],
  ["12345::1", "invalid"],
  // IPv4 inside IPv6
  ["::ffff:127.0.0.1", "loopback"],
  ["::ffff:7f00:1", "loopback"],
  ["[::ffff:10.0.0.1]", "private"],
  ["::ffff:169.254.169.254", "link-local"],
  ["::ffff:8.8.8.8", "public"],
  ["::127.0.0.1", "loopback"],
  ["64:ff9b::192.168.0.1", "private"],
  ["64:ff9b::8.8.8.8", "public"],
  ["2002:7f00:1::1", "loopback"],
  ["2002:0808:0808::1", "public"],
  ["0:0:0:0:0:ffff:127.0.0.1", "loopback"],
];

Deno.test("address kinds", () => {
  for (const [address, kind] of cases) assertEquals(classifyAddress(address), kind, address);
});

const settings: PreviewSettings = {
  backend: { url: "http://127.0.0.1:9", anonKey: "anon", serviceRoleKey: "service" },
  allowHosts: new Set(["127.0.0.1:8080"]),
  timeoutMs: 1000,
  maxBytes: 1024,
  maxRedirects: 2,
  maxImageBytes: 1024,
  cacheSeconds: 0,
};
const names: Record<string, string[]> = {
  "public.example.org": ["93.184.216.34", "2606:4700:4700::1111"],
  "rebound.example.org": ["93.184.216.34", "10.0.0.7"],
  "metadata.example.org": ["169.254.169.254"],
  "mapped.example.org": ["::ffff:127.0.0.1"],
  "nothing.example.org": [],
};
const resolve = (host: string) => Promise.resolve(names[host] ?? []);

Deno.test("targets: addresses as URLs, after name resolution", async () => {
  const allowed = [
    "http://public.example.org/a",
    "https://93.184.216.34/",
    "http://127.0.0.1:8080/page",
    "http://[2606:4700:4700::1111]/",
  ];
  for (const url of allowed) await checkTarget(new URL(url), settings, resolve);
  const refused = [
    "http://127.0.0.1/",
    "http://127.0.0.1:8081/",
    "http://2130706433/", // 127.0.0.1 as one number
    "http://0x7f.1/",
    "http://127.1/",
    "http://[::1]:8080/",
    "http://[::ffff:127.0.0.1]/",
    "http://localhost:8080/",
    "http://printer.local/",
    "http://intranet/",
    "http://rebound.example.org/",
    "http://metadata.example.org/latest",
    "http://mapped.example.org/",
    "http://nothing.example.org/",
    "http://user:pw@public.example.org/",
    "ftp://public.example.org/",
    "file:///etc/passwd",
  ];
  for (const url of refused) {
    await assertRejects(() => checkTarget(new URL(url), settings, resolve), RefusedAddress, undefined, url);
  }
});
