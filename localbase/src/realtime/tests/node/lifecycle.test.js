// Connections that end without a goodbye: a killed client process, a silent client, a soak of
// dropped sockets. Whatever they held (channels, presence, threads, descriptors, memory) must go
// at once, and the others must hear of the presence that left.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { after, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import {
  client,
  closeClients,
  env,
  isReply,
  processStats,
  rawSocket,
  sleep,
  subscribe,
  until,
} from './helpers.js';

const childScript = fileURLToPath(new URL('./fixtures/presence_child.mjs', import.meta.url));

// Starts a process of `count` real clients tracked on `topic`; resolves once all are tracked.
function presenceChild(topic, count, prefix) {
  const child = spawn(process.execPath, [childScript, topic, String(count), prefix], {
    env: process.env,
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const ready = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${prefix} did not track in time`)), 30000);
    createInterface({ input: child.stdout }).on('line', (l) => {
      if (l === 'tracked') {
        clearTimeout(timer);
        resolve(child);
      }
    });
    child.once('exit', (code) => reject(new Error(`${prefix} exited with ${code}`)));
  });
  ready.catch(() => child.kill('SIGKILL'));
  return ready;
}

function killed(child) {
  return new Promise((resolve) => {
    child.once('exit', resolve);
    child.kill('SIGKILL');
  });
}

// A channel that follows a topic's presence: {ch, keys(), left}.
async function watch(c, topic) {
  const left = [];
  const ch = c
    .channel(topic, { config: { presence: { key: `watcher-${Date.now()}` } } })
    .on('presence', { event: 'leave' }, ({ key }) => left.push(key))
    .on('presence', { event: 'sync' }, () => {});
  await subscribe(ch);
  return { ch, left, keys: () => Object.keys(ch.presenceState()).filter((k) => !k.startsWith('watcher-')) };
}

// The presence keys a fresh joiner of the topic is told about.
async function stateSeenByNewcomer(topic) {
  const c = client();
  const w = await watch(c, topic);
  await sleep(200);
  const keys = w.keys();
  await c.removeAllChannels();
  return keys;
}

describe('dropped connections', () => {
  after(closeClients);

  test('a client process killed with SIGKILL leaves no presence three seconds later', async () => {
    const topic = 'call-presence:killed';
    const observer = client();
    const w = await watch(observer, topic);
    const child = await presenceChild(topic, 1, 'victim');
    await until(() => w.keys().includes('victim-0'), 5000, 'the victim in the presence state');

    const at = Date.now();
    await killed(child);
    await until(() => w.left.includes('victim-0'), 3000, 'a leave for the killed client');
    await sleep(Math.max(0, 3000 - (Date.now() - at)));
    assert.deepEqual(w.keys(), []);
    assert.deepEqual(await stateSeenByNewcomer(topic), []);
    await observer.removeAllChannels();
  });

  test('after 200 killed connections the threads and descriptors are back at their baseline', async () => {
    const topic = 'call-presence:crowd';
    const round = async (children, perChild, tag) => {
      const procs = await Promise.all(
        Array.from({ length: children }, (_, i) => presenceChild(topic, perChild, `${tag}${i}`)),
      );
      const during = processStats();
      await Promise.all(procs.map(killed));
      return during;
    };
    const settled = async (base) => {
      await until(
        () => {
          const s = processStats();
          return s.threads === base.threads && s.fds === base.fds;
        },
        10000,
        'threads and descriptors to settle',
      ).catch(() => {});
      return processStats();
    };
    // A first round warms up what stays (database connections, allocator arenas).
    await round(2, 25, 'warm');
    await sleep(500);
    const base = processStats();
    const during = await round(4, 50, 'crowd');
    assert.ok(
      during.fds >= base.fds + 200,
      `only ${during.fds - base.fds} more descriptors with 200 clients`,
    );
    const after = await settled(base);
    assert.deepEqual({ threads: after.threads, fds: after.fds }, { threads: base.threads, fds: base.fds });
    assert.deepEqual(await stateSeenByNewcomer(topic), []);
  });

  test('a client that stops sending is dropped after the heartbeat timeout', async () => {
    const base = env.shortHeartbeat;
    const topic = 'realtime:call-presence:silent';
    const observer = client(env.anonKey, { url: base.url, heartbeatIntervalMs: 500 });
    const w = await watch(observer, topic.slice('realtime:'.length));
    // A bare socket that joins, tracks, and then says nothing more, though its TCP stays open.
    const silent = await rawSocket('2.0.0', env.anonKey, base.url);
    silent.sock.send(
      JSON.stringify(['1', '1', topic, 'phx_join', { config: { presence: { key: 'quiet' } } }]),
    );
    assert.equal((await silent.next(isReply('1')))[4].status, 'ok');
    silent.sock.send(
      JSON.stringify(['1', '2', topic, 'presence', { type: 'presence', event: 'track', payload: {} }]),
    );
    await silent.next(isReply('2'));
    await until(() => w.keys().includes('quiet'), 3000, 'the silent client in the presence state');
    const closed = new Promise((resolve) => silent.sock.once('close', resolve));

    const at = Date.now();
    await until(() => w.left.includes('quiet'), base.timeoutMs + 5000, 'the silent client to be dropped');
    const after = Date.now() - at;
    assert.ok(after >= base.timeoutMs - 1500, `dropped after ${after} ms, before the timeout`);
    await closed;
    // The observer beat all along and is still there.
    assert.equal(observer.realtime.isConnected(), true);
    await observer.removeAllChannels();
  });

  test('joins without presence.enabled get presence as before; only an explicit false turns it off', async () => {
    const { sock, next } = await rawSocket();
    const cases = [
      { ref: '1', config: {}, state: true },
      { ref: '2', config: { presence: { key: 'k' } }, state: true },
      { ref: '3', config: { presence: { key: 'k', enabled: true } }, state: true },
      { ref: '4', config: { presence: { key: 'k', enabled: false } }, state: false },
      { ref: '5', config: { presence: { key: 'k', enabled: 'false' } }, state: false },
    ];
    for (const c of cases) {
      const topic = `realtime:presence-flag:${c.ref}`;
      sock.send(JSON.stringify([c.ref, c.ref, topic, 'phx_join', { config: c.config }]));
      assert.equal((await next(isReply(c.ref)))[4].status, 'ok');
      sock.send(JSON.stringify([null, `hb${c.ref}`, 'phoenix', 'heartbeat', {}]));
      await next(isReply(`hb${c.ref}`));
      const state = await next((m) => m[2] === topic && m[3] === 'presence_state', 300).catch(() => null);
      assert.equal(Boolean(state), c.state, `${JSON.stringify(c.config)}: presence_state`);
    }
    sock.close();
  });

  test('connecting, tracking and dropping for a bounded time keeps memory flat', async () => {
    const topic = 'realtime:call-presence:soak';
    const cycle = async (i) => {
      const s = await rawSocket();
      s.sock.send(JSON.stringify(['1', '1', topic, 'phx_join', { config: { presence: { key: `s${i}` } } }]));
      await s.next(isReply('1'));
      s.sock.send(
        JSON.stringify(['1', '2', topic, 'presence', { type: 'presence', event: 'track', payload: { i } }]),
      );
      await s.next(isReply('2'));
      s.sock.terminate();
    };
    const run = async (ms) => {
      const end = Date.now() + ms;
      let n = 0;
      while (Date.now() < end) {
        await Promise.all(Array.from({ length: 20 }, () => cycle((n += 1))));
      }
      return n;
    };
    await run(3000); // warm-up: pools, caches and allocator arenas fill once
    await sleep(500);
    const before = processStats();
    const cycles = await run(12000);
    await sleep(500);
    const after = processStats();
    const grown = after.rss - before.rss;
    console.log(
      `soak: ${cycles} connections, resident memory ${(before.rss / 2 ** 20).toFixed(1)} -> ${(after.rss / 2 ** 20).toFixed(1)} MiB`,
    );
    // A connection's leftovers (channel, presence, buffers) are kilobytes; thousands of them
    // would show as many megabytes.
    assert.ok(
      grown < 8 * 2 ** 20,
      `resident memory grew by ${(grown / 2 ** 20).toFixed(1)} MiB over ${cycles} connections`,
    );
    assert.equal(after.fds, before.fds);
    assert.deepEqual(await stateSeenByNewcomer(topic.slice('realtime:'.length)), []);
  });

  test('a subscriber that stops reading is cut off by the bytes it holds up; the others get everything', async () => {
    const topic = 'realtime:big-broadcasts';
    const join = async (s, ref) => {
      s.sock.send(JSON.stringify([ref, ref, topic, 'phx_join', { config: { broadcast: { self: false } } }]));
      assert.equal((await s.next(isReply(ref)))[4].status, 'ok');
    };
    const stalled = await rawSocket();
    await join(stalled, '1');
    let stalledGot = 0;
    stalled.sock.on('message', (_data, isBinary) => {
      if (isBinary) stalledGot += 1;
    });
    const stalledClosed = new Promise((resolve) => stalled.sock.once('close', resolve));
    // Stops reading: what the server sends piles up in its queue once the socket buffers fill.
    stalled.sock._socket.pause();

    const reader = client();
    let readerGot = 0;
    const ch = reader.channel('big-broadcasts').on('broadcast', { event: 'big' }, () => {
      readerGot += 1;
    });
    await subscribe(ch);
    const sender = await rawSocket();
    await join(sender, '1');
    const count = 64;
    const payload = { blob: 'x'.repeat(1_000_000) };
    for (let i = 0; i < count; i += 1) {
      sender.sock.send(JSON.stringify(['1', null, topic, 'broadcast', { event: 'big', payload }]));
      // A busy sender, paced so that a reader in this same process keeps up.
      await sleep(40);
    }
    await until(() => readerGot === count, 20000, 'the reader to get every broadcast');
    stalled.sock._socket.resume();
    await Promise.race([stalledClosed, sleep(10000)]);
    assert.ok(stalled.sock.readyState !== stalled.sock.OPEN, 'the stalled subscriber is still connected');
    assert.ok(stalledGot < count, `the stalled subscriber was sent all ${count} broadcasts`);
    sender.sock.close();
    await reader.removeAllChannels();
  });
});
