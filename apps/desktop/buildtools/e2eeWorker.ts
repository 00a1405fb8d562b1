import { resolve } from "node:path";
import { build } from "rolldown";

/**
 * The media library's encryption worker as one classic script that serves both ways: a browser
 * page starts it as its worker, and the desktop program's page runs it inside the page
 * (src/lib/call/inPageE2eeWorker.ts), where it leaves its body under a global name for the page
 * to run with a scope object standing for the worker's own names.
 *
 * Built from the library's TypeScript sources, which it ships: its prebuilt worker is one flat
 * file that carries the protobuf runtime and room code the worker never runs, more than twice
 * the size. Class fields are set as the library's own build sets them (TypeScript's
 * useDefineForClassFields off).
 */
export const e2eeWorkerFile = "livekit/e2ee-worker.js";

const source = resolve(import.meta.dirname, "../node_modules/livekit-client/src/e2ee/worker/e2ee.worker.ts");

/** The global name the script leaves its body under when it is loaded into a page. */
export const inPageBodyName = "__quorvinInPageE2eeWorker";

/**
 * The bundle's free names that a worker has and a page has not, or has as something else, are
 * the body's own here: self and postMessage are the scope's, and the handler the bundle assigns
 * to onmessage becomes the scope's once the bundle ran. define is the name a module loader
 * would have: the bundle registers itself with one when it is around.
 */
function wrap(bundle: string): string {
  return `(function (run) {
  if (typeof window === "undefined") run(self);
  else window.${inPageBodyName} = run;
})(function (scope) {
  var self = scope, define, onmessage;
  var postMessage = function (message) {
    scope.postMessage(message);
  };
${bundle}
  scope.onmessage = onmessage;
});
`;
}

export async function e2eeWorkerScript(): Promise<string> {
  const result = await build({
    input: source,
    write: false,
    platform: "browser",
    logLevel: "warn",
    transform: {
      target: "chrome102",
      assumptions: { setPublicClassFields: true },
      typescript: { removeClassFieldsWithoutInitializer: true },
    },
    output: { format: "iife", minify: true },
  });
  const chunks = result.output.filter((o) => o.type === "chunk");
  if (chunks.length !== 1) throw new Error(`the encryption worker built into ${chunks.length} chunks`);
  const code = chunks[0]!.code;
  // The wrapper stands for these names only as long as the bundle uses them as free names.
  if (!/\bonmessage\s*=/.test(code)) throw new Error("the encryption worker assigns no onmessage handler");
  return wrap(code);
}
