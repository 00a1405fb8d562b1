import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { build } from "rolldown";
import type { Plugin } from "vite";

// libsodium in the page build: the same library (libsodium-wrappers-sumo over libsodium-sumo),
// only the part of it the page's code uses.
//
// The wrapper module defines a wrapper for each of the library's 245 functions and reads its
// 300-odd constants, all into one object the bundler cannot thin out; the module under it exports
// all 700-odd functions of its WebAssembly. The build keeps the wrappers and constants the page's
// code names (and those the wrapper's own start-up check uses), lets tree-shaking drop the rest,
// keeps the exports those wrappers reach, and removes from the WebAssembly what no kept export
// reaches. Each step checks the modules' shape; a changed shape stops the build.

const modules = resolve(import.meta.dirname, "../node_modules");
const wrapperFile = join(modules, "libsodium-wrappers-sumo/dist/modules-sumo-esm/libsodium-wrappers.mjs");
const wrapperModule =
  /[\\/]libsodium-wrappers-sumo[\\/]dist[\\/]modules-sumo-esm[\\/]libsodium-wrappers\.mjs$/;
const glueModule = /[\\/]libsodium-sumo[\\/]dist[\\/]modules-sumo-esm[\\/]libsodium-sumo\.mjs$/;

function shapeError(module: string, what: string): never {
  throw new Error(`libsodium's ${module} module changed shape (${what}); update buildtools/sodium.ts`);
}

/** Names the page's code uses. */
export interface SodiumKeep {
  has(name: string): boolean;
}

/**
 * Every identifier of the page's sources (tests and their helpers in src/test apart): a libsodium
 * name among them counts as used, however the code reaches it.
 */
export function sourceIdentifiers(srcDir: string): Set<string> {
  const found = new Set<string>();
  const visit = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) {
        if (entry.name !== "test") visit(path);
      } else if (/\.(ts|tsx)$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name))
        for (const word of readFileSync(path, "utf8").match(/[A-Za-z_$][\w$]*/g) ?? []) found.add(word);
    }
  };
  visit(srcDir);
  return found;
}

const nameList = String.raw`\[("[A-Za-z0-9_]+"(?:,"[A-Za-z0-9_]+")*)\]`;
const identList = String.raw`\[([A-Za-z_$][\w$]*(?:,[A-Za-z_$][\w$]*)*)\]`;
const parseNames = (list: string) => JSON.parse(`[${list}]`) as string[];

export interface PrunedWrapper {
  code: string;
  /** The libsodium functions whose wrappers stay. */
  functions: string[];
  /** The constants that stay, numbers and texts. */
  constants: string[];
}

/**
 * The wrapper module lists its functions as two arrays side by side, names and wrappers:
 *   for(var e=["crypto_…",…],a=[C,R,…],_=0;_<a.length;_++)…
 * its numeric constants as `var n=["SODIUM_…",…];for(…` and its text constants the same way.
 */
export function pruneSodiumWrappers(code: string, keep: SodiumKeep): PrunedWrapper {
  const fail = (what: string) => shapeError("wrapper", what);
  const table = new RegExp(String.raw`for\(var (\w+)=${nameList},(\w+)=${identList},`).exec(code);
  if (!table) return fail("no function table");
  const names = parseNames(table[2]!);
  const refs = table[4]!.split(",");
  if (names.length !== refs.length || names.length < 100) fail("function table lengths");
  const constantTables = [...code.matchAll(new RegExp(String.raw`var (\w+)=${nameList};for\(`, "g"))];
  if (constantTables.length !== 2) fail(`${constantTables.length} constant tables`);

  // What the module itself reads off its object (the start-up self-test) stays too.
  const rest = code.slice(0, table.index) + code.slice(table.index + table[0].length);
  const own = new Set(rest.replace(new RegExp(nameList, "g"), "[]").match(/[A-Za-z_$][\w$]*/g) ?? []);
  const kept = (name: string) => keep.has(name) || own.has(name);

  const functions = names.flatMap((name, i) => (kept(name) ? [[name, refs[i]!] as const] : []));
  let out =
    code.slice(0, table.index) +
    `for(var ${table[1]}=${JSON.stringify(functions.map(([n]) => n))},` +
    `${table[3]}=[${functions.map(([, ref]) => ref).join(",")}],` +
    code.slice(table.index + table[0].length);
  const constants: string[] = [];
  for (const found of constantTables) {
    const list = parseNames(found[2]!).filter(kept);
    constants.push(...list);
    out = out.replace(found[0], `var ${found[1]}=${JSON.stringify(list)};for(`);
  }
  return { code: out, functions: functions.map(([n]) => n), constants };
}

/**
 * The exports of the module under the wrappers that the kept wrappers use: each kept function's
 * and constant's own (the wrapper looks them up by name), and every one named in the wrapper
 * code that tree-shaking leaves.
 */
export async function usedGlueExports(wrapper: PrunedWrapper): Promise<Set<string>> {
  const result = await build({
    input: "sodium-wrappers",
    write: false,
    logLevel: "silent",
    external: ["libsodium-sumo"],
    plugins: [
      {
        name: "pruned-wrappers",
        resolveId: (id) => (id === "sodium-wrappers" ? id : null),
        load: (id) => (id === "sodium-wrappers" ? wrapper.code : null),
      },
    ],
  });
  const code = result.output.map((o) => (o.type === "chunk" ? o.code : "")).join("\n");
  const used = new Set(code.match(/(?<=\.)_[a-z][a-z0-9_]*/g) ?? []);
  for (const name of wrapper.functions) used.add(`_${name}`);
  for (const name of wrapper.constants) used.add(`_${name.toLowerCase()}`);
  return used;
}

