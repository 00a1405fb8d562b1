-- Checks localbase runs at the start of a request under a user's token: the session the token
-- names must still exist (not signed out, not ended by a refresh-token replay) and its user must
-- not be banned. Raises SQLSTATE LB401, which localbase answers as an ended session.
-- Idempotent; applied after 10-auth-state.sql.
create or replace function localbase.session_live(p_session uuid, p_user uuid) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (select 1 from auth.sessions s join auth.users u on u.id = s.user_id
                 where s.id = p_session and s.user_id = p_user
                   and (s.not_after is null or s.not_after > now())
                   and (u.banned_until is null or u.banned_until <= now()))
$$;
revoke all on function localbase.session_live(uuid, uuid) from public;

create or replace function localbase.require_live_session(p_session uuid, p_user uuid) returns void
language plpgsql stable security definer set search_path = ''
as $$
begin
  if not localbase.session_live(p_session, p_user) then
    raise exception using errcode = 'LB401', message = 'the session of this token has ended';
  end if;
end
$$;
revoke all on function localbase.require_live_session(uuid, uuid) from public;
