-- What the realtime service asks the database about a channel: whether the session of the
-- joining token lives, and for a private channel what the project's policies on
-- realtime.messages grant the joining role and claims. The realtime service calls these as the
-- database owner, in a transaction it rolls back. Idempotent; applied after 30-answer-limits.sql.

-- The grants of a channel. The probe rows are put in as the owner (past the policies); then the
-- role and claims are taken on, and reading the probes asks the select policies (receive
-- broadcasts, see presence), putting in more asks the insert policies (send, track). For a
-- public channel only the session is checked and everything is granted.
create or replace function localbase.channel_grants(
  p_topic text, p_private boolean, p_role text, p_claims text, p_session uuid, p_user uuid,
  out live boolean, out broadcast_read boolean, out broadcast_write boolean,
  out presence_read boolean, out presence_write boolean)
language plpgsql volatile set search_path = ''
as $$
declare
  v_broadcast uuid;
  v_presence uuid;
begin
  live := p_session is null or localbase.session_live(p_session, p_user);
  broadcast_read := live and not p_private;
  broadcast_write := broadcast_read;
  presence_read := broadcast_read;
  presence_write := broadcast_read;
  if not live or not p_private then
    return;
  end if;
  if p_role = 'service_role' then
    broadcast_read := true; broadcast_write := true; presence_read := true; presence_write := true;
    return;
  end if;
  insert into realtime.messages (topic, extension, private) values (p_topic, 'broadcast', true)
    returning id into v_broadcast;
  insert into realtime.messages (topic, extension, private) values (p_topic, 'presence', true)
    returning id into v_presence;
  perform set_config('role', p_role, true),
          set_config('request.jwt.claims', p_claims, true),
          set_config('request.jwt.claim.sub', coalesce(p_claims::jsonb ->> 'sub', ''), true),
          set_config('request.jwt.claim.role', p_role, true),
          set_config('realtime.topic', p_topic, true);
  begin
    broadcast_read := exists (select 1 from realtime.messages m
                              where m.id = v_broadcast and m.topic = p_topic and m.extension = 'broadcast');
    presence_read := exists (select 1 from realtime.messages m
                             where m.id = v_presence and m.topic = p_topic and m.extension = 'presence');
  exception when insufficient_privilege then
    broadcast_read := false; presence_read := false;
  end;
  begin
    insert into realtime.messages (topic, extension, private) values (p_topic, 'broadcast', true);
    broadcast_write := true;
  exception when insufficient_privilege then
    broadcast_write := false;
  end;
  begin
    insert into realtime.messages (topic, extension, private) values (p_topic, 'presence', true);
    presence_write := true;
  exception when insufficient_privilege then
    presence_write := false;
  end;
end
$$;
revoke all on function localbase.channel_grants(text, boolean, text, text, uuid, uuid) from public;

-- Of the sessions given (with their users), those that no longer live.
create or replace function localbase.ended_sessions(p_sessions uuid[], p_users uuid[])
returns setof uuid
language sql stable security definer set search_path = ''
as $$
  select x.s from unnest(p_sessions, p_users) as x(s, u) where not localbase.session_live(x.s, x.u)
$$;
revoke all on function localbase.ended_sessions(uuid[], uuid[]) from public;

-- Tells a listening realtime service at once when a session ends (sign-out, a ban, a replayed
-- refresh token) or a user is banned, so that its channels close without waiting for the next
-- periodic check.
create or replace function localbase.notify_session_ended() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  if tg_table_name = 'sessions' then
    perform pg_notify('localbase_sessions', 'session:' || old.id::text);
  else
    perform pg_notify('localbase_sessions', 'user:' || new.id::text);
  end if;
  return null;
end
$$;
revoke all on function localbase.notify_session_ended() from public;

drop trigger if exists localbase_session_ended on auth.sessions;
create trigger localbase_session_ended after delete on auth.sessions
  for each row execute function localbase.notify_session_ended();
drop trigger if exists localbase_user_banned on auth.users;
create trigger localbase_user_banned after update of banned_until on auth.users
  for each row when (new.banned_until is not null and new.banned_until > now()
                     and new.banned_until is distinct from old.banned_until)
  execute function localbase.notify_session_ended();

-- Tells the realtime service's change feed that a definition changed (a table, a column, a grant,
-- a policy, the publication), so that it forgets what it kept of the catalogue before the next row
-- change rather than asking the catalogue again for every change.
create or replace function localbase.catalogue_changed() returns event_trigger
language plpgsql security definer set search_path = ''
as $$
begin
  perform pg_notify('localbase_catalogue', tg_tag);
end
$$;
revoke all on function localbase.catalogue_changed() from public;

drop event trigger if exists localbase_catalogue_changed;
create event trigger localbase_catalogue_changed on ddl_command_end
  execute function localbase.catalogue_changed();
