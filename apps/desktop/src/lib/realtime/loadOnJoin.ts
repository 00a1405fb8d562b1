// Changes reach a channel only from its join on, and the channel joins again by itself after the
// connection dropped. A list kept live by a channel therefore loads again on every join, the
// first one too: what changed between its last load and the join is read then.

/** The subscribe callback that runs `load` each time the channel has joined. */
export function loadOnEveryJoin(load: () => unknown): (status: string) => void {
  return (status) => {
    if (status === "SUBSCRIBED") void load();
  };
}
