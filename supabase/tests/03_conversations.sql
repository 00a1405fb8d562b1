-- Conversations, memberships and keys, with create_dm, accept_dm and share_conv_keys.
begin;
\ir helpers.psql
set local search_path = public, extensions;
select no_plan();
select tests.world();
select tests.remember('g2', gen_random_uuid());
select tests.remember('g3', gen_random_uuid());

select is(tests.outcome(actor, stmt), expected, actor || ': ' || description)
from (values
  -- reading
  ('alice', 'select id from conversations', 'rows:2', 'a member sees its conversations'),
  ('carol', 'select id from conversations', 'rows:0', 'a non-member sees none'),
  ('root', 'select id from conversations', 'rows:2', 'an administrator sees all'),
  ('anon', 'select id from conversations', '42501', 'anon sees none'),
  ('bob', $$select user_id from conversation_members where conversation_id = {grp}$$, 'rows:2', 'a member sees every member row'),
  ('carol', $$select user_id from conversation_members$$, 'rows:0', 'a non-member sees no member rows'),
  ('root', $$select conversation_id from conversation_members$$, 'rows:4', 'an administrator counts all members'),
  -- group creation, as the page does it: the conversation, the creator as admin, then friends
  ('alice', $$insert into conversations (id, type, name, created_by) values ({g2}, 'group', ' Trip ', {alice})$$, 'rows:1', 'create a group'),
  ('alice', $$insert into conversations (id, type, name, created_by) values (gen_random_uuid(), 'dm', null, {alice})$$, '42501', 'direct conversations only through create_dm'),
  ('alice', $$insert into conversations (id, type, name, created_by) values (gen_random_uuid(), 'group', 'X', {bob})$$, '42501', 'a group is created as oneself'),
  ('bob', $$insert into conversation_members (conversation_id, user_id, role, accepted) values ({g2}, {bob}, 'admin', true)$$, '42501', 'only the creator takes the first seat'),
  ('alice', $$insert into conversation_members (conversation_id, user_id, role, accepted) values ({g2}, {alice}, 'admin', true)$$, 'rows:1', 'the creator becomes admin'),
  ('alice', $$insert into conversation_members (conversation_id, user_id, role, accepted) values ({g2}, {alice}, 'admin', true)$$, '42501', 'only once'),
  ('alice', $$insert into conversation_members (conversation_id, user_id, role, accepted) values ({g2}, {bob}, 'member', true), ({g2}, {dave}, 'member', true)$$, 'rows:2', 'the admin adds friends'),
  ('alice', $$insert into conversation_members (conversation_id, user_id, role, accepted) values ({g2}, {carol}, 'member', true)$$, '42501', 'strangers are not added'),
  ('alice', $$insert into conversation_members (conversation_id, user_id, role, accepted) values ({grp}, {dave}, 'admin', true)$$, '42501', 'added members are plain members'),
  ('bob', $$insert into conversation_members (conversation_id, user_id, role, accepted) values ({grp}, {dave}, 'member', true)$$, '42501', 'a plain member adds nobody'),
  ('alice', $$insert into conversation_members (conversation_id, user_id, role, accepted) values ({dm}, {dave}, 'member', true)$$, '42501', 'nobody joins a direct conversation'),
  ('alice', $$update conversations set name = 'Renamed' where id = {g2}$$, '42501', 'conversations are not changed through the API'),
  ('alice', $$delete from conversations where id = {g2}$$, 'rows:0', 'a group with members is not taken back'),
  ('alice', $$insert into conversations (id, type, name, created_by) values ({g3}, 'group', 'Failed', {alice})$$, 'rows:1', 'a second group'),
  ('bob', $$delete from conversations where id = {g3}$$, 'rows:0', 'only the creator takes one back'),
  ('alice', $$delete from conversations where id = {g3}$$, 'rows:1', 'the creator takes back a group without members'),
  -- own membership settings
  ('bob', $$update conversation_members set archived = true, muted_until = now() + interval '1 hour' where conversation_id = {grp} and user_id = {bob}$$, 'rows:1', 'archive and mute'),
  ('bob', $$update conversation_members set role = 'admin' where conversation_id = {grp} and user_id = {bob}$$, 'ERR_READ_ONLY_COLUMN', 'no self-promotion in a group'),
  ('bob', $$update conversation_members set accepted = false where conversation_id = {grp} and user_id = {bob}$$, 'ERR_READ_ONLY_COLUMN', 'accepted changes only through accept_dm'),
  ('bob', $$update conversation_members set archived = true where conversation_id = {grp} and user_id = {alice}$$, 'ERR_NOT_OWNER', 'nobody changes another member''s settings'),
  ('bob', $$delete from conversation_members where conversation_id = {grp} and user_id = {alice}$$, 'ERR_NOT_OWNER', 'nobody removes another member'),
  ('carol', $$delete from conversation_members where conversation_id = {grp} and user_id = {alice}$$, 'rows:0', 'a non-member removes nothing')
) as t(actor, stmt, expected, description);

