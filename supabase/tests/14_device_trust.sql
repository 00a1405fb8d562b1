-- Device trust and bound ciphertexts: write-once signing keys and approvals, wrapped keys that a
-- later sender cannot spoil, the recipient's report of a wrap that does not open, and messages
-- accepted only in the bound form.
begin;
\ir helpers.psql
set local search_path = public, extensions;
select no_plan();
select tests.world();

-- A second device of bob's; grp gets dave (a moderator), whose removal raises the key version.
select tests.act_as('postgres');
insert into devices (user_id, name, platform, public_key, signing_key, identity_signature)
values (tests.id('bob'), 'bob phone', 'linux', tests.bytes(32), tests.bytes(32), tests.bytes(64))
returning tests.remember('bob_dev2', id);
update devices set signing_key = tests.bytes(32), identity_signature = tests.bytes(64) where id = tests.id('alice_dev');
insert into conversation_members (conversation_id, user_id, role, accepted) values (tests.id('grp'), tests.id('dave'), 'mod', true);

-- Devices: a new one starts unapproved; its signing key and its approval are set once, by its own
-- user's signing devices.
select is(tests.outcome(actor, stmt), expected, actor || ': ' || description)
from (values
  ('bob', $$insert into devices (user_id, name, platform, public_key, approved_by, approval_signature)
            values ({bob}, 'x', 'linux', tests.bytes(32), {bob_dev2}, tests.bytes(64))$$, 'ERR_DEVICE_APPROVAL_INVALID', 'no device registers approved'),
  ('bob', $$update devices set signing_key = tests.bytes(32) where id = {bob_dev}$$, '23514', 'a signing key comes with its signature'),
  ('bob', $$update devices set signing_key = tests.bytes(32), identity_signature = tests.bytes(64) where id = {bob_dev}$$, 'rows:1', 'a device from before takes up a signing key'),
  ('bob', $$update devices set signing_key = tests.bytes(32), identity_signature = tests.bytes(64) where id = {bob_dev}$$, 'ERR_READ_ONLY_COLUMN', 'and keeps it'),
  ('bob', $$update devices set approved_by = {alice_dev}, approval_signature = tests.bytes(64) where id = {bob_dev2}$$, 'ERR_DEVICE_APPROVAL_INVALID', 'another user''s device approves nothing'),
  ('bob', $$update devices set approved_by = {bob_dev2}, approval_signature = tests.bytes(64) where id = {bob_dev2}$$, '23514', 'a device does not approve itself'),
  ('alice', $$update devices set approved_by = {alice_dev}, approval_signature = tests.bytes(64) where id = {bob_dev2}$$, 'rows:0', 'nobody approves another user''s device'),
  ('bob', $$update devices set approved_by = {bob_dev}, approval_signature = tests.bytes(64) where id = {bob_dev2}$$, 'rows:1', 'a signing device of the same user approves'),
  ('bob', $$update devices set approval_signature = tests.bytes(64) where id = {bob_dev2}$$, 'ERR_READ_ONLY_COLUMN', 'an approval is not replaced'),
  ('bob', $$update devices set last_seen_at = now() where id = {bob_dev2}$$, 'rows:1', 'the heartbeat still works'),
  ('alice', $$select signing_key, identity_signature, approved_by, approval_signature from devices where id = {bob_dev2}$$, 'rows:1', 'peers read what was signed')
) as t(actor, stmt, expected, description);

-- Keys: only the bound form, only for the active version.
select is(tests.outcome(actor, format('select share_conv_keys({grp}, %s, %s, %L::jsonb)', dev, ver, bundles)), expected, actor || ': ' || description)
from (values
  ('alice', '{alice_dev}', 1, jsonb_build_array(jsonb_build_object('recipient_device_id', tests.id('bob_dev'),
     'encrypted_key', encode(tests.bytes(48), 'hex'), 'nonce', encode(tests.bytes(24), 'hex'))), 'ERR_KEY_BUNDLE_INVALID', 'a wrap of the old form'),
  ('alice', '{alice_dev}', 1, jsonb_build_array(jsonb_build_object('recipient_device_id', tests.id('bob_dev'),
     'encrypted_key', encode(tests.bytes(52), 'hex'), 'nonce', encode(tests.bytes(24), 'hex'))), 'ERR_KEY_BUNDLE_INVALID', '52 bytes without the mark'),
  ('alice', '{alice_dev}', 1, jsonb_build_array(tests.bundle('alice_dev'), tests.bundle('bob_dev'), tests.bundle('bob_dev2'), tests.bundle('dave_dev')), 'rows:1', 'version 1 for every member device')
) as t(actor, dev, ver, bundles, expected, description);

select is(tests.outcome('alice', $$delete from conversation_members where conversation_id = {grp} and user_id = {dave}$$), 'rows:1', 'dave is removed');
select is((select active_key_version from conversations where id = tests.id('grp')), 2, 'which raises the key version');

