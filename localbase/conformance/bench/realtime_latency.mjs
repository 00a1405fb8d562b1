// Commit-to-event latency of row changes at 1, 10 and 100 subscribers, through the real
// supabase-js on loopback, beside its floor measured on the same inserts: a bare libpq client
// streaming a wal2json slot of its own (localbase_wal_stream). A member inserts messages through
// one psql session; each INSERT's commit is marked by psql echoing a line after it, and every
// arrival (a subscriber's callback, or the floor's line) is timed against that mark on the wall
// clock. Bounded: ROUNDS inserts per level, 5 s wait per insert.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

import { client, newUser, sql } from '../tests/helpers.js';

const ROUNDS = Number(process.env.BENCH_RT_ROUNDS ?? 100);
const LEVELS = [1, 10, 100];
const now = () => performance.timeOrigin + performance.now();

const psql = spawn('psql', ['-X', '-q', '-v', 'ON_ERROR_STOP=1'], { stdio: ['pipe', 'pipe', 'inherit'] });
const lines = createInterface({ input: psql.stdout });
const waiting = new Map();
lines.on('line', (l) => waiting.get(l)?.());
function commit(statement, mark) {
  return new Promise((resolve) => {
    waiting.set(mark, () => {
      waiting.delete(mark);
      resolve(now());
    });
    psql.stdin.write(`${statement};\n\\echo ${mark}\n`);
  });
}

// The floor prints "<wall-clock µs> <id>" per inserted message.
const floorArrivals = new Map();
const floor = spawn(process.env.LOCALBASE_WAL_STREAM, [process.env.DATABASE_URL, 'messages'], {
  stdio: ['pipe', 'pipe', 'inherit'],
});
await new Promise((resolve, reject) => {
  floor.once('exit', (code) => reject(new Error(`the floor client exited with ${code}`)));
  createInterface({ input: floor.stdout }).on('line', (l) => {
    if (l === 'ready') return resolve();
    const [us, id] = l.split(' ');
    floorArrivals.set(id, Number(us) / 1000);
  });
});

const member = await newUser('bench');
const conv = sql(
  `insert into public.conversations (type, name, created_by) values ('group', 'bench', '${member.user.id}') returning id`,
).split('\n')[0];
sql(
  `insert into public.conversation_members (conversation_id, user_id, role, accepted) values ('${conv}', '${member.user.id}', 'admin', true)`,
);

const pct = (xs, p) => (xs.length ? xs[Math.min(xs.length - 1, Math.floor(p * (xs.length - 1)))] : NaN);
const ms = (x) => `${x.toFixed(1)} ms`;

for (const n of LEVELS) {
  const clients = [];
  const arrivals = new Map();
  const subscriptions = [];
  for (let i = 0; i < n; i += 1) {
    // Every subscriber holds the member's session, so its joins carry the member's token.
    const c = client();
    const { error } = await c.auth.setSession({
      access_token: member.session.access_token,
      refresh_token: member.session.refresh_token,
    });
    if (error) throw error;
    clients.push(c);
    const ch = c
      .channel(`bench:${n}:${i}`)
      .on(
        'postgres_changes',
        { event: 'INSERT', schema: 'public', table: 'messages', filter: `conversation_id=eq.${conv}` },
        (p) => {
          const list = arrivals.get(p.new.id) ?? [];
          list.push(now());
          arrivals.set(p.new.id, list);
        },
      );
    subscriptions.push(
      new Promise((resolve, reject) => {
        const t = setTimeout(() => reject(new Error('subscribe timed out')), 20000);
        ch.subscribe((s) => s === 'SUBSCRIBED' && (clearTimeout(t), resolve()));
      }),
    );
  }
  await Promise.all(subscriptions);
  const latencies = [];
  const floorLatencies = [];
  let lost = 0;
  for (let r = 0; r < ROUNDS; r += 1) {
    const id = crypto.randomUUID();
    const at = await commit(
      `insert into public.messages (id, conversation_id, sender_id, ciphertext, nonce) values ('${id}', '${conv}', '${member.user.id}', '\\x${'ab'.repeat(16)}', '\\x${'cd'.repeat(24)}')`,
      `mark-${n}-${r}`,
    );
    for (
      let waited = 0;
      ((arrivals.get(id)?.length ?? 0) < n || !floorArrivals.has(id)) && waited < 5000;
      waited += 1
    ) {
      await new Promise((res) => setTimeout(res, 1));
    }
    const got = arrivals.get(id) ?? [];
    lost += n - got.length;
    for (const t of got) latencies.push(t - at);
    // The floor's line may be timed a hair before psql's mark reaches us; that is no latency.
    if (floorArrivals.has(id)) floorLatencies.push(Math.max(0.001, floorArrivals.get(id) - at));
  }
  latencies.sort((a, b) => a - b);
  floorLatencies.sort((a, b) => a - b);
  const [p50, p99, f50, f99] = [
    pct(latencies, 0.5),
    pct(latencies, 0.99),
    pct(floorLatencies, 0.5),
    pct(floorLatencies, 0.99),
  ];
  console.log(
    `commit-to-event, ${String(n).padStart(3)} subscribers: p50 ${ms(p50)}, p99 ${ms(p99)} (${latencies.length} events, ${lost} missing); ` +
      `floor (libpq stream of the same inserts): p50 ${ms(f50)}, p99 ${ms(f99)}; p99 ratio ${(p99 / f99).toFixed(1)}`,
  );
  for (const c of clients) {
    await c.removeAllChannels();
    c.realtime.disconnect();
  }
}
psql.stdin.end();
floor.stdin.end();
process.exit(0);
