import { Database } from "node-sqlite3-wasm";
import type { SqlConnection } from "../lib/messages/messageCache";
import type { SqlValue } from "../lib/shell/plugins/sql";

// A real SQLite (with FTS5) in the test process, standing where the shell's SQL plugin stands:
// the same statements, "$n" placeholders bound by number, rows as objects by column name.

export interface TestSqlite extends SqlConnection {
  raw: Database;
  /** Statements run, in order. */
  statements: string[];
  close(): void;
}

const numbered = (query: string) => query.replace(/\$(\d+)/g, "?$1");

export function openTestSqlite({ recursiveTriggers = true } = {}): TestSqlite {
  const raw = new Database(":memory:");
  // The shell's plugin turns recursive triggers on; a plain SQLite has them off.
  raw.run(`PRAGMA recursive_triggers = ${recursiveTriggers ? "ON" : "OFF"}`);
  const statements: string[] = [];
  return {
    raw,
    statements,
    async execute(query: string, values: SqlValue[] = []) {
      statements.push(query);
      raw.run(numbered(query), values as never);
      return null;
    },
    async select<T>(query: string, values: SqlValue[] = []) {
      statements.push(query);
      return raw.all(numbered(query), values as never) as T[];
    },
    close: () => raw.close(),
  };
}
