// The developer's pages on loopback: the mail catcher shows the sign-in mails newest first with
// code and link; the database page is read-only and only for the service role; neither can be
// read from another origin or through another host name.
import assert from 'node:assert/strict';
import net from 'node:net';
import { before, describe, test } from 'node:test';

import { client, env, newUser, requestSignUp, uniqueEmail } from './helpers.js';

const { hostname, port } = new URL(env.url);

// The status line and head of one request sent as it stands.
function rawHead(request) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(Number(port), hostname);
    let answer = '';
    const timer = setTimeout(() => socket.destroy(), 5000);
    socket.on('data', (d) => {
      answer += d.toString('latin1');
    });
    socket.on('error', reject);
    socket.on('close', () => {
      clearTimeout(timer);
      resolve(answer.split('\r\n\r\n')[0]);
    });
    socket.write(request);
  });
}

const database = (form) =>
  fetch(`${env.url}/_dev/database`, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams(form).toString(),
  });

describe('the mail catcher', () => {
  test('shows the sign-in mails newest first, with code and link, to this machine only', async () => {
    const first = uniqueEmail('mailpage');
    const second = uniqueEmail('mailpage');
    const firstMail = await requestSignUp(client(), first, 'mailpage');
    const secondMail = await requestSignUp(client(), second, 'mailpage');

    const res = await fetch(`${env.url}/_dev/mail`, { headers: { origin: 'https://elsewhere.example' } });
    assert.equal(res.status, 200);
    assert.match(res.headers.get('content-type'), /^text\/html/);
    assert.equal(res.headers.get('access-control-allow-origin'), null, 'another origin cannot read it');
    assert.match(res.headers.get('content-security-policy'), /default-src 'none'/);
    const html = await res.text();
    assert.ok(html.indexOf(second) >= 0 && html.indexOf(second) < html.indexOf(first), 'newest first');
    assert.ok(html.includes(`<code>${firstMail.code}</code>`) && html.includes(`<code>${secondMail.code}</code>`));
    assert.ok(html.includes(`href="${secondMail.link.replaceAll('&', '&amp;')}"`), 'the link is the one mailed');

    const rebound = await rawHead(`GET /_dev/mail HTTP/1.1\r\nHost: attacker.example:${port}\r\nConnection: close\r\n\r\n`);
    assert.match(rebound, /^HTTP\/1\.1 403/, 'a name other than loopback is refused');
  });
});

describe('the database page', () => {
  let alice;
  before(async () => {
    alice = await newUser('dbpage');
  });

  test('asks for the service role key and refuses any other', async () => {
    const open = await fetch(`${env.url}/_dev/database`);
    assert.equal(open.status, 200);
    assert.match(await open.text(), /service_role_key/);
    for (const key of ['', 'wrong', env.anonKey, alice.session.access_token]) {
      const res = await database({ key, table: 'public.profiles' });
      assert.equal(res.status, 403, `key ${key.slice(0, 10)}`);
      assert.ok(!(await res.text()).includes(alice.user.id), 'no row is shown');
    }
  });

  test('lists tables with row counts and shows the newest rows, read-only', async () => {
    const list = await database({ key: env.serviceKey });
    assert.equal(list.status, 200);
    const html = await list.text();
    assert.match(html, /<td>public\.profiles<\/td><td>\d+<\/td>/);
    assert.match(html, /<td>auth\.users<\/td>/);

    const rows = await (await database({ key: env.serviceKey, table: 'public.profiles' })).text();
    assert.match(rows, /public\.profiles, newest \d+ rows/);
    assert.ok(rows.includes(alice.user.id), 'the newest profile is shown');

    // A table name is only ever matched against the catalogue, never run.
    const odd = await database({ key: env.serviceKey, table: 'public.profiles; drop table public.profiles' });
    assert.equal(odd.status, 200);
    assert.ok(!(await odd.text()).includes(', newest '));
    const still = await alice.client.from('profiles').select('user_id').eq('user_id', alice.user.id);
    assert.equal(still.data.length, 1);
  });
});
