import { invoke } from "../invoke";

/** Values bound to $1, $2, … in order; null for SQL NULL. */
export type SqlValue = string | number | boolean | null;

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number;
}

/** An SQLite database of the shell's SQL plugin ("sqlite:<file name>" in the app's data folder). */
export class Database {
  private constructor(readonly path: string) {}

  /** Opens the database, creating its file when absent. */
  static async load(path: string): Promise<Database> {
    const name = await invoke<string>("plugin:sql|load", { db: path });
    return new Database(name);
  }

  /** For statements without rows. */
  async execute(query: string, values: SqlValue[] = []): Promise<ExecuteResult> {
    const [rowsAffected, lastInsertId] = await invoke<[number, number]>("plugin:sql|execute", {
      db: this.path,
      query,
      values,
    });
    return { rowsAffected, lastInsertId };
  }

  /** The rows as objects keyed by column name. */
  async select<T = Record<string, unknown>>(query: string, values: SqlValue[] = []): Promise<T[]> {
    return invoke<T[]>("plugin:sql|select", { db: this.path, query, values });
  }

  async close(): Promise<boolean> {
    return invoke<boolean>("plugin:sql|close", { db: this.path });
  }
}