select is((select name from conversations where id = tests.id('g2')), 'Trip', 'group names are trimmed');
select is((select active_key_version from conversations where id = tests.id('g2')), 1, 'a group starts at key version 1');

-- Leaving: the row goes, and the next message needs a new key version.
select is(tests.outcome('dave', $$delete from conversation_members where conversation_id = {g2} and user_id = {dave}$$), 'rows:1', 'a member leaves');
select is((select active_key_version from conversations where id = tests.id('g2')), 2, 'leaving raises the key version');
select is(tests.outcome('dave', $$select id from conversations where id = {g2}$$), 'rows:0', 'who left no longer sees the group');

-- Keys: every member sees every row of its conversations, nobody writes them directly.
select is(tests.outcome(actor, stmt), expected, actor || ': ' || description)
from (values
  ('bob', $$select recipient_device_id from conversation_keys where conversation_id = {dm} and key_version = 1$$, 'rows:2', 'a member sees all wrapped keys'),
  ('carol', $$select recipient_device_id from conversation_keys$$, 'rows:0', 'a non-member sees none'),
  ('anon', $$select recipient_device_id from conversation_keys$$, '42501', 'anon sees none'),
  ('alice', $$insert into conversation_keys (conversation_id, recipient_device_id, key_version, encrypted_key, nonce)
              values ({grp}, {alice_dev}, 1, tests.bytes(48), tests.bytes(24))$$, '42501', 'no direct writes'),
  ('alice', $$update conversation_keys set key_version = 9$$, '42501', 'no direct updates'),
  ('alice', $$delete from conversation_keys$$, '42501', 'no direct deletes')
) as t(actor, stmt, expected, description);

-- share_conv_keys: refusals first, then the happy path and the all-or-nothing second bootstrap.
select is(tests.outcome(actor, format('select share_conv_keys({grp}, %s, %s, %L::jsonb)', dev, ver, bundles)), expected, actor || ': ' || description)
from (values
  ('anon', '{alice_dev}', 1, jsonb_build_array(tests.bundle('alice_dev')), '42501', 'anon may not call it'),
  ('alice', '{bob_dev}', 1, jsonb_build_array(tests.bundle('alice_dev')), 'ERR_DEVICE_NOT_OWNED', 'the sender device must be the caller''s'),
  ('carol', '{carol_dev}', 1, jsonb_build_array(tests.bundle('carol_dev')), 'ERR_NOT_MEMBER', 'a non-member shares nothing'),
  ('alice', '{alice_dev}', 2, jsonb_build_array(tests.bundle('alice_dev')), 'ERR_KEY_VERSION_INVALID', 'no key for a version ahead of the conversation'),
  ('alice', '{alice_dev}', 0, jsonb_build_array(tests.bundle('alice_dev')), 'ERR_KEY_VERSION_INVALID', 'versions start at 1'),
  ('alice', '{alice_dev}', 1, '[]'::jsonb, 'ERR_KEY_BUNDLE_INVALID', 'an empty bundle list'),
  ('alice', '{alice_dev}', 1, jsonb_build_array(tests.bundle('alice_dev', 51)), 'ERR_KEY_BUNDLE_INVALID', 'a 51-byte key'),
  ('alice', '{alice_dev}', 1, jsonb_build_array(tests.bundle('alice_dev', 52, 23)), 'ERR_KEY_BUNDLE_INVALID', 'a 23-byte nonce'),
  ('alice', '{alice_dev}', 1, jsonb_build_array(tests.bundle('alice_dev') || '{"nonce": "zz"}'), 'ERR_KEY_BUNDLE_INVALID', 'not hex'),
  ('alice', '{alice_dev}', 1, jsonb_build_array(tests.bundle('alice_dev'), tests.bundle('carol_dev')), 'ERR_RECIPIENT_NOT_MEMBER', 'a recipient outside the conversation'),
  ('alice', '{alice_dev}', 1, jsonb_build_array(tests.bundle('alice_dev'), tests.bundle('bob_dev')), 'rows:1', 'a bootstrap for every member device'),
  ('bob', '{bob_dev}', 1, jsonb_build_array(tests.bundle('bob_dev'), tests.bundle('dave_dev')), 'ERR_RECIPIENT_NOT_MEMBER', 'bob is not in the group with dave'),
  ('bob', '{bob_dev}', 1, jsonb_build_array(tests.bundle('bob_dev'), tests.bundle('alice_dev')), '23505', 'a second bootstrap of one version fails whole')
) as t(actor, dev, ver, bundles, expected, description);

