-- Messages, attachments, receipts and reactions.
begin;
\ir helpers.psql
set local search_path = public, extensions;
select no_plan();
select tests.world();
select tests.remember('att1', gen_random_uuid());

select is(tests.outcome(actor, stmt), expected, actor || ': ' || description)
from (values
  -- reading
  ('bob', $$select id from messages where conversation_id = {dm}$$, 'rows:3', 'a member reads its conversation'),
  ('carol', $$select id from messages$$, 'rows:0', 'a non-member reads nothing'),
  ('dave', $$select id from messages where conversation_id = {grp}$$, 'rows:0', 'a friend outside the group reads nothing'),
  ('root', $$select conversation_id, created_at from messages$$, 'rows:4', 'an administrator sees message times'),
  ('anon', $$select id from messages$$, '42501', 'anon reads nothing'),
  -- sending
  ('bob', $$insert into messages (id, conversation_id, sender_id, sender_device_id, ciphertext, nonce, key_version, created_at)
            values ('00000000-0000-0000-0000-000000000001', {dm}, {bob}, {bob_dev}, tests.sealed(32), tests.bytes(24), 1, '2000-01-01')$$,
   'rows:1', 'a member sends'),
  ('bob', $$insert into messages (conversation_id, sender_id, sender_device_id, ciphertext, nonce) values ({dm}, {alice}, {bob_dev}, tests.sealed(32), tests.bytes(24))$$, '42501', 'not as somebody else'),
  ('bob', $$insert into messages (conversation_id, sender_id, sender_device_id, ciphertext, nonce) values ({dm}, {bob}, {alice_dev}, tests.sealed(32), tests.bytes(24))$$, '42501', 'not from somebody else''s device'),
  ('carol', $$insert into messages (conversation_id, sender_id, sender_device_id, ciphertext, nonce) values ({dm}, {carol}, {carol_dev}, tests.sealed(32), tests.bytes(24))$$, '42501', 'a non-member sends nothing'),
  ('bob', $$insert into messages (conversation_id, sender_id, sender_device_id, ciphertext, nonce, key_version) values ({dm}, {bob}, {bob_dev}, tests.sealed(32), tests.bytes(24), 2)$$, 'ERR_KEY_VERSION_INVALID', 'a key version the conversation does not have'),
  ('bob', $$insert into messages (conversation_id, sender_id, sender_device_id, ciphertext, nonce) values ({dm}, {bob}, {bob_dev}, tests.sealed(32), tests.bytes(12))$$, '23514', 'a nonce of 24 bytes'),
  ('bob', $$insert into messages (conversation_id, sender_id, sender_device_id, ciphertext, nonce, reply_to_id) values ({dm}, {bob}, {bob_dev}, tests.sealed(32), tests.bytes(24), {dm_a})$$, 'rows:1', 'a reply'),
  ('alice', $$insert into messages (conversation_id, sender_id, sender_device_id, ciphertext, nonce, reply_to_id) values ({dm}, {alice}, {alice_dev}, tests.sealed(32), tests.bytes(24), {grp_a})$$, 'ERR_REPLY_NOT_FOUND', 'a reply stays in its conversation'),
  -- editing
  ('alice', $$update messages set ciphertext = tests.sealed(48), nonce = tests.bytes(24), key_version = 1, edited_at = '2000-01-01' where id = {dm_a}$$, 'rows:1', 'the sender edits'),
  ('bob', $$update messages set ciphertext = tests.sealed(48), nonce = tests.bytes(24), edited_at = now() where id = {dm_a}$$, 'ERR_EDIT_NOT_SENDER', 'nobody else edits'),
  ('alice', $$update messages set ciphertext = tests.sealed(48), nonce = tests.bytes(24), edited_at = now() where id = {dm_old}$$, 'ERR_EDIT_WINDOW_EXPIRED', 'not after 24 hours'),
  ('alice', $$update messages set ciphertext = tests.sealed(48), key_version = 5 where id = {dm_a}$$, 'ERR_KEY_VERSION_INVALID', 'an edit uses a version the conversation has'),
  ('alice', $$update messages set sender_id = {bob} where id = {dm_a}$$, 'ERR_READ_ONLY_COLUMN', 'the sender is fixed'),
  ('alice', $$update messages set conversation_id = {grp} where id = {dm_a}$$, 'ERR_READ_ONLY_COLUMN', 'the conversation is fixed'),
  ('alice', $$update messages set created_at = created_at - interval '1 hour' where id = {dm_a}$$, 'ERR_READ_ONLY_COLUMN', 'the time is fixed'),
  ('alice', $$update messages set reply_to_id = {dm_b} where id = {dm_a}$$, 'ERR_READ_ONLY_COLUMN', 'the reply target is fixed'),
  ('carol', $$update messages set ciphertext = tests.sealed(48) where id = {dm_a}$$, 'rows:0', 'a non-member reaches nothing'),
  -- deleting (soft)
  ('bob', $$update messages set deleted_at = now() where id = {dm_a}$$, 'ERR_DELETE_FORBIDDEN', 'nobody else deletes'),
  ('alice', $$update messages set deleted_at = '2000-01-01' where id = {dm_a}$$, 'rows:1', 'the sender deletes'),
  ('alice', $$update messages set deleted_at = '2001-01-01' where id = {dm_a}$$, 'ERR_MESSAGE_DELETED', 'not twice'),
  ('alice', $$update messages set deleted_at = null where id = {dm_a}$$, 'ERR_MESSAGE_DELETED', 'no undelete'),
  ('alice', $$update messages set ciphertext = tests.sealed(48), edited_at = now() where id = {dm_a}$$, 'ERR_MESSAGE_DELETED', 'no edit after deletion'),
  ('alice', $$update messages set deleted_at = now() where id = {dm_old}$$, 'rows:1', 'deleting has no time limit'),
  ('alice', $$delete from messages where id = {dm_b}$$, '42501', 'no hard deletes')
) as t(actor, stmt, expected, description);

