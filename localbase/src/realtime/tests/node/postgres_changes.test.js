// Row changes through the real client: row policies decide who hears about which row, a token
// that turns to anon stops private rows, filters pick rows, deletes carry only the key.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { conversation, env, message, newUser, sleep, sql, subscribe, until } from './helpers.js';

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

  after(async () => {
    await alice.client.removeAllChannels();
    await bob.client.removeAllChannels();
  });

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

  test('a bad filter or an unpublished table is reported, the channel still joins', async () => {
    const system = [];
    const ch = alice.client
      .channel('conv:bad')
      .on('postgres_changes', { event: '*', schema: 'public', table: 'messages', filter: 'id=like.x' }, () => {})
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
});