select is((select count(*)::int from conversation_keys where conversation_id = tests.id('grp') and key_version = 1), 2,
          'one row per bundle, none from the failed second bootstrap');
select is((select count(*)::int from conversation_keys
           where conversation_id = tests.id('grp') and sender_device_id = tests.id('alice_dev')
             and octet_length(encrypted_key) = 52 and octet_length(nonce) = 24), 2,
          'rows carry the sender device and the decoded bytes');

-- create_dm and accept_dm
select is(tests.outcome(actor, format('select create_dm(%s)', target)), expected, actor || ': ' || description)
from (values
  ('anon', '{bob}', '42501', 'anon may not call it'),
  ('alice', '{alice}', 'ERR_DM_SELF', 'not with oneself'),
  ('alice', 'gen_random_uuid()', 'ERR_USER_NOT_FOUND', 'not with nobody'),
  ('carol', '{erin}', 'ERR_DM_STRANGERS_DISABLED', 'erin takes no messages from strangers'),
  ('carol', '{dave}', 'rows:1', 'dave takes messages from strangers')
) as t(actor, target, expected, description);

select is(tests.value_as('alice', $$select create_dm({bob})::text$$), tests.id('dm')::text, 'the existing conversation is returned');
select is(tests.value_as('bob', $$select create_dm({alice})::text$$), tests.id('dm')::text, 'from either side');
select tests.remember('dm_cd', tests.value_as('carol', $$select create_dm({dave})::text$$)::uuid);
select results_eq($$select user_id, accepted from conversation_members where conversation_id = tests.id('dm_cd') order by accepted$$,
                  $$values (tests.id('dave'), false), (tests.id('carol'), true)$$,
                  'a stranger''s request: the target''s membership is pending');
select tests.remember('dm_ad', tests.value_as('alice', $$select create_dm({dave})::text$$)::uuid);
select is((select bool_and(accepted) from conversation_members where conversation_id = tests.id('dm_ad')), true,
          'with a friend both memberships are accepted at once, so the friend reads from the first message');
select is(tests.outcome('dave', $$select id from messages where conversation_id = {dm_cd}$$), 'rows:0', 'a pending member sees the conversation''s messages (none yet)');
select is(tests.outcome('dave', $$select id from conversations where id = {dm_cd}$$), 'rows:1', 'a pending member sees the request');

select is(tests.outcome(actor, format('select accept_dm(%s)', conv)), expected, actor || ': ' || description)
from (values
  ('carol', '{dm_cd}', 'ERR_NO_PENDING_DM', 'the requester has nothing to accept'),
  ('erin', '{dm_cd}', 'ERR_NO_PENDING_DM', 'a non-member has nothing to accept'),
  ('bob', '{grp}', 'ERR_NO_PENDING_DM', 'groups are not accepted this way'),
  ('dave', '{dm_cd}', 'rows:1', 'the target accepts'),
  ('dave', '{dm_cd}', 'ERR_NO_PENDING_DM', 'only once')
) as t(actor, conv, expected, description);
select is((select bool_and(accepted) from conversation_members where conversation_id = tests.id('dm_cd')), true,
          'both memberships are accepted');

-- After leaving, create_dm brings the caller back into the same conversation.
select is(tests.outcome('bob', $$delete from conversation_members where conversation_id = {dm} and user_id = {bob}$$), 'rows:1', 'bob leaves the direct conversation');
select is(tests.value_as('bob', $$select create_dm({alice})::text$$), tests.id('dm')::text, 'create_dm returns it again');
select is(tests.outcome('bob', $$select id from messages where conversation_id = {dm}$$), 'rows:3', 'and bob reads it again');

select * from finish();
rollback;
