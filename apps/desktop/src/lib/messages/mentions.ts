// Mentions: "@handle" chips in message text, and the composer's "@" list of group members.

const mentionSource = "@([A-Za-z0-9_]{1,32})";

export interface TextSegment {
  text: string;
  mention: boolean;
}

/** The text cut into plain runs and mention chips; mentions are not resolved to users. */
export function splitMentions(text: string): TextSegment[] {
  const segments: TextSegment[] = [];
  let last = 0;
  for (const match of text.matchAll(new RegExp(mentionSource, "g"))) {
    const start = match.index;
    if (start > last) segments.push({ text: text.slice(last, start), mention: false });
    segments.push({ text: match[0], mention: true });
    last = start + match[0].length;
  }
  if (last < text.length) segments.push({ text: text.slice(last), mention: false });
  return segments;
}

export interface MentionQuery {
  query: string;
  /** Index of the "@". */
  start: number;
}

/** The mention being typed before the caret: an "@" at a word's start and no space after it. */
export function detectMention(text: string, caret: number): MentionQuery | null {
  const before = text.slice(0, caret);
  const at = before.lastIndexOf("@");
  if (at < 0) return null;
  if (at > 0 && !/\s/.test(before.charAt(at - 1))) return null;
  const query = before.slice(at + 1);
  if (/\s/.test(query)) return null;
  return { query, start: at };
}

export interface MentionCandidate {
  userId: string;
  username: string | null;
  displayName: string | null;
  avatarUrl?: string | null;
}

export const mentionListLimit = 8;

/** Members other than the user whose display name or username contains the query. */
export function mentionCandidates<T extends MentionCandidate>(
  members: readonly T[],
  userId: string,
  query: string,
): T[] {
  const needle = query.toLowerCase();
  return members
    .filter((m) => m.userId !== userId)
    .filter(
      (m) =>
        needle === "" ||
        (m.displayName ?? "").toLowerCase().includes(needle) ||
        (m.username ?? "").toLowerCase().includes(needle),
    )
    .slice(0, mentionListLimit);
}

/** Replaces "@query" with "@username " and puts the caret after the space. */
export function insertMention(
  text: string,
  mention: MentionQuery,
  username: string,
): { text: string; caret: number } {
  const end = mention.start + 1 + mention.query.length;
  const inserted = `@${username} `;
  return {
    text: text.slice(0, mention.start) + inserted + text.slice(end),
    caret: mention.start + inserted.length,
  };
}