select ok((select id <> '00000000-0000-0000-0000-000000000001' and created_at = now()
             from messages where sender_id = tests.id('bob') and reply_to_id is null and id <> tests.id('dm_b')),
          'the server makes the id and the time of a new message');
select ok((select edited_at = now() and deleted_at = now() from messages where id = tests.id('dm_a')),
          'edit and deletion times are the server''s');

-- Attachments: the sender adds rows for its own message, inside the conversation's folder.
select is(tests.outcome(actor, stmt), expected, actor || ': ' || description)
from (values
  ('bob', $$insert into message_attachments (id, message_id, storage_path, nonce, mime_type, size_bytes, width, height)
            values ({att1}, {dm_b}, {dm}::text || '/' || {att1}::text || '.bin', tests.bytes(24), 'image/png', 1000, 10, 20)$$, 'rows:1', 'the sender adds an attachment'),
  ('bob', $$insert into message_attachments (id, message_id, storage_path, nonce, mime_type, size_bytes)
            values (gen_random_uuid(), {dm_b}, {dm}::text || '/' || gen_random_uuid()::text || '.bin', '\x', 'application/octet-stream', 1)$$, 'rows:1', 'an empty nonce is kept'),
  ('alice', $$insert into message_attachments (id, message_id, storage_path, nonce, mime_type, size_bytes)
              values (gen_random_uuid(), {dm_b}, {dm}::text || '/x.bin', tests.bytes(24), 'image/png', 1)$$, '42501', 'not to somebody else''s message'),
  ('bob', $$insert into message_attachments (id, message_id, storage_path, nonce, mime_type, size_bytes)
            values (gen_random_uuid(), {dm_b}, {grp}::text || '/y.bin', tests.bytes(24), 'image/png', 1)$$, '42501', 'not in another conversation''s folder'),
  ('bob', $$insert into message_attachments (id, message_id, storage_path, nonce, mime_type, size_bytes)
            values (gen_random_uuid(), {dm_b}, {dm}::text || '/z.bin', tests.bytes(24), 'image/png', 10485761)$$, '23514', 'not above 10 MiB'),
  ('alice', $$select id from message_attachments$$, 'rows:2', 'members see attachment rows'),
  ('carol', $$select id from message_attachments$$, 'rows:0', 'non-members do not'),
  ('bob', $$update message_attachments set size_bytes = 2$$, '42501', 'attachment rows are not changed'),
  ('bob', $$delete from message_attachments$$, '42501', 'nor deleted')
) as t(actor, stmt, expected, description);

