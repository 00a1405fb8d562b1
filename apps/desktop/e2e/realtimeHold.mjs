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