-- bob bootstraps version 2 with junk for alice (the hostile member's move).
select is(tests.outcome(actor, format('select share_conv_keys({grp}, %s, %s, %L::jsonb)', dev, ver, bundles)), expected, actor || ': ' || description)
from (values
  ('bob', '{bob_dev}', 1, jsonb_build_array(tests.bundle('bob_dev')), 'ERR_KEY_VERSION_INVALID', 'no more keys for an old version'),
  ('bob', '{bob_dev}', 2, jsonb_build_array(tests.bundle('bob_dev'), tests.bundle('dave_dev')), 'ERR_RECIPIENT_NOT_MEMBER', 'none for who was removed'),
  ('bob', '{bob_dev}', 2, jsonb_build_array(tests.bundle('bob_dev'), tests.bundle('bob_dev2'), tests.bundle('alice_dev')), 'rows:1', 'a bootstrap the server cannot tell from a good one'),
  ('bob', '{bob_dev}', 2, jsonb_build_array(tests.bundle('alice_dev')), '23505', 'a later sender does not overwrite a wrap'),
  ('bob', '{bob_dev2}', 2, jsonb_build_array(tests.bundle('alice_dev')), '23505', 'nor from another of its devices')
) as t(actor, dev, ver, bundles, expected, description);

-- alice's wrap does not open: only alice reports it, and then any member may replace that row.
select is(tests.outcome(actor, stmt), expected, actor || ': ' || description)
from (values
  ('anon', $$select report_broken_conv_key({grp}, 2, {alice_dev})$$, '42501', 'anon may not call it'),
  ('bob', $$select report_broken_conv_key({grp}, 2, {alice_dev})$$, 'ERR_DEVICE_NOT_OWNED', 'nobody reports another device''s wrap'),
  ('bob', $$select report_broken_conv_key({grp}, 2, {bob_dev2})$$, 'rows:1', 'a device reports its own')
) as t(actor, stmt, expected, description);
select is((select count(*)::int from conversation_keys where key_version = 2 and broken_at is not null), 1,
          'one wrap is marked: bob''s own second device''s');
select is(tests.outcome('alice', $$select report_broken_conv_key({grp}, 2, {alice_dev})$$), 'rows:1', 'alice reports hers');
select is(tests.outcome('bob', format('select share_conv_keys({grp}, {bob_dev}, 2, %L::jsonb)',
                                      jsonb_build_array(tests.bundle('alice_dev'), tests.bundle('bob_dev')))),
          '23505', 'a share that would also overwrite a good wrap fails whole');
select is(tests.outcome('alice', format('select share_conv_keys({grp}, {alice_dev}, 2, %L::jsonb)',
                                        jsonb_build_array(tests.bundle('alice_dev'), tests.bundle('bob_dev2')))),
          'rows:1', 'a holder replaces the broken wraps');
select results_eq($$select recipient_device_id, sender_device_id, broken_at is null from conversation_keys
                    where conversation_id = tests.id('grp') and key_version = 2 order by recipient_device_id$$,
                  $$select d, s, true from (values (tests.id('alice_dev'), tests.id('alice_dev')), (tests.id('bob_dev'), tests.id('bob_dev')),
                                            (tests.id('bob_dev2'), tests.id('alice_dev'))) v(d, s) order by d$$,
                  'the replaced rows are the holder''s, the others stayed as they were');

-- Messages through the API are bound; rows from before stay as they are.
select is(tests.outcome(actor, stmt), expected, actor || ': ' || description)
from (values
  ('bob', $$insert into messages (conversation_id, sender_id, sender_device_id, ciphertext, nonce, key_version)
            values ({dm}, {bob}, {bob_dev}, (select ciphertext from messages where id = {dm_a}), tests.bytes(24), 1)$$, 'ERR_CIPHERTEXT_UNBOUND', 'an old message copied under another name'),
  ('bob', $$insert into messages (conversation_id, sender_id, sender_device_id, ciphertext, nonce) values ({dm}, {bob}, {bob_dev}, '\x51564d32'::bytea, tests.bytes(24))$$, 'ERR_CIPHERTEXT_UNBOUND', 'a mark without a sealed box'),
  ('bob', $$insert into messages (conversation_id, sender_id, sender_device_id, ciphertext, nonce) values ({dm}, {bob}, {bob_dev}, tests.sealed(16), tests.bytes(24))$$, 'rows:1', 'a bound message'),
  ('alice', $$update messages set ciphertext = tests.bytes(40), edited_at = now() where id = {dm_a}$$, 'ERR_CIPHERTEXT_UNBOUND', 'an edit is bound too'),
  ('alice', $$update messages set ciphertext = tests.sealed(40), edited_at = now() where id = {dm_a}$$, 'rows:1', 'a bound edit'),
  ('alice', $$update messages set deleted_at = now() where id = {dm_old}$$, 'rows:1', 'an old message is still deleted as before')
) as t(actor, stmt, expected, description);

select * from finish();
rollback;