-- Receipts: own marks only, for messages one can see, with server times; deliveries are
-- always visible to members, reads only while both sides share read receipts.
select is(tests.outcome(actor, stmt), expected, actor || ': ' || description)
from (values
  ('bob', $$insert into message_reads (message_id, user_id, read_at) values ({dm_a}, {bob}, '2000-01-01') on conflict (message_id, user_id) do nothing$$, 'rows:1', 'mark read'),
  ('bob', $$insert into message_reads (message_id, user_id) values ({dm_a}, {bob}) on conflict (message_id, user_id) do nothing$$, 'rows:0', 'a second mark is ignored'),
  ('bob', $$insert into message_reads (message_id, user_id) values ({dm_old}, {alice})$$, '42501', 'not for somebody else'),
  ('carol', $$insert into message_reads (message_id, user_id) values ({dm_a}, {carol})$$, '42501', 'not for an unseen message'),
  ('bob', $$insert into message_deliveries (message_id, user_id) values ({dm_a}, {bob}), ({dm_old}, {bob}) on conflict (message_id, user_id) do nothing$$, 'rows:2', 'mark delivered'),
  ('carol', $$insert into message_deliveries (message_id, user_id) values ({dm_a}, {carol})$$, '42501', 'not for an unseen message'),
  ('bob', $$update message_reads set read_at = now()$$, '42501', 'marks are not changed'),
  ('bob', $$delete from message_deliveries$$, '42501', 'marks are not deleted'),
  ('alice', $$select message_id from message_reads where user_id = {bob}$$, 'rows:1', 'both share read receipts: alice sees bob''s read'),
  ('alice', $$select message_id from message_deliveries where user_id = {bob}$$, 'rows:2', 'alice sees bob''s deliveries'),
  ('carol', $$select message_id from message_reads$$, 'rows:0', 'a non-member sees no reads'),
  ('carol', $$select message_id from message_deliveries$$, 'rows:0', 'a non-member sees no deliveries'),
  ('bob', $$update profiles set show_read_receipts = false where user_id = {bob}$$, 'rows:1', 'bob stops sharing read receipts'),
  ('alice', $$select message_id from message_reads where user_id = {bob}$$, 'rows:0', 'then others do not see when bob read'),
  ('alice', $$select message_id from message_deliveries where user_id = {bob}$$, 'rows:2', 'deliveries stay visible'),
  ('bob', $$select message_id from message_reads where user_id = {bob}$$, 'rows:1', 'bob still sees his own marks'),
  ('alice', $$insert into message_reads (message_id, user_id) values ({dm_b}, {alice})$$, 'rows:1', 'alice marks bob''s message read'),
  ('bob', $$select message_id from message_reads where user_id = {alice}$$, 'rows:0', 'and bob, not sharing, does not see others'' reads'),
  ('bob', $$update profiles set show_read_receipts = true where user_id = {bob}$$, 'rows:1', 'bob shares again'),
  ('bob', $$select message_id from message_reads where user_id = {alice}$$, 'rows:1', 'and sees alice''s read')
) as t(actor, stmt, expected, description);
select ok((select read_at = now() from message_reads where user_id = tests.id('bob') and message_id = tests.id('dm_a')), 'read times are the server''s');

-- Reactions
select is(tests.outcome(actor, stmt), expected, actor || ': ' || description)
from (values
  ('bob', $$insert into message_reactions (message_id, user_id, emoji) values ({dm_b}, {bob}, '👍')$$, 'rows:1', 'react'),
  ('bob', $$insert into message_reactions (message_id, user_id, emoji) values ({dm_b}, {bob}, '👍')$$, '23505', 'the same reaction once'),
  ('bob', $$insert into message_reactions (message_id, user_id, emoji) values ({dm_b}, {bob}, '1️⃣')$$, 'rows:1', 'another emoji'),
  ('alice', $$insert into message_reactions (message_id, user_id, emoji) values ({dm_b}, {alice}, '👍')$$, 'rows:1', 'another user'),
  ('alice', $$insert into message_reactions (message_id, user_id, emoji) values ({dm_b}, {bob}, '😀')$$, '42501', 'not as somebody else'),
  ('carol', $$insert into message_reactions (message_id, user_id, emoji) values ({dm_b}, {carol}, '👍')$$, '42501', 'not by a non-member'),
  ('alice', $$select emoji from message_reactions where message_id = {dm_b}$$, 'rows:3', 'members see reactions'),
  ('carol', $$select emoji from message_reactions$$, 'rows:0', 'non-members do not'),
  ('alice', $$delete from message_reactions where message_id = {dm_b} and user_id = {bob} and emoji = '👍'$$, 'rows:0', 'nobody removes another''s reaction'),
  ('bob', $$delete from message_reactions where message_id = {dm_b} and user_id = {bob} and emoji = '👍'$$, 'rows:1', 'remove an own reaction'),
  ('bob', $$update message_reactions set emoji = 'x'$$, '42501', 'reactions are not changed')
) as t(actor, stmt, expected, description);

select ok((select 'message_id' = any (
             select a.attname from pg_index i join pg_attribute a on a.attrelid = i.indrelid and a.attnum = any (i.indkey)
              where i.indrelid = 'public.message_reactions'::regclass and i.indisprimary)),
          'message_id is part of the reactions key, so delete events carry it');

-- After a rotation a message goes out under the new version only; a client that missed it is told.
update conversations set active_key_version = 2 where id = tests.id('grp');
select is(tests.outcome(actor, stmt), expected, actor || ': ' || description)
from (values
  ('bob', $$insert into messages (conversation_id, sender_id, sender_device_id, ciphertext, nonce, key_version) values ({grp}, {bob}, {bob_dev}, tests.sealed(32), tests.bytes(24), 1)$$, 'ERR_KEY_VERSION_STALE', 'not under a version older than the active one'),
  ('bob', $$insert into messages (conversation_id, sender_id, sender_device_id, ciphertext, nonce, key_version) values ({grp}, {bob}, {bob_dev}, tests.sealed(32), tests.bytes(24), 2)$$, 'rows:1', 'under the active version'),
  ('bob', $$insert into messages (conversation_id, sender_id, sender_device_id, ciphertext, nonce, key_version) values ({grp}, {bob}, {bob_dev}, tests.sealed(32), tests.bytes(24), 3)$$, 'ERR_KEY_VERSION_INVALID', 'not under one it does not have')
) as t(actor, stmt, expected, description);

select * from finish();
rollback;
