// Evaluates a script in the program's application page over the web engine's remote debugging
// port (loopback) and prints its JSON result. Usage: node --experimental-websocket page_eval.mjs
// PORT SCRIPT. The script's value may be a promise. Exits 1 when it throws, 2 when no page answers.
const [port, script] = process.argv.slice(2);

async function pageSocketUrl() {
  for (let attempt = 0; attempt < 100; attempt += 1) {
    try {
      const list = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
      const page = list.find((t) => t.type === "page" && t.url.startsWith("app://localhost/"));
      if (page) return page.webSocketDebuggerUrl;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  return null;
}

const url = await pageSocketUrl();
if (!url) {
  console.error("no application page on the debugging port");
  process.exit(2);
}
const socket = new WebSocket(url);
await new Promise((resolve, reject) => {
  socket.onopen = resolve;
  socket.onerror = reject;
});
const expression = `(async () => { return await (${script}); })()`;
socket.send(
  JSON.stringify({
    id: 1,
    method: "Runtime.evaluate",
    params: { expression, awaitPromise: true, returnByValue: true },
  }),
);
const reply = await new Promise((resolve) => {
  socket.onmessage = (m) => {
    const data = JSON.parse(m.data);
    if (data.id === 1) resolve(data);
  };
});
socket.close();
const result = reply.result ?? {};
if (result.exceptionDetails) {
  console.error(result.exceptionDetails.exception?.description ?? result.exceptionDetails.text);
  process.exit(1);
}
console.log(JSON.stringify(result.result?.value ?? null));
process.exit(0);
