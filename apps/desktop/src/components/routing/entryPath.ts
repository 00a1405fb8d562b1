/** The entry document's own paths: the window opens on one of them, and no route draws either. */
const entryPaths = new Set(["/", "/index.html"]);

/**
 * Where the routes would send the entry document: to the chats with a session stored, else to the
 * sign-in page. Taken before the first render, that render draws the page at once instead of
 * redirecting twice (to the chats, then to sign-in), each redirect a render and a transition.
 */
export function firstPagePath(pathname: string, sessionStored: boolean): string | null {
  if (!entryPaths.has(pathname)) return null;
  return sessionStored ? "/chats" : "/auth";
}
