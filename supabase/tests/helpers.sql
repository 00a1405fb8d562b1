-- Test helpers, loaded into the throw-away test database only (never a migration).
-- They act as a user exactly as the platform does for a request: the role and the verified
-- token's claims set for the transaction.
create extension if not exists pgtap with schema extensions;
create schema if not exists tests;
grant usage on schema tests to anon, authenticated, service_role, supabase_auth_admin;

-- Makes a confirmed user with the given username (its profile comes from the sign-up trigger).
create or replace function tests.create_user(p_username text, p_admin boolean default false)
returns uuid language plpgsql as $$
declare
  v_id uuid := gen_random_uuid();
begin
  insert into auth.users (id, aud, role, email, email_confirmed_at, raw_app_meta_data,
                          raw_user_meta_data, created_at, updated_at)
  values (v_id, 'authenticated', 'authenticated', lower(p_username) || '@example.test', now(),
          '{"provider": "email", "providers": ["email"]}',
          jsonb_build_object('username', p_username, 'display_name', p_username), now(), now());
  if p_admin then
    update public.profiles set is_admin = true where user_id = v_id;
  end if;
  return v_id;
end $$;

create or replace function tests.uid(p_username text) returns uuid
language sql stable as $$
  select user_id from public.profiles where username = p_username
$$;

-- Acts as a user ('anon' and 'service' name the two key roles, 'auth_admin' the auth service's
-- role, 'postgres' the owner).
create or replace function tests.act_as(p_actor text) returns void
language plpgsql as $$
begin
  case p_actor
    when 'postgres' then
      perform set_config('role', 'none', true);
      perform set_config('request.jwt.claims', '', true);
    when 'anon' then
      perform set_config('request.jwt.claims', '{"role": "anon"}', true);
      perform set_config('role', 'anon', true);
    when 'service' then
      perform set_config('request.jwt.claims', '{"role": "service_role"}', true);
      perform set_config('role', 'service_role', true);
    when 'auth_admin' then
      perform set_config('request.jwt.claims', '', true);
      perform set_config('role', 'supabase_auth_admin', true);
    else
      perform set_config('request.jwt.claims', json_build_object(
        'sub', tests.uid(p_actor), 'role', 'authenticated', 'aud', 'authenticated',
        'email', lower(p_actor) || '@example.test', 'session_id', gen_random_uuid())::text, true);
      perform set_config('role', 'authenticated', true);
  end case;
end $$;

-- Runs one statement as an actor and tells what came of it: 'rows:N' (rows returned or changed)
-- or, for an error, the ERR_ code in its message, else its SQLSTATE. Effects of a successful
-- statement stay for the cases that follow.
create or replace function tests.outcome(p_actor text, p_sql text) returns text
language plpgsql as $$
declare
  v_rows bigint;
  v_msg text;
  v_state text;
begin
  begin
    perform tests.act_as(p_actor);
    execute tests.sql(p_sql);
    get diagnostics v_rows = row_count;
    perform tests.act_as('postgres');
    return 'rows:' || v_rows;
  exception when others then
    get stacked diagnostics v_msg = message_text, v_state = returned_sqlstate;
    return coalesce(substring(v_msg from 'ERR_[A-Z0-9_]+'), v_state);
  end;
end $$;

-- The value of one query run as an actor (for counts and single values).
create or replace function tests.value_as(p_actor text, p_sql text) returns text
language plpgsql as $$
declare
  v text;
begin
  perform tests.act_as(p_actor);
  execute tests.sql(p_sql) into v;
  perform tests.act_as('postgres');
  return v;
end $$;

-- Named ids of the fixture world, and statements that name them as {name}.
create table if not exists tests.fixture (name text primary key, id uuid not null);
grant select on tests.fixture to anon, authenticated, service_role, supabase_auth_admin;

create or replace function tests.id(p_name text) returns uuid
language sql stable as $$
  select id from tests.fixture where name = p_name
$$;

create or replace function tests.sql(p_sql text) returns text
language plpgsql stable as $$
declare
  r record;
begin
  for r in select name, id from tests.fixture order by length(name) desc loop
    p_sql := replace(p_sql, '{' || r.name || '}', quote_literal(r.id::text) || '::uuid');
  end loop;
  return p_sql;
end $$;

create or replace function tests.remember(p_name text, p_id uuid) returns uuid
language sql as $$
  insert into tests.fixture (name, id) values (p_name, p_id)
  on conflict (name) do update set id = excluded.id
  returning id
