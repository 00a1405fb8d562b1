-- Test helpers, loaded into the throw-away test database only (never a migration).
-- They act as a user exactly as the platform does for a request: the role and the verified
-- token's claims set for the transaction.
create extension if not exists pgtap with schema extensions;
create schema if not exists tests;
grant usage on schema tests to anon, authenticated, service_role;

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

-- Acts as a user ('anon' and 'service' name the two key roles; 'postgres' the owner).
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
    execute p_sql;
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
  execute p_sql into v;
  perform tests.act_as('postgres');
  return v;
end $$;
