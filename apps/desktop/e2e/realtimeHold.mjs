// Holding back what a page sends on one realtime topic, to set the order of a load and a join.

// The topic and event of a page's realtime frame, in either of the protocol's text forms.
function frameOf(raw) {
  if (typeof raw !== "string") return null;
  try {
    const frame = JSON.parse(raw);
    return Array.isArray(frame)
      ? { topic: frame[2], event: frame[3] }
      : { topic: frame.topic, event: frame.event };
  } catch {
    return null;
  }
}

// Holds what a page sends on one realtime topic until `release()`, so that a message can be
// inserted after the page's load and before its channel has joined. A join the page gave up on
// (its leave follows while held) is dropped with the leave; the page sends a new one.
export async function holdTopic(page, topic) {
  let holding = true;
  let held = [];
  await page.routeWebSocket(/\/realtime\/v1\/websocket/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((raw) => {
      const frame = frameOf(raw);
      if (!holding || frame?.topic !== topic) return server.send(raw);
      if (frame.event === "phx_leave") held = held.filter((h) => h.server !== server);
      else held.push({ server, raw, event: frame.event });
    });
  });
  return {
    joinsHeld: () => held.filter((h) => h.event === "phx_join").length,
    release() {
      holding = false;
      for (const { server, raw } of held) {
        try {
          server.send(raw);
        } catch {
          // That socket is gone; the page joins again on its next one.
        }
      }
      held = [];
    },
  };
}

/**
 * Resolves once the backend's change feed has handed out every change committed before the call:
 * the page's user touches its own profile and waits to hear it on a channel of its own. The feed
 * reads the log in commit order, so whatever was committed earlier has reached the channels joined
 * by then, and a channel that joins later will never hear of it.
 */
export async function feedCaughtUp(page) {
  await page.evaluate(async (boundMs) => {
    const t = window.__quorvinTest;
    const client = t.supabase;
    const { userId } = await t.identity();
    const name = `feed-probe-${Math.random().toString(36).slice(2)}`;
    let channel;
    try {
      await new Promise((resolve, reject) => {
        const bound = setTimeout(() => reject(new Error("the change feed did not answer")), boundMs);
        channel = client
          .channel(name)
          .on(
            "postgres_changes",
            { event: "UPDATE", schema: "public", table: "profiles", filter: `user_id=eq.${userId}` },
            () => {
              clearTimeout(bound);
              resolve();
            },
          )
          .subscribe(async (status) => {
            if (status !== "SUBSCRIBED") return;
            const { data, error } = await client
              .from("profiles")
              .select("display_name")
              .eq("user_id", userId);
            if (error || data.length !== 1) return reject(new Error(error?.message ?? "no profile"));
            const touched = await client
              .from("profiles")
              .update({ display_name: data[0].display_name })
              .eq("user_id", userId);
            if (touched.error) reject(new Error(touched.error.message));
          });
      });
    } finally {
      if (channel) await client.removeChannel(channel);
    }
  }, 30_000);
}
