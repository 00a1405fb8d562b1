import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";

// The page's layers and the one way their imports point: pages → components → providers and
// hooks → lib, and inside lib the shell bridge at the bottom. Entry points (main, boot, workers,
// harness pages) stand above all of them. Tests may reach anywhere and are not read.

const root = resolve(__dirname);

const layers: { prefix: string; name: string; rank: number }[] = [
  { prefix: "lib/shell/", name: "shell bridge", rank: 0 },
  { prefix: "lib/", name: "lib", rank: 1 },
  { prefix: "hooks/", name: "hooks", rank: 2 },
  { prefix: "providers/", name: "providers", rank: 2 },
  { prefix: "components/", name: "components", rank: 3 },
  { prefix: "pages/", name: "pages", rank: 4 },
];

const layerOf = (file: string) => layers.find((l) => file.startsWith(l.prefix));

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((entry) => {
    const path = join(dir, entry);
    if (statSync(path).isDirectory()) return sources(path);
    if (!/\.tsx?$/.test(entry) || /\.test\.tsx?$/.test(entry) || entry.endsWith(".d.ts")) return [];
    return [relative(root, path)];
  });
}

const importPattern = /(?:from\s+|import\s*\(\s*|import\s+)"(\.{1,2}\/[^"]+)"/g;

function resolveImport(from: string, spec: string): string | null {
  const base = resolve(root, dirname(from), spec);
  for (const candidate of [
    base,
    `${base}.ts`,
    `${base}.tsx`,
    join(base, "index.ts"),
    join(base, "index.tsx"),
  ]) {
    if (existsSync(candidate) && statSync(candidate).isFile() && /\.tsx?$/.test(candidate)) {
      return relative(root, candidate);
    }
  }
  return null;
}

function importGraph(): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  for (const file of sources(root)) {
    const text = readFileSync(join(root, file), "utf8");
    const targets = [...text.matchAll(importPattern)]
      .map((m) => resolveImport(file, m[1]!))
      .filter((t): t is string => t !== null);
    graph.set(file, [...new Set(targets)]);
  }
  return graph;
}

/** Groups of files that import each other round in a circle (Tarjan's components). */
function circles(graph: Map<string, string[]>): string[][] {
  let counter = 0;
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const found: string[][] = [];
  const visit = (node: string) => {
    index.set(node, counter);
    low.set(node, counter);
    counter += 1;
    stack.push(node);
    onStack.add(node);
    for (const next of graph.get(node) ?? []) {
      if (!graph.has(next)) continue;
      if (!index.has(next)) {
        visit(next);
        low.set(node, Math.min(low.get(node)!, low.get(next)!));
      } else if (onStack.has(next)) {
        low.set(node, Math.min(low.get(node)!, index.get(next)!));
      }
    }
    if (low.get(node) === index.get(node)) {
      const group: string[] = [];
      let member: string;
      do {
        member = stack.pop()!;
        onStack.delete(member);
        group.push(member);
      } while (member !== node);
      if (group.length > 1) found.push(group.sort());
    }
  };
  for (const node of graph.keys()) if (!index.has(node)) visit(node);
  return found;
}

describe("the page's import structure", () => {
  const graph = importGraph();

  it("reads the whole tree", () => {
    expect(graph.size).toBeGreaterThan(100);
    expect(graph.get("pages/chats/ConversationPage.tsx")?.length).toBeGreaterThan(5);
  });

  it("points one way: nothing imports a layer above its own, nor a neighbour of its rank", () => {
    const wrong: string[] = [];
    for (const [file, targets] of graph) {
      const own = layerOf(file);
      if (!own) continue;
      for (const target of targets) {
        const theirs = layerOf(target);
        if (!theirs) {
          wrong.push(`${file} → ${target} (outside the layers)`);
        } else if (theirs.rank > own.rank || (theirs.rank === own.rank && theirs.name !== own.name)) {
          wrong.push(`${file} (${own.name}) → ${target} (${theirs.name})`);
        }
      }
    }
    expect(wrong).toEqual([]);
  });

  it("has no import circles", () => {
    expect(circles(graph)).toEqual([]);
  });

  it("finds a circle where there is one", () => {
    const sample = new Map([
      ["a.ts", ["b.ts"]],
      ["b.ts", ["c.ts"]],
      ["c.ts", ["a.ts"]],
      ["d.ts", ["a.ts"]],
    ]);
    expect(circles(sample)).toEqual([["a.ts", "b.ts", "c.ts"]]);
  });
});