$$;

-- A fresh device key (32 bytes) and hex bundles for share_conv_keys.
create or replace function tests.bytes(p_len integer) returns bytea
language sql volatile as $$
  select extensions.gen_random_bytes(p_len)
$$;

create or replace function tests.bundle(p_device text, p_key_len integer default 48, p_nonce_len integer default 24)
returns jsonb language sql volatile as $$
  select jsonb_build_object('recipient_device_id', tests.id(p_device)::text,
                            'encrypted_key', encode(tests.bytes(p_key_len), 'hex'),
                            'nonce', encode(tests.bytes(p_nonce_len), 'hex'))
$$;

-- The world most tests start from:
--   alice, bob: friends, with a direct conversation "dm" (both accepted) and a group "grp"
--     (alice admin, bob member); dave: alice's friend outside both; carol: a stranger to all;
--   erin: a stranger with allow_dms_from_strangers off; root: an administrator.
--   Devices "<user>_dev"; messages "dm_a" (alice), "dm_b" (bob), "dm_old" (alice, 25 hours ago),
--   "grp_a" (alice); key rows of version 1 of "dm" for alice_dev and bob_dev.
create or replace function tests.world() returns void
language plpgsql as $$
declare
  u text;
  v_dev uuid;
begin
  perform tests.act_as('postgres');
  foreach u in array array['alice', 'bob', 'carol', 'dave', 'erin'] loop
    perform tests.remember(u, tests.create_user(u));
    insert into public.devices (user_id, name, platform, public_key)
    values (tests.id(u), u || ' Desktop', 'linux', tests.bytes(32)) returning id into v_dev;
    perform tests.remember(u || '_dev', v_dev);
  end loop;
  perform tests.remember('root', tests.create_user('root', true));
  update public.profiles set allow_dms_from_strangers = false where user_id = tests.id('erin');
  insert into public.friendships (user_lo, user_hi, status, requested_by, accepted_at)
  select least(tests.id('alice'), tests.id(f)), greatest(tests.id('alice'), tests.id(f)), 'accepted', tests.id('alice'), now()
    from unnest(array['bob', 'dave']) f;

  perform tests.remember('dm', gen_random_uuid());
  insert into public.conversations (id, type, created_by, dm_user_lo, dm_user_hi)
  values (tests.id('dm'), 'dm', tests.id('alice'), least(tests.id('alice'), tests.id('bob')), greatest(tests.id('alice'), tests.id('bob')));
  perform tests.remember('grp', gen_random_uuid());
  insert into public.conversations (id, type, name, created_by) values (tests.id('grp'), 'group', 'Group', tests.id('alice'));
  insert into public.conversation_members (conversation_id, user_id, role, accepted) values
    (tests.id('dm'), tests.id('alice'), 'member', true), (tests.id('dm'), tests.id('bob'), 'member', true),
    (tests.id('grp'), tests.id('alice'), 'admin', true), (tests.id('grp'), tests.id('bob'), 'member', true);

  perform tests.remember('dm_a', gen_random_uuid());
  perform tests.remember('dm_b', gen_random_uuid());
  perform tests.remember('dm_old', gen_random_uuid());
  perform tests.remember('grp_a', gen_random_uuid());
  insert into public.messages (id, conversation_id, sender_id, sender_device_id, ciphertext, nonce, created_at) values
    (tests.id('dm_a'), tests.id('dm'), tests.id('alice'), tests.id('alice_dev'), tests.bytes(40), tests.bytes(24), now() - interval '1 minute'),
    (tests.id('dm_b'), tests.id('dm'), tests.id('bob'), tests.id('bob_dev'), tests.bytes(40), tests.bytes(24), now() - interval '30 seconds'),
    (tests.id('dm_old'), tests.id('dm'), tests.id('alice'), tests.id('alice_dev'), tests.bytes(40), tests.bytes(24), now() - interval '25 hours'),
    (tests.id('grp_a'), tests.id('grp'), tests.id('alice'), tests.id('alice_dev'), tests.bytes(40), tests.bytes(24), now());
  insert into public.conversation_keys (conversation_id, recipient_device_id, key_version, encrypted_key, nonce, sender_device_id)
  select tests.id('dm'), tests.id(d), 1, tests.bytes(48), tests.bytes(24), tests.id('alice_dev')
    from unnest(array['alice_dev', 'bob_dev']) d;
end $$;
