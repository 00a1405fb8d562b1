// Small session descriptions of the kind a browser offers, for driving the server without one.

export interface OfferedSection {
  kind: "audio" | "video";
  direction: "sendonly" | "recvonly" | "inactive";
  /** The client's track id (the cid of its add-track request) for a section it sends on. */
  cid?: string;
}

function section(mid: number, s: OfferedSection): string[] {
  return [
    `m=${s.kind} 9 UDP/TLS/RTP/SAVPF ${s.kind === "audio" ? 111 : 96}`,
    "c=IN IP4 0.0.0.0",
    "a=ice-ufrag:abcd",
    "a=ice-pwd:abcdefghijklmnopqrstuvwx",
    "a=fingerprint:sha-256 03:63:4B:E0:AA:51:4E:82:82:EE:A6:A9:4F:6E:4E:95:72:E5:AE:CD:CB:89:F0:1F:E4:C9:CA:27:02:1F:26:6A",
    "a=setup:actpass",
    `a=mid:${mid}`,
    `a=${s.direction}`,
    "a=rtcp-mux",
    ...(s.cid ? [`a=msid:stream-${mid} ${s.cid}`] : []),
    s.kind === "audio" ? "a=rtpmap:111 opus/48000/2" : "a=rtpmap:96 VP8/90000",
  ];
}

export function offerSdp(sections: readonly OfferedSection[]): string {
  const mids = sections.map((_, i) => i);
  const lines = ["v=0", "o=- 1 2 IN IP4 127.0.0.1", "s=-", "t=0 0", `a=group:BUNDLE ${mids.join(" ")}`];
  sections.forEach((s, i) => lines.push(...section(i, s)));
  return lines.join("\r\n") + "\r\n";
}
