// Row changes through the real client: row policies decide who hears about which row (for a
// delete, the row as it was), a token that turns to anon stops private rows, filters pick rows,
// deletes carry only the key.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import {
  closeClients,
  conversation,
  env,
  message,
  newUser,
  sleep,
  sql,
  subscribe,
  until,
} from './helpers.js';

describe('postgres_changes', () => {
  let alice;
  let bob;
  let shared; // alice and bob
  let onlyAlice;
  let onlyBob;

  before(async () => {
    alice = await newUser('rta');
    bob = await newUser('rtb');
    shared = conversation(alice.user.id, bob.user.id);
    onlyAlice = conversation(alice.user.id);
    onlyBob = conversation(bob.user.id);
  });

  after(closeClients);

  function listen(c, name, bindings) {
    const got = [];
    let ch = c.channel(name);
    for (const [i, b] of bindings.entries()) {
      ch = ch.on('postgres_changes', { schema: 'public', ...b }, (p) => got.push({ i, ...p }));
    }
    return { ch, got };
  }

  test('unfiltered subscribers receive only the rows their policies let them read', async () => {
    const a = listen(alice.client, 'conv-ctx:a', [{ event: 'INSERT', table: 'messages' }]);
    const b = listen(bob.client, 'conv-ctx:b', [{ event: 'INSERT', table: 'messages' }]);
    await subscribe(a.ch);
    await subscribe(b.ch);

    const mA = message(onlyAlice, alice.user.id);
    const mB = message(onlyBob, bob.user.id);
    const mS = message(shared, alice.user.id);
    await until(() => a.got.length >= 2 && b.got.length >= 2, 5000, 'both deliveries');
    await sleep(300);
    assert.deepEqual(a.got.map((p) => p.new.id).sort(), [mA, mS].sort());
    assert.deepEqual(b.got.map((p) => p.new.id).sort(), [mB, mS].sort());

    const p = a.got.find((x) => x.new.id === mA);
    assert.equal(p.schema, 'public');
    assert.equal(p.table, 'messages');
    assert.equal(p.eventType, 'INSERT');
    assert.equal(p.errors, null);
    assert.match(p.commit_timestamp, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.equal(p.new.conversation_id, onlyAlice);
    assert.equal(p.new.ciphertext, `\\x${'ab'.repeat(16)}`);
    assert.equal(p.new.key_version, 1);
    assert.match(p.new.created_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00$/);
    assert.deepEqual(p.old, {});
    await alice.client.removeChannel(a.ch);
    await bob.client.removeChannel(b.ch);
  });

  test('a subscriber whose token turns to anon stops receiving private rows', async () => {
    const a = listen(alice.client, 'conv:anon-a', [{ event: 'INSERT', table: 'messages' }]);
    const b = listen(bob.client, 'conv:anon-b', [{ event: 'INSERT', table: 'messages' }]);
    await subscribe(a.ch);
    await subscribe(b.ch);
    const first = message(shared, bob.user.id);
    await until(() => a.got.length === 1 && b.got.length === 1, 5000, 'first delivery');
    assert.equal(a.got[0].new.id, first);

    // What signing out does: the client sends the anon key on every joined channel.
    await alice.client.realtime.setAuth(env.anonKey);
    await sleep(200);
    const second = message(shared, bob.user.id);
    await until(() => b.got.length === 2, 5000, 'second delivery to bob');
    assert.equal(b.got[1].new.id, second);
    await sleep(400);
    assert.equal(a.got.length, 1, 'alice, now anon, heard of a private row');

    // Signing in again restores delivery.
    await alice.client.realtime.setAuth(alice.session.access_token);
    await sleep(200);
    const third = message(shared, bob.user.id);
    await until(() => a.got.length === 2, 5000, 'delivery after signing in again');
    assert.equal(a.got[1].new.id, third);
    await alice.client.removeChannel(a.ch);
    await bob.client.removeChannel(b.ch);
  });

  test('filters eq, gt and in pick rows; each callback fires for its own binding', async () => {
    const other = conversation(alice.user.id);
    const a = listen(alice.client, `conv:${shared}`, [
      { event: 'INSERT', table: 'messages', filter: `conversation_id=eq.${shared}` },
      { event: 'INSERT', table: 'messages', filter: 'key_version=gt.2' },
      { event: '*', table: 'messages', filter: `conversation_id=in.(${onlyBob},${other})` },
    ]);
    await subscribe(a.ch);
    const inShared = message(shared, alice.user.id, 1);
    const highKey = message(onlyAlice, alice.user.id, 3);
    const inOther = message(other, alice.user.id, 2);
    message(onlyAlice, alice.user.id, 2); // matches nothing
    await until(() => a.got.length >= 3, 5000, 'filtered deliveries');
    await sleep(400);
    const by = (i) => a.got.filter((p) => p.i === i).map((p) => p.new.id);
    assert.deepEqual(by(0), [inShared]);
    assert.deepEqual(by(1), [highKey]);
    // onlyBob's rows are filtered in but alice may not read them: only `other` arrives.
    assert.deepEqual(by(2), [inOther]);
    await alice.client.removeChannel(a.ch);
  });

  test('updates carry the new row and the old key; deletes carry only the key', async () => {
    const a = listen(alice.client, 'conv:upd', [{ event: '*', table: 'messages' }]);
    await subscribe(a.ch);
    const id = message(onlyAlice, alice.user.id);
    await until(() => a.got.length === 1, 5000, 'insert');
    sql(`update public.messages set edited_at = now() where id = '${id}'`);
    await until(() => a.got.length === 2, 5000, 'update');
    const up = a.got[1];
    assert.equal(up.eventType, 'UPDATE');
    assert.equal(up.new.id, id);
    assert.ok(up.new.edited_at);
    assert.deepEqual(up.old, { id });
    sql(`delete from public.messages where id = '${id}'`);
    await until(() => a.got.length === 3, 5000, 'delete');
    const del = a.got[2];
    assert.equal(del.eventType, 'DELETE');
    assert.deepEqual(del.old, { id });
    assert.deepEqual(del.new, {});
    await alice.client.removeChannel(a.ch);
  });

  test('a delete reaches only those whose policies admitted the row as it was, with its key', async () => {
    const carol = await newUser('rtc');
    const subscribers = { alice, bob, carol };
    const seen = {};
    const channels = [];
    for (const [name, u] of Object.entries(subscribers)) {
      seen[name] = [];
      const ch = u.client.channel(`conv-ctx:del-${name}`);
      for (const table of ['message_reactions', 'conversation_members', 'friendships', 'messages']) {
        ch.on('postgres_changes', { event: 'DELETE', schema: 'public', table }, (p) =>
          seen[name].push({ table, old: p.old }),
        );
      }
      await subscribe(ch);
      channels.push([u, ch]);
    }
    const [lo, hi] = [alice.user.id, bob.user.id].sort();
    const left = conversation(alice.user.id, bob.user.id);
    const inShared = message(shared, alice.user.id);
    const inOnlyAlice = message(onlyAlice, alice.user.id);
    sql(`insert into public.message_reactions (message_id, user_id, emoji) values
           ('${inShared}', '${bob.user.id}', '👍'), ('${inOnlyAlice}', '${alice.user.id}', '🎉')`);
    sql(`insert into public.friendships (user_lo, user_hi, requested_by) values ('${lo}', '${hi}', '${lo}')`);
    const cases = [
      {
        what: 'a reaction in a shared conversation',
        run: `delete from public.message_reactions where message_id = '${inShared}'`,
        table: 'message_reactions',
        old: { message_id: inShared, user_id: bob.user.id, emoji: '👍' },
        to: ['alice', 'bob'],
      },
      {
        what: "a reaction in alice's own conversation",
        run: `delete from public.message_reactions where message_id = '${inOnlyAlice}'`,
        table: 'message_reactions',
        old: { message_id: inOnlyAlice, user_id: alice.user.id, emoji: '🎉' },
        to: ['alice'],
      },
      {
        what: 'a friendship',
        run: `delete from public.friendships where user_lo = '${lo}' and user_hi = '${hi}'`,
        table: 'friendships',
        old: { user_lo: lo, user_hi: hi },
        to: ['alice', 'bob'],
      },
      {
        // The one who leaves hears of it too: as it was, the row was his.
        what: 'a membership ended',
        run: `delete from public.conversation_members where conversation_id = '${left}' and user_id = '${bob.user.id}'`,
        table: 'conversation_members',
        old: { conversation_id: left, user_id: bob.user.id },
        to: ['alice', 'bob'],
      },
      {
        what: "a message of alice's own conversation",
        run: `delete from public.messages where id = '${inOnlyAlice}'`,
        table: 'messages',
        old: { id: inOnlyAlice },
        to: ['alice'],
      },
    ];
    for (const c of cases) {
      for (const name of Object.keys(seen)) seen[name].length = 0;
      sql(c.run);
      await until(() => c.to.every((n) => seen[n].length > 0), 5000, `${c.what} reaching ${c.to}`);
      await sleep(300);
      for (const name of Object.keys(seen)) {
        const expected = c.to.includes(name) ? [{ table: c.table, old: c.old }] : [];
        assert.deepEqual(seen[name], expected, `${c.what}, as ${name} sees it`);
      }
    }
    for (const [u, ch] of channels) await u.client.removeChannel(ch);
  });

  test('a delete matches filters on any column of the row as it was', async () => {
    const got = [];
    const ch = alice.client
      .channel(`conv:${onlyAlice}:del`)
      .on(
        'postgres_changes',
        { event: 'DELETE', schema: 'public', table: 'messages', filter: `conversation_id=eq.${onlyAlice}` },
        (p) => got.push(p.old),
      );
    await subscribe(ch);
    const mine = message(onlyAlice, alice.user.id);
    const elsewhere = message(shared, alice.user.id);
    sql(`delete from public.messages where id in ('${mine}', '${elsewhere}')`);
    await until(() => got.length > 0, 5000, 'the delete in the filtered conversation');
    await sleep(300);
    assert.deepEqual(got, [{ id: mine }]);
    await alice.client.removeChannel(ch);
  });

  test('an update of a row with a large unchanged value carries that value', async () => {
    const got = [];
    const ch = alice.client
      .channel('conv:big')
      .on('postgres_changes', { event: 'UPDATE', schema: 'public', table: 'messages' }, (p) =>
        got.push(p.new),
      );
    await subscribe(ch);
    // Random bytes hardly compress, so this ciphertext is stored out of line.
    const id = sql(`insert into public.messages (conversation_id, sender_id, ciphertext, nonce)
                    values ('${onlyAlice}', '${alice.user.id}', (select decode(string_agg(md5(i || random()::text), ''), 'hex') from generate_series(1, 1024) i), decode(repeat('cd', 24), 'hex'))
                    returning id`);
    const stored = sql(`select encode(ciphertext, 'hex') from public.messages where id = '${id}'`);
    sql(`update public.messages set edited_at = now() where id = '${id}'`);
    await until(() => got.length === 1, 5000, 'the update');
    assert.equal(got[0].id, id);
    assert.ok(got[0].edited_at);
    assert.equal(got[0].ciphertext, `\\x${stored}`);
    await alice.client.removeChannel(ch);
  });

  test('a bad filter or an unpublished table is reported, the channel still joins', async () => {
    const system = [];
    const ch = alice.client
      .channel('conv:bad')
      .on(
        'postgres_changes',
        { event: '*', schema: 'public', table: 'messages', filter: 'id=like.x' },
        () => {},
      )
      .on('system', {}, (p) => system.push(p));
    await subscribe(ch);
    await until(() => system.length > 0, 3000, 'system message');
    assert.equal(system[0].status, 'error');
    assert.match(system[0].message, /filter/);

    const unpublished = [];
    const ch2 = alice.client
      .channel('conv:unpublished')
      .on('postgres_changes', { event: '*', schema: 'public', table: 'invites' }, () => {})
      .on('system', {}, (p) => unpublished.push(p));
    await subscribe(ch2);
    await until(() => unpublished.length > 0, 3000, 'system message');
    assert.equal(unpublished[0].status, 'error');
    await alice.client.removeChannel(ch);
    await alice.client.removeChannel(ch2);
  });
  test('a change of a definition applies to the very next row change', async () => {
    // A table of this test's own: its grants and publication are changed under the listener.
    const table = `rt_catalogue_${process.pid}`;
    sql(`create table public.${table} (id uuid primary key default gen_random_uuid(),
                                       owner uuid not null, note text, secret text);
         alter table public.${table} enable row level security;
         create policy own on public.${table} for select to authenticated using (owner = auth.uid());
         revoke all on public.${table} from public, anon, authenticated;
         grant select (id, owner, note, secret) on public.${table} to authenticated;
         alter publication supabase_realtime add table public.${table};`);
    try {
      const got = [];
      const ch = alice.client
        .channel('conv:catalogue')
        .on('postgres_changes', { event: 'INSERT', schema: 'public', table }, (p) => got.push(p.new));
      await subscribe(ch);
      const insert = (note) =>
        sql(`insert into public.${table} (owner, note, secret) values ('${alice.user.id}', '${note}', 's')`);
      insert('first');
      await until(() => got.length === 1, 5000, 'the first insert');
      assert.equal(got[0].secret, 's');

      // Each change right after the one before, well within any time a kept answer could last.
      sql(`revoke select (secret) on public.${table} from authenticated`);
      insert('second');
      await until(() => got.length === 2, 5000, 'the second insert');
      assert.equal(got[1].note, 'second');
      assert.equal('secret' in got[1], false);

      sql(`alter publication supabase_realtime drop table public.${table}`);
      insert('third');
      sql(`alter publication supabase_realtime add table public.${table}`);
      insert('fourth');
      await until(() => got.length === 3, 5000, 'the fourth insert');
      await sleep(300);
      assert.deepEqual(
        got.map((r) => r.note),
        ['first', 'second', 'fourth'],
      );
      await alice.client.removeChannel(ch);
    } finally {
      sql(`drop table if exists public.${table}`);
    }
  });
});
