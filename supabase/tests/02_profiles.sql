-- Profiles and devices: who reads and changes what; flags only by administrators.
begin;
\ir helpers.psql
set local search_path = public, extensions;
select no_plan();
select tests.world();

select is(tests.outcome(actor, stmt), expected, actor || ': ' || description)
from (values
  -- reading
  ('anon', 'select * from profiles', '42501', 'anon reads no profiles'),
  ('carol', 'select user_id from profiles', 'rows:6', 'any signed-in user reads the directory'),
  ('carol', $$select user_id from profiles where username ilike 'al%'$$, 'rows:1', 'search by username prefix'),
  -- own changes
  ('alice', $$update profiles set display_name = 'Alice A', status_message = 'hi', presence_state = 'dnd',
              show_read_receipts = false, allow_dms_from_strangers = false, locale = 'de', avatar_url = null
              where user_id = {alice}$$, 'rows:1', 'the owner changes its presentation'),
  ('alice', $$update profiles set presence_state = 'away' where user_id = {alice}$$, '23514', 'unknown presence state'),
  ('alice', $$update profiles set locale = 'fr' where user_id = {alice}$$, '23514', 'unknown locale'),
  ('alice', $$update profiles set status_message = repeat('x', 129) where user_id = {alice}$$, '23514', 'status message over 128'),
  ('alice', $$update profiles set is_admin = true where user_id = {alice}$$, 'ERR_ADMIN_ONLY', 'no self-promotion'),
  ('alice', $$update profiles set banned = true where user_id = {alice}$$, 'ERR_ADMIN_ONLY', 'no own ban flag'),
  ('alice', $$update profiles set blocked_from_inviting = true where user_id = {alice}$$, 'ERR_ADMIN_ONLY', 'no own invite flag'),
  ('alice', $$update profiles set user_id = {carol} where user_id = {alice}$$, 'ERR_READ_ONLY_COLUMN', 'user_id is fixed'),
  ('alice', $$update profiles set username = 'alicia' where user_id = {alice}$$, 'ERR_READ_ONLY_COLUMN', 'username is fixed'),
  ('alice', $$update profiles set created_at = created_at - interval '1 day' where user_id = {alice}$$, 'ERR_READ_ONLY_COLUMN', 'created_at is fixed'),
  -- others' rows
  ('bob', $$update profiles set display_name = 'pwned' where user_id = {alice}$$, 'ERR_NOT_OWNER', 'nobody edits another profile'),
  ('bob', $$update profiles set is_admin = true where user_id = {bob}$$, 'ERR_ADMIN_ONLY', 'flags stay with administrators'),
  ('root', $$update profiles set display_name = 'renamed' where user_id = {alice}$$, 'ERR_NOT_OWNER', 'an administrator changes no presentation'),
  ('root', $$update profiles set blocked_from_inviting = true, banned = true where user_id = {carol}$$, 'rows:1', 'an administrator sets flags'),
  ('root', $$update profiles set is_admin = true where user_id = {dave}$$, 'rows:1', 'an administrator promotes'),
  ('anon', $$update profiles set display_name = 'x' where user_id = {alice}$$, '42501', 'anon changes nothing'),
  ('alice', $$insert into profiles (user_id, username, display_name) values (gen_random_uuid(), 'ghost', 'g')$$, '42501', 'profiles come only from sign-up'),
  ('alice', $$delete from profiles where user_id = {alice}$$, '42501', 'profiles are not deleted through the API')
) as t(actor, stmt, expected, description);

select results_eq($$select display_name, presence_state, locale, show_read_receipts from profiles where user_id = tests.id('alice')$$,
                  $$values ('Alice A'::text, 'dnd'::text, 'de'::text, false)$$, 'the own changes were stored');
select ok((select updated_at > created_at or updated_at = now() from profiles where user_id = tests.id('alice')), 'updated_at follows changes');
select is((select banned_until from auth.users where id = tests.id('carol')), 'infinity'::timestamptz, 'a ban bars sign-in');
select is(tests.value_as('dave', 'select public.is_admin()::text'), 'true', 'a promoted administrator is one');
select is(tests.value_as('carol', 'select public.is_admin()::text'), 'false', 'a banned user is no administrator');

-- Devices: owners register and touch theirs; people who share a conversation or a friendship see
-- them (keys, presence); strangers do not.
select is(tests.outcome(actor, stmt), expected, actor || ': ' || description)
from (values
  ('alice', $$insert into devices (user_id, name, platform, public_key) values ({alice}, 'Laptop', 'linux', decode(repeat('ab', 32), 'hex'))$$, 'rows:1', 'register an own device'),
  ('alice', $$insert into devices (user_id, name, platform, public_key) values ({bob}, 'Fake', 'linux', decode(repeat('ab', 32), 'hex'))$$, '42501', 'no device for somebody else'),
  ('alice', $$insert into devices (user_id, name, platform, public_key) values ({alice}, 'Short', 'linux', '\xabcd')$$, '23514', 'public key must be 32 bytes'),
  ('alice', $$update devices set last_seen_at = now() - interval '1 day' where id = {alice_dev}$$, 'rows:1', 'touch an own device'),
  ('alice', $$update devices set public_key = decode(repeat('cd', 32), 'hex') where id = {alice_dev}$$, 'ERR_READ_ONLY_COLUMN', 'the key is fixed'),
  ('alice', $$update devices set user_id = {bob} where id = {alice_dev}$$, 'ERR_READ_ONLY_COLUMN', 'the owner is fixed'),
  ('bob', $$update devices set last_seen_at = now() where id = {alice_dev}$$, 'rows:0', 'nobody touches another device'),
  ('alice', $$delete from devices where id = {alice_dev}$$, '42501', 'devices are not deleted through the API'),
  ('bob', $$select id, public_key from devices where user_id = {alice}$$, 'rows:2', 'a conversation peer sees the devices'),
  ('dave', $$select last_seen_at from devices where user_id = {alice}$$, 'rows:2', 'a friend sees presence'),
  ('carol', $$select id from devices where user_id = {alice}$$, 'rows:0', 'a stranger sees none'),
  ('anon', $$select id from devices$$, '42501', 'anon sees none')
) as t(actor, stmt, expected, description);

select is(tests.value_as('alice', $$select (select id from devices where user_id = auth.uid() and name = 'Laptop') is not null
                                    and (select last_seen_at from devices where name = 'Laptop') is not null$$), 'true',
          'a new device gets an id and a last-seen time from the server');
select ok((select last_seen_at > now() - interval '1 minute' from devices where id = tests.id('alice_dev')),
          'last_seen_at is the server''s time, not the client''s');
select col_not_null('public', 'devices', 'last_seen_at', 'devices.last_seen_at is never null');

select * from finish();
rollback;
