// The conversation list's refresh with 500 conversations, at 10,000 and at 100,000 messages in
// the backend: the page's own data access (bundled for Node) through supabase-js and localbase,
// beside the same statements on the database alone (pgbench, one connection) and beside the
// earlier way of reading every message time and counting each conversation on its own.
// Settings from the environment (tools/bench/web.sh): SUPABASE_URL, SUPABASE_ANON_KEY, MAIL_DIR,
// the PG* variables of the database, BENCH_LIB (the bundled module).
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { createClient } from "@supabase/supabase-js";
import { mailFiles, waitForMail } from "../e2e/mail.mjs";

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
};
const { loadConversationList } = await import(pathToFileURL(env("BENCH_LIB")).href);
const conversations = 500;
const steps = [10_000, 100_000];
const samples = Number(process.env.BENCH_SAMPLES ?? 15);
const warmups = 3;

const psql = (sql) =>
  execFileSync("psql", ["-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-c", sql], { encoding: "utf8" }).trim();

// The user, four peers in every one of 500 groups, and nothing else.
const run = Date.now().toString(36);
const names = ["me", "p1", "p2", "p3", "p4"].map((n) => `bench_${run}_${n}`);
const ids = psql(`
  with made as (
    insert into auth.users (id, aud, role, email, email_confirmed_at, raw_app_meta_data, raw_user_meta_data, created_at, updated_at)
    select gen_random_uuid(), 'authenticated', 'authenticated', n || '@example.com', now(),
           '{"provider":"email","providers":["email"]}', jsonb_build_object('username', n, 'display_name', n), now(), now()
      from unnest(array['${names.join("','")}']) with ordinality as u(n, i)
    returning id, email)
  select string_agg(id::text, ' ' order by email) from made`).split(" ");
const [me, ...peers] = ids;
psql(`
  create temp table c as select gen_random_uuid() as id, i from generate_series(1, ${conversations}) i;
  insert into public.conversations (id, type, name, created_by, created_at)
    select id, 'group', 'bench ' || i, '${me}', now() - interval '60 days' + i * interval '1 minute' from c;
  insert into public.conversation_members (conversation_id, user_id, role, accepted)
    select c.id, u, case when u = '${me}' then 'admin' else 'member' end, true
      from c, unnest(array['${ids.join("','")}']::uuid[]) u;`);

// Sign in as the user the way the page does, by e-mail code.
const client = createClient(env("SUPABASE_URL"), env("SUPABASE_ANON_KEY"), {
  auth: { persistSession: false, autoRefreshToken: false },
});
const email = `${names[0]}@example.com`;
const before = mailFiles(env("MAIL_DIR"));
const sent = await client.auth.signInWithOtp({ email, options: { shouldCreateUser: false } });
if (sent.error) throw sent.error;
const mail = await waitForMail(env("MAIL_DIR"), email, before);
const verified = await client.auth.verifyOtp({ email, token: mail.code, type: "email" });
if (verified.error) throw verified.error;

function addMessages(count) {
  // Others write nine in ten; times spread over the past 30 days.
  psql(`
    insert into public.messages (conversation_id, sender_id, ciphertext, nonce, created_at)
    select m.conversation_id,
           case when g % 10 = 0 then '${me}'::uuid else (array['${peers.join("','")}']::uuid[])[1 + g % 4] end,
           '\\x00000000000000000000000000000000', '\\x000000000000000000000000000000000000000000000000',
           now() - random() * interval '30 days'
      from generate_series(1, ${count}) g
      join (select conversation_id, row_number() over (order by conversation_id) - 1 as k
              from public.conversation_members where user_id = '${me}') m on m.k = g % ${conversations};
    analyze public.messages;`);
}

// This installation read every conversation up to an hour before its newest message.
function lastReadMap() {
  const rows = psql(`
    select m.conversation_id || ' ' || to_char((max(x.created_at) - interval '1 hour') at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"')
      from public.conversation_members m join public.messages x on x.conversation_id = m.conversation_id
     where m.user_id = '${me}' group by m.conversation_id`);
  return Object.fromEntries(rows.split("\n").map((line) => line.split(" ")));
}

