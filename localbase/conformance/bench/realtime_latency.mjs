// Commit-to-event latency of row changes at 1, 10 and 100 subscribers, through the real
// supabase-js on loopback. A member inserts messages through one psql session; each INSERT's
// commit is marked by psql echoing a line after it, and each subscriber's callback time is
// measured against that mark. Bounded: ROUNDS inserts per level, 5 s wait per insert.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

import { client, newUser, sql } from '../tests/helpers.js';

const ROUNDS = Number(process.env.BENCH_RT_ROUNDS ?? 30);
const LEVELS = [1, 10, 100];

const psql = spawn('psql', ['-X', '-q', '-v', 'ON_ERROR_STOP=1'], { stdio: ['pipe', 'pipe', 'inherit'] });
const lines = createInterface({ input: psql.stdout });
const waiting = new Map();
lines.on('line', (l) => waiting.get(l)?.());
function commit(statement, mark) {
  return new Promise((resolve) => {
    waiting.set(mark, () => {
      waiting.delete(mark);
      resolve(performance.now());
    });
    psql.stdin.write(`${statement};\n\\echo ${mark}\n`);
  });
}

const member = await newUser('bench');
const conv = sql(`insert into public.conversations (type, name, created_by) values ('group', 'bench', '${member.user.id}') returning id`).split('\n')[0];
sql(`insert into public.conversation_members (conversation_id, user_id, role, accepted) values ('${conv}', '${member.user.id}', 'admin', true)`);

const pct = (xs, p) => (xs.length ? xs[Math.min(xs.length - 1, Math.floor(p * (xs.length - 1)))] : NaN);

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
      .on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'messages', filter: `conversation_id=eq.${conv}` }, (p) => {
        const list = arrivals.get(p.new.id) ?? [];
        list.push(performance.now());
        arrivals.set(p.new.id, list);
      });
    subscriptions.push(
      new Promise((resolve, reject) => {
        const t = setTimeout(() => reject(new Error('subscribe timed out')), 20000);
        ch.subscribe((s) => s === 'SUBSCRIBED' && (clearTimeout(t), resolve()));
      }),
    );
  }
  await Promise.all(subscriptions);
  const latencies = [];
  let lost = 0;
  for (let r = 0; r < ROUNDS; r += 1) {
    const id = crypto.randomUUID();
    const at = await commit(
      `insert into public.messages (id, conversation_id, sender_id, ciphertext, nonce) values ('${id}', '${conv}', '${member.user.id}', '\\x${'ab'.repeat(16)}', '\\x${'cd'.repeat(24)}')`,
      `mark-${n}-${r}`,
    );
    for (let waited = 0; (arrivals.get(id)?.length ?? 0) < n && waited < 5000; waited += 5) {
      await new Promise((res) => setTimeout(res, 5));
    }
    const got = arrivals.get(id) ?? [];
    lost += n - got.length;
    for (const t of got) latencies.push(t - at);
  }
  latencies.sort((a, b) => a - b);
  console.log(
    `commit-to-event, ${String(n).padStart(3)} subscribers: p50 ${pct(latencies, 0.5).toFixed(1)} ms, p99 ${pct(latencies, 0.99).toFixed(1)} ms (${latencies.length} events, ${lost} missing)`,
  );
  for (const c of clients) await c.removeAllChannels();
}
psql.stdin.end();
process.exit(0);
