import type { SupabaseClient } from "@supabase/supabase-js";

// A stand-in for the backend client at the data-access layer's edge: it records each request
// (table or procedure, operation, columns, filters, payload) and answers from a responder. The
// same code runs against the real backend in the browser suites.

export type Operation = "select" | "insert" | "update" | "delete" | "upsert" | "rpc";

export interface RecordedCall {
  table: string;
  op: Operation;
  columns?: string;
  payload?: unknown;
  filters: [string, string, unknown][];
}

export interface Reply {
  data?: unknown;
  error?: unknown;
  /** For head requests that ask for an exact count. */
  count?: number;
}

export type Responder = (call: RecordedCall) => Reply | undefined;

export function fakeSupabase(respond: Responder = () => undefined, userId: string | null = "me") {
  const calls: RecordedCall[] = [];
  const chain = (call: RecordedCall) => {
    const filter =
      (kind: string) =>
      (column: string, value: unknown): unknown => {
        call.filters.push([kind, column, value]);
        return builder;
      };
    const builder: Record<string, unknown> = {
      select: (columns: string) => {
        if (call.op === "select") call.columns = columns;
        return builder;
      },
      eq: filter("eq"),
      neq: filter("neq"),
      is: filter("is"),
      in: filter("in"),
      gt: filter("gt"),
      ilike: filter("ilike"),
      order: filter("order"),
      limit: (n: number) => filter("limit")("", n),
      single: () => builder,
      maybeSingle: () => builder,
      returns: () => builder,
      then: (resolve: (r: unknown) => unknown, reject: (e: unknown) => unknown) => {
        calls.push(call);
        const reply = respond(call) ?? {};
        return Promise.resolve({
          data: reply.data ?? null,
          error: reply.error ?? null,
          count: reply.count ?? null,
        }).then(resolve, reject);
      },
    };
    return builder;
  };
  const client = {
    auth: {
      getSession: async () => ({ data: { session: userId ? { user: { id: userId } } : null }, error: null }),
    },
    from: (table: string) => ({
      select: (columns: string) => chain({ table, op: "select", columns, filters: [] }),
      insert: (payload: unknown) => chain({ table, op: "insert", payload, filters: [] }),
      update: (payload: unknown) => chain({ table, op: "update", payload, filters: [] }),
      upsert: (payload: unknown) => chain({ table, op: "upsert", payload, filters: [] }),
      delete: () => chain({ table, op: "delete", filters: [] }),
    }),
    rpc: (name: string, payload?: unknown) => chain({ table: name, op: "rpc", payload, filters: [] }),
  };
  return { client: client as unknown as SupabaseClient, calls };
}