async function median(fn) {
  for (let i = 0; i < warmups; i++) await fn();
  const times = [];
  for (let i = 0; i < samples; i++) {
    const start = performance.now();
    await fn();
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

// The earlier refresh: every message time of every conversation, then one count per conversation.
async function earlierRefresh(map) {
  const own = await client.from("conversation_members").select("conversation_id").eq("user_id", me);
  const convIds = own.data.map((m) => m.conversation_id);
  const chunks = [];
  for (let i = 0; i < convIds.length; i += 150) chunks.push(convIds.slice(i, i + 150));
  const times = await Promise.all(
    chunks.map((chunk) =>
      client
        .from("messages")
        .select("conversation_id, created_at")
        .in("conversation_id", chunk)
        .order("created_at", {
          ascending: false,
        }),
    ),
  );
  const last = new Map();
  for (const reply of times) {
    if (reply.error) throw reply.error;
    for (const row of reply.data)
      if (!last.has(row.conversation_id)) last.set(row.conversation_id, row.created_at);
  }
  await Promise.all(
    convIds.map((id) =>
      client
        .from("messages")
        .select("id", { count: "exact", head: true })
        .eq("conversation_id", id)
        .gt("created_at", map[id] ?? "1970-01-01T00:00:00.000Z")
        .neq("sender_id", me),
    ),
  );
  return last;
}

// The statements of one refresh on the database alone, as the user, through pgbench.
function databaseAlone(map) {
  const dir = mkdtempSync(join(tmpdir(), "quorvin-bench-"));
  const claims = JSON.stringify({ sub: me, role: "authenticated" });
  const script = join(dir, "refresh.sql");
  writeFileSync(
    script,
    `begin;
set local role authenticated;
select set_config('request.jwt.claims', '${claims}', true);
select conversation_id, role, accepted, archived, muted_until from public.conversation_members where user_id = '${me}';
select id, type, name, avatar_url, created_at from public.conversations
  where id in (select conversation_id from public.conversation_members where user_id = '${me}');
select conversation_id, user_id, role, accepted from public.conversation_members
  where conversation_id in (select conversation_id from public.conversation_members where user_id = '${me}');
select user_id, username, display_name, avatar_url from public.profiles
  where user_id in ('${ids.join("','")}');
select * from public.conversation_activity('${JSON.stringify(map)}'::jsonb);
commit;
`,
  );
  try {
    const out = execFileSync("pgbench", ["-n", "-f", script, "-t", String(samples + warmups), "-c", "1"], {
      encoding: "utf8",
      stdio: ["ignore", "pipe", "pipe"],
    });
    return Number(/latency average = ([0-9.]+) ms/.exec(out)?.[1]);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const pad = (text, n) => String(text).padStart(n);
console.log(`== conversation list refresh: ${conversations} conversations, median of ${samples}, loopback`);
console.log(
  `${"messages".padEnd(10)} ${pad("page ms", 9)} ${pad("db alone ms", 12)} ${pad("ratio", 6)} ${pad("earlier way ms", 15)} ${pad("its wrong times", 16)} ${pad("fresh install ms", 17)}`,
);
let total = 0;
for (const target of steps) {
  addMessages(target - total);
  total = target;
  const map = lastReadMap();
  const truth = await loadConversationList(client, map);
  if (truth.conversations.length !== conversations) throw new Error(`listed ${truth.conversations.length}`);
  const page = await median(() => loadConversationList(client, map));
  const floor = databaseAlone(map);
  const last = await earlierRefresh(map);
  const wrong = truth.conversations.filter((c) => last.get(c.id) !== c.lastMessageAt).length;
  const earlier = await median(() => earlierRefresh(map));
  const fresh = await median(() => loadConversationList(client, {}));
  console.log(
    `${String(target).padEnd(10)} ${pad(page.toFixed(1), 9)} ${pad(floor.toFixed(1), 12)} ${pad((page / floor).toFixed(1), 6)} ${pad(earlier.toFixed(1), 15)} ${pad(`${wrong}/${conversations}`, 16)} ${pad(fresh.toFixed(1), 17)}`,
  );
}
console.log(
  "page: loadConversationList with this installation's last-read map; db alone: its statements in psql terms;\n" +
    "earlier way: every message time plus one count request per conversation; fresh install: no last-read map\n" +
    "(every message from others counts, so that one grows with the messages by nature).",
);
