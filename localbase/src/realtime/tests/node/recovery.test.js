// Row changes across a crash of PostgreSQL: the change feed comes back by itself, and every insert
// the REST interface acknowledged reaches the subscriber exactly once.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';

import { closeClients, conversation, device, newUser, postgres, sleep, subscribe, until } from './helpers.js';

describe('recovery', () => {
  after(async () => {
    postgres('start');
    await closeClients();
  });

  test('an immediate stop of PostgreSQL under a writer loses and repeats no acknowledged insert', async () => {
    const writer = await newUser('rtw');
    const reader = await newUser('rtr');
    const conv = conversation(writer.user.id, reader.user.id);
    const sender = device(writer.user.id);

    const got = [];
    const ch = reader.client
      .channel(`conv:${conv}`)
      .on(
        'postgres_changes',
        { event: 'INSERT', schema: 'public', table: 'messages', filter: `conversation_id=eq.${conv}` },
        (p) => got.push(p.new.id),
      );
    await subscribe(ch);

    const acked = [];
    let failures = 0;
    let writing = true;
    const loop = (async () => {
      while (writing) {
        // The server gives the row its id; the answer carries it.
        const { data, error } = await writer.client
          .from('messages')
          .insert({
            conversation_id: conv,
            sender_id: writer.user.id,
            sender_device_id: sender,
            ciphertext: `\\x51564d32${'ab'.repeat(16)}`,
            nonce: `\\x${'cd'.repeat(24)}`,
          })
          .select('id')
          .single();
        if (error) {
          failures += 1;
          await sleep(20);
        } else {
          acked.push(data.id);
        }
      }
    })();

    try {
      await until(() => acked.length >= 30, 15000, 'inserts before the crash');
      postgres('crash');
      await sleep(500);
      const during = acked.length;
      postgres('start');
      await until(() => acked.length >= during + 30, 30000, 'inserts after the restart');
    } finally {
      writing = false;
      await loop;
    }
    assert.ok(failures > 0, 'the writer never saw the database go away');

    const missing = () => acked.filter((id) => !got.includes(id));
    await until(() => missing().length === 0, 20000, 'every acknowledged insert').catch(() => {});
    assert.deepEqual(
      missing(),
      [],
      `${missing().length} of ${acked.length} acknowledged inserts never arrived`,
    );
    await sleep(500);
    assert.equal(new Set(got).size, got.length, 'an insert arrived twice');
    await reader.client.removeChannel(ch);
  });
});
