// Just enough SDP reading to map the client's sections to its tracks, and the answer fixes
// browsers insist on.

export type Direction = "sendrecv" | "sendonly" | "recvonly" | "inactive";

export interface MediaSection {
  kind: string;
  port: number;
  mid: string;
  direction: Direction;
  /** The track id of a=msid, which the client sets to the track's cid. */
  trackId: string | undefined;
  rids: string[];
}

const directions: readonly string[] = ["sendrecv", "sendonly", "recvonly", "inactive"];

function splitSections(sdp: string): { session: string[]; media: string[][] } {
  const lines = sdp.split(/\r?\n/).filter((l) => l !== "");
  const session: string[] = [];
  const media: string[][] = [];
  for (const line of lines) {
    if (line.startsWith("m=")) media.push([line]);
    else if (media.length > 0) media[media.length - 1]?.push(line);
    else session.push(line);
  }
  return { session, media };
}

export function parseSections(sdp: string): MediaSection[] {
  return splitSections(sdp).media.map((lines) => {
    const [m = ""] = lines;
    const [kind = "", port = "0"] = m.slice(2).split(" ");
    let mid = "";
    let direction: Direction = "sendrecv";
    let trackId: string | undefined;
    const rids: string[] = [];
    for (const line of lines) {
      if (line.startsWith("a=mid:")) mid = line.slice(6).trim();
      else if (line.startsWith("a=msid:")) trackId = line.slice(7).trim().split(" ")[1];
      else if (line.startsWith("a=rid:")) {
        const [rid = "", dir] = line.slice(6).split(" ");
        if (dir === "send") rids.push(rid);
      } else if (directions.includes(line.slice(2))) direction = line.slice(2) as Direction;
    }
    return { kind, port: Number(port), mid, direction, trackId, rids };
  });
}

/** A section the client sends media on. */
export function isSending(s: MediaSection): boolean {
  return s.port !== 0 && (s.direction === "sendonly" || s.direction === "sendrecv");
}

/**
 * Rejects in the answer every section the offer stopped (port 0) and takes it out of the BUNDLE
 * group; browsers refuse an answer that bundles a stopped section.
 */
export function rejectStoppedSections(answer: string, offer: string): string {
  const stopped = new Set(
    parseSections(offer)
      .filter((s) => s.port === 0)
      .map((s) => s.mid),
  );
  if (stopped.size === 0) return answer;
  const { session, media } = splitSections(answer);
  const out: string[] = session.map((line) => {
    if (!line.startsWith("a=group:BUNDLE")) return line;
    const mids = line.split(" ").slice(1);
    return ["a=group:BUNDLE", ...mids.filter((m) => !stopped.has(m))].join(" ");
  });
  for (const lines of media) {
    const mid =
      lines
        .find((l) => l.startsWith("a=mid:"))
        ?.slice(6)
        .trim() ?? "";
    if (!stopped.has(mid)) {
      out.push(...lines);
      continue;
    }
    const [m = "", ...rest] = lines;
    const fields = m.split(" ");
    fields[1] = "0";
    out.push(fields.join(" "));
    out.push(
      ...rest.filter((l) => l.startsWith("c=") || l.startsWith("a=mid:") || l.startsWith("a=rtpmap:")),
      "a=inactive",
    );
  }
  return out.join("\r\n") + "\r\n";
}

/**
 * Gives back port 9 to sections werift wrote with port 0 only because they are inactive. A zero
 * port rejects a section for good (and then it must leave the BUNDLE group); an ended track's
 * section stays open and inactive instead, so that it can carry a later track. Sections named in
 * `rejected` keep their zero port.
 */
export function reopenInactiveSections(sdp: string, rejected: ReadonlySet<string> = new Set()): string {
  const { session, media } = splitSections(sdp);
  let changed = false;
  const out = [...session];
  for (const lines of media) {
    const [m = "", ...rest] = lines;
    const fields = m.split(" ");
    const mid =
      rest
        .find((l) => l.startsWith("a=mid:"))
        ?.slice(6)
        .trim() ?? "";
    if (fields[1] === "0" && !m.startsWith("m=application") && !rejected.has(mid)) {
      fields[1] = "9";
      changed = true;
    }
    out.push(fields.join(" "), ...rest);
  }
  return changed ? out.join("\r\n") + "\r\n" : sdp;
}

export interface OfferLimits {
  maxOfferBytes: number;
  maxOfferSections: number;
}

/** Why an offer is refused before any work is done on it, or undefined when it may go on. */
export function offerTooLarge(sdp: string, limits: OfferLimits): string | undefined {
  if (Buffer.byteLength(sdp) > limits.maxOfferBytes) return "offer too large";
  let sections = 0;
  for (let at = sdp.indexOf("\nm="); at !== -1; at = sdp.indexOf("\nm=", at + 3)) {
    sections += 1;
    if (sections > limits.maxOfferSections) return "offer has too many media sections";
  }
  return undefined;
}