/**
 * The module under the wrappers hands each WebAssembly export to its object in one list,
 * `g._crypto_…=A.f,g._crypto_…=A.g,…`: only the used ones stay.
 */
export function pruneSodiumGlue(code: string, used: Set<string>): string {
  const entries = [...code.matchAll(/(\w+)\.(_[a-z][a-z0-9_]*)=(\w+)\.([A-Za-z_$][\w$]*),/g)];
  if (entries.length < 500) shapeError("WebAssembly", `${entries.length} exports handed over`);
  const [object, exports] = [entries[0]![1], entries[0]![3]];
  if (entries.some((e) => e[1] !== object || e[3] !== exports)) shapeError("WebAssembly", "export list");
  let out = "";
  let at = 0;
  for (const entry of entries) {
    if (used.has(entry[2]!)) continue;
    out += code.slice(at, entry.index);
    at = entry.index + entry[0].length;
  }
  return out + code.slice(at);
}

/**
 * The WebAssembly with only the exports the pruned module names (`.f`, `.__indirect_function_table`),
 * and without the functions, globals and segments no kept export reaches.
 */
export async function pruneSodiumWasm(binary: Uint8Array, glue: string): Promise<Uint8Array> {
  const { default: binaryen } = await import("binaryen");
  const module = binaryen.readBinary(binary);
  try {
    // What libsodium's build uses, all of it in Chromium 102; the check below fails on anything else.
    const { MVP, MutableGlobals, SignExt, BulkMemory, BulkMemoryOpt, NontrappingFPToInt } = binaryen.Features;
    module.setFeatures(MVP | MutableGlobals | SignExt | BulkMemory | BulkMemoryOpt | NontrappingFPToInt);
    const named = new Set(glue.match(/(?<=\.)[A-Za-z_$][\w$]*/g) ?? []);
    const exports = Array.from({ length: module.getNumExports() }, (_, i) =>
      binaryen.getExportInfo(module.getExportByIndex(i)),
    );
    for (const { name } of exports) if (!named.has(name)) module.removeExport(name);
    module.runPasses(["remove-unused-module-elements"]);
    if (!module.validate()) throw new Error("libsodium's pruned WebAssembly does not validate");
    return module.emitBinary();
  } finally {
    module.dispose();
  }
}

/**
 * The page build's libsodium: the wrappers and exports the page uses, and the WebAssembly as a
 * file of its own. libsodium's build carries its WebAssembly as base64 text inside the script: a
 * third larger than the binary, and decoded at every start. The page build ships the binary
 * beside it and hands its bytes to the module, which then skips the text. Requested with
 * XMLHttpRequest, which the desktop program's scheme answers (its web engine gives fetch no
 * custom schemes), from the page and from the workers that import the libsodium chunk alike.
 */
export function sodiumPlugins(srcDir: string): Plugin[] {
  let usage: Promise<{ wrapper: PrunedWrapper; used: Set<string> }> | null = null;
  const used = () =>
    (usage ??= (async () => {
      const wrapper = pruneSodiumWrappers(readFileSync(wrapperFile, "utf8"), sourceIdentifiers(srcDir));
      return { wrapper, used: await usedGlueExports(wrapper) };
    })());
  return [
    {
      name: "sodium-used-wrappers",
      apply: "build",
      buildStart() {
        usage = null;
      },
      async transform(code, id) {
        if (!wrapperModule.test(id)) return null;
        const { wrapper } = await used();
        if (code !== readFileSync(wrapperFile, "utf8")) shapeError("wrapper", "not the file read");
        return wrapper.code;
      },
    },
    {
      name: "sodium-wasm-file",
      apply: "build",
      async transform(code, id) {
        if (!glueModule.test(id)) return null;
        const fail = (what: string) => shapeError("WebAssembly", what);
        const literals = [...code.matchAll(/"([A-Za-z0-9+/]{10000,}={0,2})"/g)];
        if (literals.length !== 1) fail(`${literals.length} embedded binaries`);
        const literal = literals[0]!;
        // The text is decoded by an arrow function called with it: `??=(A=>{…})("…")`.
        const callEnd = literal.index + literal[0].length + 1;
        const callStart = code.lastIndexOf("??=(", literal.index) + 3;
        const decoder = code.slice(callStart, literal.index);
        if (
          callStart < 3 ||
          !decoder.endsWith(")(") ||
          !decoder.includes("charCodeAt") ||
          code[callEnd - 1] !== ")"
        )
          fail("no decoder call around the binary");
        const entry = /export default (\w+);\s*$/.exec(code);
        if (!entry) return fail("no default export");
        const binary = Buffer.from(literal[1]!, "base64");
        if (binary.readUInt32BE(0) !== 0x0061736d) fail("the embedded text is no WebAssembly");
        const glue = pruneSodiumGlue(
          code.slice(0, callStart) + '""' + code.slice(callEnd, entry.index),
          (await used()).used,
        );
        const ref = this.emitFile({
          type: "asset",
          name: "libsodium-sumo.wasm",
          source: await pruneSodiumWasm(binary, glue),
        });
        return (
          glue +
          `const wasmUrl = new URL(import.meta.ROLLUP_FILE_URL_${ref}, import.meta.url).href;
function loadWasm() {
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open("GET", wasmUrl);
    request.responseType = "arraybuffer";
    request.onload = () =>
      request.status === 200 || (request.status === 0 && request.response)
        ? resolve(request.response)
        : reject(new Error("libsodium's WebAssembly did not load: " + request.status));
    request.onerror = () => reject(new Error("libsodium's WebAssembly did not load"));
    request.send();
  });
}
export default async function (options = {}) {
  options.wasmBinary ??= await loadWasm();
  return ${entry[1]}(options);
}
`
        );
      },
    },
  ];
}
