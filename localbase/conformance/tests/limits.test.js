// One client cannot take what all clients share: connection slots (per address, and idle ones
// give way near the cap), the relays of edge functions and the worker threads (a quarter each,
// the rest answered 503 at once). Against a second server of the suite with small limits
// (LB_SMALL_*: 64 connections, 24 per address, 4 workers, 8 relays). Loopback has many
// addresses, so other clients connect from 127.0.0.2 and up.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import net from 'node:net';
import { after, describe, test } from 'node:test';

import { env, newUser } from './helpers.js';

const small = {
  url: process.env.LB_SMALL_URL,
  perAddress: Number(process.env.LB_SMALL_PER_ADDRESS ?? 0),
  connections: Number(process.env.LB_SMALL_CONNECTIONS ?? 0),
};
const { port } = new URL(small.url ?? 'http://127.0.0.1:1');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const opened = [];
// A connection from `from` that sends nothing; resolves once connected.
function idle(from) {
  return new Promise((resolve, reject) => {
    const s = net.connect({ port: Number(port), host: '127.0.0.1', localAddress: from });
    let answer = '';
    s.on('data', (d) => {
      answer += d.toString('latin1');
    });
    s.state = { closed: false, answer: () => answer };
    s.on('close', () => {
      s.state.closed = true;
    });
    s.once('connect', () => resolve(s));
    s.once('error', reject);
    opened.push(s);
  });
}

// One request on a fresh connection from `from`; resolves with the status (0 when none came).
function statusFrom(from, path = '/health', headers = '') {
  return new Promise((resolve) => {
    const s = net.connect({ port: Number(port), host: '127.0.0.1', localAddress: from });
    let answer = '';
    const done = () => {
      s.destroy();
      resolve(Number(/^HTTP\/1\.1 (\d{3})/.exec(answer)?.[1] ?? 0));
    };
    const timer = setTimeout(done, 5000);
    s.on('data', (d) => {
      answer += d.toString('latin1');
      if (answer.includes('\r\n\r\n')) {
        clearTimeout(timer);
        done();
      }
    });
    s.on('error', () => {});
    s.on('close', () => {
      clearTimeout(timer);
      done();
    });
    s.write(`GET ${path} HTTP/1.1\r\nHost: h\r\n${headers}Connection: close\r\n\r\n`);
  });
}

// A POST with the public key only; resolves with its status (or error) and how long it took.
function timedPost(path) {
  const started = Date.now();
  return fetch(`${small.url}${path}`, {
    method: 'POST',
    headers: { apikey: env.anonKey, 'content-type': 'application/json' },
    body: '{}',
    signal: AbortSignal.timeout(60000),
  }).then(
    (r) => ({ status: r.status, ms: Date.now() - started }),
    (e) => ({ status: e.name, ms: Date.now() - started }),
  );
}

after(() => {
  for (const s of opened) s.destroy();
});

describe('limits of a small server', { skip: !small.url && 'LB_SMALL_URL is not set' }, () => {
  test('one address holds no more connections than its limit; near the cap idle ones go', async () => {
    const mine = [];
    for (let i = 0; i < small.perAddress; i += 1) mine.push(await idle('127.0.0.1'));
    assert.equal(await statusFrom('127.0.0.1'), 503, 'a connection past the address limit');
    assert.equal(await statusFrom('127.0.0.2'), 200, 'another address is served meanwhile');

    // Others fill the server to near its cap: connections that wait idle are closed within
    // moments, long before their idle time-out, and new clients are served.
    const others = [];
    for (const from of ['127.0.0.3', '127.0.0.4']) {
      for (let i = 0; i < small.perAddress && mine.length + others.length < small.connections - 4; i += 1) {
        others.push(await idle(from));
      }
    }
    const all = [...mine, ...others];
    const crowded = Math.ceil(small.connections * 0.9);
    const stillOpen = () => all.filter((s) => !s.state.closed).length;
    for (let i = 0; i < 50 && stillOpen() >= crowded; i += 1) await sleep(100);
    assert.ok(stillOpen() < crowded, `${stillOpen()} idle connections stayed open near the cap`);
    assert.equal(await statusFrom('127.0.0.5'), 200, 'a new client is served');
    // The idle ones this test left are its own: the next tests count 127.0.0.1's connections anew.
    for (const s of all) s.destroy();
    for (let i = 0; i < 50 && (await statusFrom('127.0.0.1')) !== 200; i += 1) await sleep(100);
  });

  test('a flood of stuck function calls takes only its share of the relays', async () => {
    const user = await newUser('limits');
    // Fewer than one address's connections, so that the caller below always gets one of its own.
    const stuck = Array.from({ length: 20 }, () => timedPost('/functions/v1/hang'));
    await sleep(1000);
    const echo = await fetch(`${small.url}/functions/v1/echo`, {
      method: 'POST',
      headers: { apikey: env.anonKey, authorization: `Bearer ${user.session.access_token}`, 'content-type': 'application/json' },
      body: JSON.stringify({ n: 1 }),
      signal: AbortSignal.timeout(20000),
    });
    assert.equal(echo.status, 200, 'a signed-in caller is relayed during the flood');
    // Those past the share are refused at once; the few relayed ones end at the time limit.
    const answers = await Promise.all(stuck);
    const refused = answers.filter((a) => a.status === 503);
    assert.ok(refused.length >= 20 - 2, `only ${refused.length} refused: ${JSON.stringify(answers)}`);
    assert.ok(refused.every((a) => a.ms < 5000), 'a refusal waited');
    assert.ok(answers.every((a) => a.status === 503 || a.status === 504), JSON.stringify(answers));
  });

  test('a flood of slow requests gets a quarter of the workers; the rest is refused at once', async () => {
    const user = await newUser('workers');
    // Fewer than one address's connections, so that the write below always gets one of its own.
    const flood = Array.from({ length: 20 }, () => timedPost('/rest/v1/rpc/conformance_nap'));
    await sleep(300);
    const write = await fetch(`${small.url}/rest/v1/profiles?user_id=eq.${user.user.id}`, {
      method: 'PATCH',
      headers: {
        apikey: env.anonKey,
        authorization: `Bearer ${user.session.access_token}`,
        'content-type': 'application/json',
      },
      body: JSON.stringify({ status_message: randomUUID().slice(0, 8) }),
      signal: AbortSignal.timeout(20000),
    });
    assert.equal(write.status, 204, 'a signed-in write is served during the flood');
    const answers = await Promise.all(flood);
    // One runs, a few wait (those that would wait past the bound are refused then), the rest
    // is refused at once.
    const atOnce = answers.filter((a) => a.status === 503 && a.ms < 1500);
    assert.ok(atOnce.length >= 12, `only ${atOnce.length} refused at once: ${JSON.stringify(answers)}`);
    assert.ok(answers.every((a) => [200, 204, 503].includes(a.status)), JSON.stringify(answers));
  });
});
