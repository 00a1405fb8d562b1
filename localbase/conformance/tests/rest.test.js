import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { before, describe, test } from 'node:test';

import { env, newUser, sql } from './helpers.js';

// REST is its own service; these cases run once it answers.
const probe = await fetch(`${env.url}/rest/v1/profiles?select=user_id&limit=0`, {
  headers: { apikey: env.serviceKey, authorization: `Bearer ${env.serviceKey}` },
});
const restReady = probe.status !== 501 && probe.status !== 404;

describe('REST through supabase-js', { skip: restReady ? false : 'the REST service is not built yet' }, () => {
  let alice, bob, conv, message;

  before(async () => {
    alice = await newUser('ralice');
    bob = await newUser('rbob');
    conv = sql(`insert into public.conversations (type, name, created_by) values ('group', 'r', '${alice.user.id}') returning id`).split('\n')[0];
    sql(`insert into public.conversation_members (conversation_id, user_id, role, accepted) values ('${conv}', '${alice.user.id}', 'admin', true), ('${conv}', '${bob.user.id}', 'member', true)`);
    message = sql(`insert into public.messages (conversation_id, sender_id, ciphertext, nonce) values ('${conv}', '${alice.user.id}', '\\x${'00'.repeat(16)}', '\\x${'11'.repeat(24)}') returning id`).split('\n')[0];
  });

  test('reads with an embed, filters and ordering', async () => {
    const { data, error, status } = await alice.client
      .from('conversation_members')
      .select('conversation_id, accepted, conversations(id, type, name)')
      .eq('user_id', alice.user.id)
      .order('joined_at', { ascending: false });
    assert.equal(error, null);
    assert.equal(status, 200);
    const row = data.find((r) => r.conversation_id === conv);
    assert.ok(row, 'the membership is listed');
    assert.deepEqual(row.conversations, { id: conv, type: 'group', name: 'r' });

    const msgs = await alice.client
      .from('messages')
      .select('id, ciphertext, created_at')
      .eq('conversation_id', conv)
      .in('id', [message])
      .order('created_at', { ascending: true })
      .limit(10);
    assert.equal(msgs.error, null);
    assert.equal(msgs.data.length, 1);
    assert.equal(msgs.data[0].ciphertext, `\\x${'00'.repeat(16)}`, 'bytes travel as hex literals');
  });

  test('single() on zero rows is PGRST116 with status 406', async () => {
    const { data, error, status } = await alice.client
      .from('profiles')
      .select('user_id')
      .eq('user_id', '00000000-0000-0000-0000-000000000000')
      .single();
    assert.equal(data, null);
    assert.equal(status, 406);
    assert.equal(error.code, 'PGRST116');
  });

  test('upsert with on_conflict keeps one row', async () => {
    const row = { message_id: message, user_id: bob.user.id };
    for (let i = 0; i < 2; i += 1) {
      const { error } = await bob.client
        .from('message_reads')
        .upsert(row, { onConflict: 'message_id,user_id', ignoreDuplicates: true });
      assert.equal(error, null);
    }
    assert.equal(sql(`select count(*) from public.message_reads where message_id = '${message}'`), '1');
  });

  test('a refused procedure carries its ERR_ code', async () => {
    const { data, error, status } = await alice.client.rpc('create_dm', { target_user_id: alice.user.id });
    assert.equal(data, null);
    assert.equal(status, 400);
    assert.equal(error.code, 'P0001');
    assert.match(error.message, /^ERR_DM_SELF/);
  });

  test('bad input gets a clear 4xx and changes nothing', async () => {
    const before = sql('select count(*) from public.messages');
    const bad = await alice.client.from('messages').select('id,(');
    assert.equal(bad.status, 400);
    assert.ok(bad.error.code.startsWith('PGRST') || bad.error.code === '42703');
    const unknown = await alice.client.from('messages').select('no_such_column');
    assert.ok(unknown.status >= 400 && unknown.status < 500);
    const insert = await alice.client.from('messages').insert({ conversation_id: conv, nope: 1 });
    assert.ok(insert.status >= 400 && insert.status < 500);
    assert.equal(sql('select count(*) from public.messages'), before);
    const anon = await (await import('./helpers.js')).client().from('messages').select('id');
    assert.ok(anon.error || anon.data.length === 0, 'anon sees no messages');
  });

  // Reads are built once and finished from their answer on the network loop; every shape of
  // answer must come out as the one-statement path gives it (counts, ranges, HEAD, refusals).
  test('reads of every shape answer with their status, count and range', async () => {
    sql(`insert into public.messages (conversation_id, sender_id, ciphertext, nonce) select '${conv}', '${alice.user.id}', '\\x${'00'.repeat(16)}', '\\x${'11'.repeat(24)}' from generate_series(1, 2)`);
    const mine = () => alice.client.from('messages').select('id', { count: 'exact' }).eq('conversation_id', conv);
    const cases = [
      { name: 'exact count', read: () => mine(), status: 200, count: 3, rows: 3 },
      { name: 'HEAD with a count', read: () => alice.client.from('messages').select('id', { count: 'exact', head: true }).eq('conversation_id', conv), status: 200, count: 3, rows: null },
      // The planner's estimate is small here, so "estimated" turns exact.
      { name: 'estimated count', read: () => alice.client.from('messages').select('id', { count: 'estimated' }).eq('conversation_id', conv), status: 200, count: 3, rows: 3 },
      { name: 'planned count', read: () => alice.client.from('messages').select('id', { count: 'planned' }).eq('conversation_id', conv), status: [200, 206], count: 'number', rows: 3 },
      { name: 'a part of the rows', read: () => mine().order('created_at').range(1, 1), status: 206, count: 3, rows: 1 },
      { name: 'a range past the end', read: () => mine().range(5, 6), status: 416, code: 'PGRST103' },
      { name: 'one object of three', read: () => mine().maybeSingle(), status: 406, code: 'PGRST116' },
      { name: 'an unknown table', read: () => alice.client.from('no_such_table').select('*'), status: 404, code: 'PGRST205' },
      { name: 'a filter that does not parse', read: () => alice.client.from('messages').select('id').filter('id', 'nope', 'x'), status: 400, code: 'PGRST100' },
    ];
    for (const c of cases) {
      const { data, error, status, count } = await c.read();
      if (Array.isArray(c.status)) assert.ok(c.status.includes(status), `${c.name}: status ${status}`);
      else assert.equal(status, c.status, `${c.name}: status`);
      if (c.code) {
        assert.equal(error?.code, c.code, `${c.name}: code`);
        continue;
      }
      assert.equal(error, null, `${c.name}: no error`);
      if (c.count === 'number') assert.equal(typeof count, 'number', `${c.name}: count`);
      else assert.equal(count, c.count, `${c.name}: count`);
      assert.equal(c.rows === null ? data : data.length, c.rows, `${c.name}: rows`);
    }
  });

  // The database may close pooled connections at any time (a restart, an administrator). Reads
  // must not see it: a closed connection is found before it is used, or the read runs again.
  test('a read waiting for the database holds up no other read', async () => {
    // Reads are served on the network loops; more waiting reads than there are loops once kept
    // every loop, and so every client, waiting with them.
    const locker = spawn('psql', ['-X', '-q', '-v', 'ON_ERROR_STOP=1'], { stdio: ['pipe', 'ignore', 'inherit'] });
    const unlocked = new Promise((resolve) => locker.on('exit', resolve));
    locker.stdin.end('begin; lock table public.messages in access exclusive mode; select pg_sleep(2); commit;\n');
    for (let i = 0; i < 100; i += 1) {
      if (sql(`select count(*) from pg_locks where relation = 'public.messages'::regclass and mode = 'AccessExclusiveLock' and granted`) === '1') break;
      await new Promise((r) => setTimeout(r, 20));
    }
    const order = [];
    const waiting = Array.from({ length: 12 }, () =>
      alice.client
        .from('messages')
        .select('id')
        .eq('conversation_id', conv)
        .then(({ error }) => {
          assert.equal(error, null);
          order.push('waiting');
        }),
    );
    await new Promise((r) => setTimeout(r, 200));
    for (let i = 0; i < 6; i += 1) {
      const { error } = await alice.client.from('conversation_members').select('user_id').eq('conversation_id', conv);
      assert.equal(error, null);
      order.push('other');
    }
    await Promise.all(waiting);
    assert.equal(await unlocked, 0);
    assert.deepEqual(order.slice(0, 6), Array(6).fill('other'), order.join(' '));
  });

  test('reads answer while the database closes pooled connections', async () => {
    const readers = Array.from({ length: 8 }, () => alice.client);
    const readAll = () =>
      Promise.all(readers.map((c) => c.from('conversation_members').select('conversation_id').eq('user_id', alice.user.id)));
    const expectServed = (results, when) => {
      for (const r of results) {
        assert.equal(r.error, null, `${when}: ${JSON.stringify(r.error)}`);
        assert.ok(r.data.some((m) => m.conversation_id === conv), when);
      }
    };
    // Idle REST connections only; answers the server processes told to end.
    const closeIdle = (limit) => {
      const pids = sql(`select pid from pg_stat_activity where datname = current_database() and pid <> pg_backend_pid()
                          and backend_type = 'client backend' and state = 'idle' and query like '%_pgrst_%' limit ${limit}`)
        .split('\n')
        .filter(Boolean);
      if (pids.length > 0) sql(`select pg_terminate_backend(pid) from unnest(array[${pids}]::int[]) pid`);
      return pids;
    };
    const gone = async (pids) => {
      for (let i = 0; i < 200; i += 1) {
        if (sql(`select count(*) from pg_stat_activity where pid = any(array[${pids}]::int[])`) === '0') return;
        await new Promise((r) => setTimeout(r, 50));
      }
      assert.fail(`the closed connections' processes did not end: ${pids}`);
    };

    // Closed between two uses: the next reads take those very connections first.
    for (let round = 0; round < 3; round += 1) {
      expectServed(await readAll(), `round ${round}, before`);
      const closed = closeIdle(100);
      assert.ok(closed.length > 0, `round ${round}: the reads left idle connections to close`);
      await gone(closed);
      expectServed(await readAll(), `round ${round}, after the close`);
    }

    // Closed while reads run, one at a time.
    let closing = true;
    const closer = (async () => {
      for (let i = 0; i < 10; i += 1) {
        closeIdle(1);
        await new Promise((r) => setTimeout(r, 30));
      }
      closing = false;
    })();
    const runs = [];
    for (let i = 0; i < 40 && (closing || i < 5); i += 1) runs.push(...(await readAll()));
    await closer;
    expectServed(runs, 'during the closes');
  });
});
