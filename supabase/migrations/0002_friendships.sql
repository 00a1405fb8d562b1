-- Friendships: one row per pair of users, ordered (user_lo < user_hi). A request makes a pending
-- row (send_friend_request); the other side accepts by updating status; either side deletes.

create table if not exists public.friendships (
  user_lo uuid not null references auth.users (id) on delete cascade,
  user_hi uuid not null references auth.users (id) on delete cascade,
  status text not null default 'pending' check (status in ('pending', 'accepted')),
  requested_by uuid not null references auth.users (id) on delete cascade,
  created_at timestamptz not null default now(),
  accepted_at timestamptz,
  primary key (user_lo, user_hi),
  check (user_lo < user_hi),
  check (requested_by in (user_lo, user_hi)),
  check ((status = 'accepted') = (accepted_at is not null))
);
create index if not exists friendships_user_hi_idx on public.friendships (user_hi);

-- True when the caller and p_other are accepted friends.
create or replace function public.is_friend(p_other uuid) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (select 1 from public.friendships f
                 where f.user_lo = least(auth.uid(), p_other) and f.user_hi = greatest(auth.uid(), p_other)
                   and f.status = 'accepted')
$$;

-- The accept update: only the receiver turns a pending row into an accepted one; the time is
-- the server's; nothing else of the row changes.
create or replace function public.friendships_guard_update() returns trigger
language plpgsql
as $$
begin
  if not public.is_request_role() then
    return new;
  end if;
  if (new.user_lo, new.user_hi) is distinct from (old.user_lo, old.user_hi) then perform public.raise_read_only('user_lo, user_hi'); end if;
  if new.requested_by is distinct from old.requested_by then perform public.raise_read_only('requested_by'); end if;
  if new.created_at is distinct from old.created_at then perform public.raise_read_only('created_at'); end if;
  if old.status <> 'pending' or new.status <> 'accepted' then
    raise exception using errcode = 'P0001',
      message = format('ERR_FRIEND_BAD_TRANSITION: %s to %s', old.status, new.status);
  end if;
  if old.requested_by = auth.uid() then
    raise exception using errcode = 'P0001', message = 'ERR_FRIEND_SELF_ACCEPT: the requester cannot accept';
  end if;
  new.accepted_at := now();
  return new;
end
$$;
drop trigger if exists friendships_guard_update on public.friendships;
create trigger friendships_guard_update before update on public.friendships
  for each row execute function public.friendships_guard_update();

alter table public.friendships enable row level security;
drop policy if exists friendships_select on public.friendships;
create policy friendships_select on public.friendships for select to authenticated
  using (auth.uid() in (user_lo, user_hi));
drop policy if exists friendships_update on public.friendships;
create policy friendships_update on public.friendships for update to authenticated
  using (auth.uid() in (user_lo, user_hi)) with check (auth.uid() in (user_lo, user_hi));
drop policy if exists friendships_delete on public.friendships;
create policy friendships_delete on public.friendships for delete to authenticated
  using (auth.uid() in (user_lo, user_hi));
-- Requests are made only by send_friend_request.
revoke insert, truncate on public.friendships from anon, authenticated;
revoke all on public.friendships from anon;

-- Refuses a call without a signed-in user.
create or replace function public.require_uid() returns uuid
language plpgsql stable
as $$
declare
  v uuid := auth.uid();
begin
  if v is null then
    raise exception using errcode = '42501', message = 'ERR_NOT_AUTH: not signed in';
  end if;
  return v;
end
$$;

-- Refuses a target that is not an active user.
create or replace function public.require_user(p_user uuid) returns void
language plpgsql stable security definer set search_path = ''
as $$
begin
  if not exists (select 1 from public.profiles p where p.user_id = p_user and not p.banned) then
    raise exception using errcode = 'P0001', message = 'ERR_USER_NOT_FOUND: no such user';
  end if;
end
$$;

-- A friend request to target_user_id. A pending request from the target is accepted instead,
-- since both sides then want the friendship.
create or replace function public.send_friend_request(target_user_id uuid) returns void
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_me uuid := public.require_uid();
  v_row public.friendships;
begin
  if target_user_id is null or target_user_id = v_me then
    raise exception using errcode = 'P0001', message = 'ERR_FRIEND_SELF: cannot befriend oneself';
  end if;
  perform public.require_user(target_user_id);
  -- One request at a time per pair, so two crossing requests meet instead of colliding.
  perform pg_advisory_xact_lock(hashtextextended(least(v_me, target_user_id)::text || greatest(v_me, target_user_id)::text, 0));
  select * into v_row from public.friendships f
   where f.user_lo = least(v_me, target_user_id) and f.user_hi = greatest(v_me, target_user_id);
  if found then
    if v_row.status = 'pending' and v_row.requested_by = target_user_id then
      update public.friendships f set status = 'accepted', accepted_at = now()
       where f.user_lo = v_row.user_lo and f.user_hi = v_row.user_hi;
      return;
    end if;
    raise exception using errcode = 'P0001',
      message = format('ERR_FRIEND_BAD_TRANSITION: already %s', v_row.status);
  end if;
  insert into public.friendships (user_lo, user_hi, status, requested_by, created_at)
  values (least(v_me, target_user_id), greatest(v_me, target_user_id), 'pending', v_me, now());
end
$$;

revoke execute on function public.send_friend_request(uuid) from public, anon;
grant execute on function public.send_friend_request(uuid) to authenticated, service_role;
