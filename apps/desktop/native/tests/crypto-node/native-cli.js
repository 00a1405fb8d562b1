// Drives the test-only native crypto driver: one JSON request per line in, one reply per line out.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import path from "node:path";

const here = path.dirname(fileURLToPath(import.meta.url));
const defaultCli = path.resolve(here, "../../../../build/native/src/lib/crypto/quorvin_crypto_cli");

export function startNativeCrypto(cli = process.env.QUORVIN_CRYPTO_CLI ?? defaultCli) {
  if (!existsSync(cli)) throw new Error(`native crypto driver not built: ${cli}`);
  const child = spawn(cli, [], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on("line", (line) => waiting.shift()?.resolve(JSON.parse(line)));
  child.on("exit", (code) => {
    for (const w of waiting.splice(0)) w.reject(new Error(`native crypto driver exited (${code})`));
  });

  // Resolves with the command's value; rejects with its error text, as the page's promise does.
  async function call(cmd, args = {}) {
    const reply = await new Promise((resolve, reject) => {
      waiting.push({ resolve, reject });
      child.stdin.write(JSON.stringify({ cmd, args }) + "\n");
    });
    if ("error" in reply) throw new Error(reply.error);
    return reply.ok;
  }

  function stop() {
    child.stdin.end();
    lines.close();
  }

  return { call, stop };
}
