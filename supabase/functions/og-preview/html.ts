// Preview metadata from the start of an HTML page: Open Graph tags, then Twitter cards, then
// the page's own title and description. Pages are the open web's: the scanner reads each
// character a bounded number of times (no pattern that can backtrack over a page), so a
// hostile page costs no more than its size.

export interface PageMeta {
  title: string | null;
  description: string | null;
  imageUrl: string | null;
  siteName: string | null;
}

const entities: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: " " };

export function decodeEntities(text: string): string {
  return text.replace(/&(#x[0-9a-f]{1,8}|#[0-9]{1,8}|[a-z]{1,8});/gi, (whole, name: string) => {
    if (name[0] === "#") {
      const code = name[1] === "x" || name[1] === "X"
        ? parseInt(name.slice(2), 16)
        : parseInt(name.slice(1), 10);
      return code > 0 && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff)
        ? String.fromCodePoint(code)
        : whole;
    }
    return entities[name.toLowerCase()] ?? whole;
  });
}

function clean(text: string | undefined, max: number): string | null {
  if (text === undefined) return null;
  // Entities and runs of blanks only shrink a value: a prefix of a few times the limit will do.
  const value = decodeEntities(text.slice(0, max * 8)).replace(/\s+/g, " ").trim();
  return value === "" ? null : value.slice(0, max);
}

const maxTags = 4096;
const maxAttributes = 32;

const isBlank = (c: string) => c === " " || c === "\n" || c === "\t" || c === "\r" || c === "\f";
const isLetter = (c: string) => (c >= "a" && c <= "z") || (c >= "A" && c <= "Z");

interface Tag {
  name: string; // lower case
  attributes: Map<string, string>; // first occurrence of each name, lower-case names
  end: number; // index just past the tag's ">"
}

// The attributes of a start tag whose name ends at `at`, up to its ">" (or the end of the text).
function readTag(html: string, name: string, at: number): Tag {
  const attributes = new Map<string, string>();
  let i = at;
  const n = html.length;
  while (i < n) {
    while (i < n && (isBlank(html[i]) || html[i] === "/")) i++;
    if (i >= n || html[i] === ">") break;
    const nameStart = i;
    while (i < n && !isBlank(html[i]) && html[i] !== "=" && html[i] !== ">" && html[i] !== "/") i++;
    const attr = html.slice(nameStart, i).toLowerCase();
    while (i < n && isBlank(html[i])) i++;
    let value = "";
    if (html[i] === "=") {
      i++;
      while (i < n && isBlank(html[i])) i++;
      const quote = html[i];
      if (quote === '"' || quote === "'") {
        const close = html.indexOf(quote, i + 1);
        const stop = close < 0 ? n : close;
        value = html.slice(i + 1, stop);
        i = stop + 1;
      } else {
        const valueStart = i;
        while (i < n && !isBlank(html[i]) && html[i] !== ">") i++;
        value = html.slice(valueStart, i);
      }
    }
    if (attr !== "" && attributes.size < maxAttributes && !attributes.has(attr)) attributes.set(attr, value);
  }
  return { name, attributes, end: Math.min(n, i + 1) };
}

/** The start tags of a page in order (comments skipped), at most `limit` of them. */
export function* startTags(html: string, limit = maxTags): Generator<Tag> {
  let i = 0;
  let count = 0;
  while (count < limit) {
    const open = html.indexOf("<", i);
    if (open < 0 || open + 1 >= html.length) return;
    if (html.startsWith("<!--", open)) {
      const close = html.indexOf("-->", open + 4);
      if (close < 0) return;
      i = close + 3;
      continue;
    }
    let j = open + 1;
    while (j < html.length && (isLetter(html[j]) || (j > open + 1 && html[j] >= "0" && html[j] <= "9"))) j++;
    if (j === open + 1) {
      i = open + 1;
      continue;
    }
    const tag = readTag(html, html.slice(open + 1, j).toLowerCase(), j);
    count++;
    yield tag;
    i = tag.end;
  }
}

// The text from `from` to the next "</title" in any letter case (or the end).
function titleText(html: string, from: number): string {
  const close = /<\/title/gi;
  close.lastIndex = from;
  const found = close.exec(html);
  return html.slice(from, found ? found.index : html.length);
}

// Absolute http(s) address of an image reference, or null.
function absoluteHttpUrl(ref: string | null, base: string): string | null {
  if (!ref) return null;
  try {
    const url = new URL(ref, base);
    return url.protocol === "http:" || url.protocol === "https:" ? url.href.slice(0, 2048) : null;
  } catch {
    return null;
  }
}

export function extractMeta(html: string, pageUrl: string): PageMeta {
  const meta = new Map<string, string>();
  let titleTag: string | undefined;
  for (const tag of startTags(html)) {
    if (tag.name === "meta") {
      const key = (tag.attributes.get("property") ?? tag.attributes.get("name"))?.toLowerCase();
      const content = tag.attributes.get("content");
      if (key && content !== undefined && !meta.has(key)) meta.set(key, content);
    } else if (tag.name === "title" && titleTag === undefined) {
      titleTag = titleText(html, tag.end);
    }
  }
  const first = (...keys: string[]) =>
    keys.map((k) => meta.get(k)).find((v) => v !== undefined && v.trim() !== "");
  return {
    title: clean(first("og:title", "twitter:title") ?? titleTag, 300),
    description: clean(first("og:description", "twitter:description", "description"), 1000),
    imageUrl: absoluteHttpUrl(clean(first("og:image", "og:image:url", "twitter:image"), 2048), pageUrl),
    siteName: clean(first("og:site_name", "application-name"), 200),
  };
}

/** The character set a page's first meta tags declare ("charset" or an http-equiv type), if any. */
export function declaredCharset(head: string): string | null {
  for (const tag of startTags(head, 64)) {
    if (tag.name !== "meta") continue;
    const direct = tag.attributes.get("charset");
    if (direct) return direct.trim();
    const type = tag.attributes.get("content");
    if (tag.attributes.get("http-equiv")?.toLowerCase() === "content-type" && type) {
      const found = charsetOf(type);
      if (found) return found;
    }
  }
  return null;
}

/** The charset parameter of a content type. */
export function charsetOf(contentType: string): string | null {
  return /charset\s*=\s*["']?([-\w:.]{1,40})/i.exec(contentType.slice(0, 256))?.[1] ?? null;
}
