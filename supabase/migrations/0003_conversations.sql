-- Devices, conversations, memberships and the wrapped conversation keys, with the procedures
-- share_conv_keys, create_dm and accept_dm.

create table if not exists public.devices (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users (id) on delete cascade,
  name text not null default 'Desktop' check (char_length(name) between 1 and 64),
  platform text not null check (char_length(platform) between 1 and 32),
  public_key bytea not null check (octet_length(public_key) = 32),
  -- Never null: the newest device decides a peer's presence, and nulls would sort first.
  last_seen_at timestamptz not null default now(),
  created_at timestamptz not null default now()
);
create index if not exists devices_user_last_seen_idx on public.devices (user_id, last_seen_at desc);

create table if not exists public.conversations (
  id uuid primary key default gen_random_uuid(),
  type text not null check (type in ('dm', 'group')),
  name text check (char_length(name) between 1 and 100),
  avatar_url text,
  created_by uuid references auth.users (id) on delete set null,
  created_at timestamptz not null default now(),
  active_key_version integer not null default 1 check (active_key_version >= 1),
  -- The two users of a direct conversation, ordered; one direct conversation per pair.
  dm_user_lo uuid references auth.users (id) on delete cascade,
  dm_user_hi uuid references auth.users (id) on delete cascade,
  check ((type = 'dm') = (dm_user_lo is not null and dm_user_hi is not null)),
  check (dm_user_lo < dm_user_hi),
  unique (dm_user_lo, dm_user_hi)
);
create index if not exists conversations_created_at_idx on public.conversations (created_at desc);

create table if not exists public.conversation_members (
  conversation_id uuid not null references public.conversations (id) on delete cascade,
  user_id uuid not null references auth.users (id) on delete cascade,
  role text not null default 'member' check (role in ('admin', 'mod', 'member')),
  accepted boolean not null default false,
  archived boolean not null default false,
  muted_until timestamptz,
  joined_at timestamptz not null default now(),
  primary key (conversation_id, user_id)
);
create index if not exists conversation_members_user_idx on public.conversation_members (user_id, accepted);

create table if not exists public.conversation_keys (
  conversation_id uuid not null references public.conversations (id) on delete cascade,
  recipient_device_id uuid not null references public.devices (id) on delete cascade,
  key_version integer not null check (key_version >= 1),
  encrypted_key bytea not null check (octet_length(encrypted_key) = 48),
  nonce bytea not null check (octet_length(nonce) = 24),
  sender_device_id uuid references public.devices (id) on delete set null,
  created_at timestamptz not null default now(),
  primary key (conversation_id, recipient_device_id, key_version)
);
create index if not exists conversation_keys_version_idx on public.conversation_keys (conversation_id, key_version);

-- Membership tests for policies (security definer: they read memberships past their policies).
create or replace function public.is_member(p_conv uuid) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (select 1 from public.conversation_members m
                 where m.conversation_id = p_conv and m.user_id = auth.uid())
$$;

create or replace function public.is_accepted_member(p_conv uuid) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (select 1 from public.conversation_members m
                 where m.conversation_id = p_conv and m.user_id = auth.uid() and m.accepted)
$$;

-- The caller's conversations (accepted or not). Policies use it as an uncorrelated subquery,
-- which is computed once per statement instead of once per row.
create or replace function public.my_conversation_ids() returns setof uuid
language sql stable security definer set search_path = ''
as $$
  select m.conversation_id from public.conversation_members m where m.user_id = auth.uid()
$$;

-- True when the caller and p_other are both members (accepted or not) of one conversation.
create or replace function public.shares_conversation(p_other uuid) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (select 1 from public.conversation_members a
                 join public.conversation_members b on b.conversation_id = a.conversation_id
                 where a.user_id = auth.uid() and b.user_id = p_other)
$$;

-- Who may add p_user to a group as p_role: the group's creator adds itself as its first
-- administrator; an accepted administrator or moderator adds accepted friends as members.
create or replace function public.can_add_member(p_conv uuid, p_user uuid, p_role text, p_accepted boolean)
returns boolean
language sql stable security definer set search_path = ''
as $$
  select case
    when not exists (select 1 from public.conversations c where c.id = p_conv and c.type = 'group') then false
    when p_user = auth.uid() then
      p_role = 'admin' and p_accepted
      and exists (select 1 from public.conversations c where c.id = p_conv and c.created_by = auth.uid())
      and not exists (select 1 from public.conversation_members m where m.conversation_id = p_conv)
    else
      p_role = 'member'
      and exists (select 1 from public.conversation_members m
                  where m.conversation_id = p_conv and m.user_id = auth.uid() and m.accepted
                    and m.role in ('admin', 'mod'))
      and public.is_friend(p_user)
  end
$$;

-- Devices: ids and times are the server's; a device keeps its owner, key and platform.
create or replace function public.devices_set_defaults() returns trigger
language plpgsql
as $$
begin
  if public.is_request_role() then
    new.id := gen_random_uuid();
    new.created_at := now();
    new.last_seen_at := now();
  end if;
  return new;
end
$$;
drop trigger if exists devices_set_defaults on public.devices;
create trigger devices_set_defaults before insert on public.devices
  for each row execute function public.devices_set_defaults();

create or replace function public.devices_guard_update() returns trigger
language plpgsql
as $$
begin
  if public.is_request_role() then
    if new.id is distinct from old.id then perform public.raise_read_only('id'); end if;
    if new.user_id is distinct from old.user_id then perform public.raise_read_only('user_id'); end if;
    if new.public_key is distinct from old.public_key then perform public.raise_read_only('public_key'); end if;
    if new.platform is distinct from old.platform then perform public.raise_read_only('platform'); end if;
    if new.created_at is distinct from old.created_at then perform public.raise_read_only('created_at'); end if;
    if new.last_seen_at is distinct from old.last_seen_at then
      new.last_seen_at := now();
    end if;
  end if;
  return new;
end
$$;
drop trigger if exists devices_guard_update on public.devices;
create trigger devices_guard_update before update on public.devices
  for each row execute function public.devices_guard_update();

-- Conversations made through the API are groups with server times and the first key version.
create or replace function public.conversations_set_defaults() returns trigger
language plpgsql
as $$
begin
  if public.is_request_role() then
    new.created_at := now();
    new.active_key_version := 1;
    new.avatar_url := null;
    new.name := nullif(btrim(new.name), '');
  end if;
  return new;
end
$$;
drop trigger if exists conversations_set_defaults on public.conversations;
create trigger conversations_set_defaults before insert on public.conversations
  for each row execute function public.conversations_set_defaults();

-- Memberships: a user changes only its own archive and mute settings.
create or replace function public.members_guard_update() returns trigger
language plpgsql
as $$
begin
  if public.is_request_role() then
    if old.user_id is distinct from auth.uid() then
      raise exception using errcode = '42501', message = 'ERR_NOT_OWNER: only the member changes its settings';
    end if;
    if (new.conversation_id, new.user_id) is distinct from (old.conversation_id, old.user_id) then
      perform public.raise_read_only('conversation_id, user_id');
    end if;
    if new.role is distinct from old.role then perform public.raise_read_only('role'); end if;
    if new.accepted is distinct from old.accepted then perform public.raise_read_only('accepted'); end if;
    if new.joined_at is distinct from old.joined_at then perform public.raise_read_only('joined_at'); end if;
  end if;
  return new;
end
$$;
drop trigger if exists members_guard_update on public.conversation_members;
create trigger members_guard_update before update on public.conversation_members
  for each row execute function public.members_guard_update();

create or replace function public.members_set_defaults() returns trigger
language plpgsql
as $$
begin
  if public.is_request_role() then
    new.joined_at := now();
    new.archived := false;
    new.muted_until := null;
  end if;
  return new;
end
$$;
drop trigger if exists members_set_defaults on public.conversation_members;
create trigger members_set_defaults before insert on public.conversation_members
  for each row execute function public.members_set_defaults();

-- A member leaves only itself.
create or replace function public.members_guard_delete() returns trigger
language plpgsql
as $$
begin
  if public.is_request_role() and old.user_id is distinct from auth.uid() then
    raise exception using errcode = '42501', message = 'ERR_NOT_OWNER: a member removes only itself';
  end if;
  return old;
end
$$;
drop trigger if exists members_guard_delete on public.conversation_members;
create trigger members_guard_delete before delete on public.conversation_members
  for each row execute function public.members_guard_delete();

-- Whoever leaves keeps the keys it had, so the next message starts a new key version that is
-- shared only with the members who remain.
create or replace function public.members_rotate_key() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  update public.conversations c set active_key_version = c.active_key_version + 1
   where c.id = old.conversation_id;
  return null;
end
$$;
drop trigger if exists members_rotate_key on public.conversation_members;
create trigger members_rotate_key after delete on public.conversation_members
  for each row execute function public.members_rotate_key();

alter table public.devices enable row level security;
alter table public.conversations enable row level security;
alter table public.conversation_members enable row level security;
alter table public.conversation_keys enable row level security;

-- Devices are seen by their owner, by people who share a conversation with it (keys, presence)
-- and by its owner's friends (presence).
drop policy if exists devices_select on public.devices;
create policy devices_select on public.devices for select to authenticated
  using (user_id = auth.uid() or public.shares_conversation(user_id) or public.is_friend(user_id));
drop policy if exists devices_insert on public.devices;
create policy devices_insert on public.devices for insert to authenticated
  with check (user_id = auth.uid());
drop policy if exists devices_update on public.devices;
create policy devices_update on public.devices for update to authenticated
  using (user_id = auth.uid()) with check (user_id = auth.uid());
revoke delete, truncate on public.devices from anon, authenticated;

drop policy if exists conversations_select on public.conversations;
create policy conversations_select on public.conversations for select to authenticated
  using (id in (select public.my_conversation_ids()) or created_by = (select auth.uid())
         or (select public.is_admin()));
drop policy if exists conversations_insert on public.conversations;
create policy conversations_insert on public.conversations for insert to authenticated
  with check (type = 'group' and created_by = auth.uid() and name is not null);
-- The creator may take back a group that never got a member (a failed creation).
drop policy if exists conversations_delete on public.conversations;
create policy conversations_delete on public.conversations for delete to authenticated
  using (type = 'group' and created_by = auth.uid()
         and not exists (select 1 from public.conversation_members m where m.conversation_id = conversations.id));
revoke update, truncate on public.conversations from anon, authenticated;

drop policy if exists members_select on public.conversation_members;
create policy members_select on public.conversation_members for select to authenticated
  using (conversation_id in (select public.my_conversation_ids()) or (select public.is_admin()));
drop policy if exists members_insert on public.conversation_members;
create policy members_insert on public.conversation_members for insert to authenticated
  with check (public.can_add_member(conversation_id, user_id, role, accepted));
drop policy if exists members_update on public.conversation_members;
create policy members_update on public.conversation_members for update to authenticated
  using (public.is_member(conversation_id)) with check (user_id = auth.uid());
drop policy if exists members_delete on public.conversation_members;
create policy members_delete on public.conversation_members for delete to authenticated
  using (public.is_member(conversation_id));
revoke truncate on public.conversation_members from anon, authenticated;

-- Every member sees every wrapped key of its conversations (clients count them); rows are
-- written only by share_conv_keys.
drop policy if exists conversation_keys_select on public.conversation_keys;
create policy conversation_keys_select on public.conversation_keys for select to authenticated
  using (conversation_id in (select public.my_conversation_ids()));
revoke insert, update, delete, truncate on public.conversation_keys from anon, authenticated;

revoke all on public.devices, public.conversations, public.conversation_members,
  public.conversation_keys from anon;

-- Stores one wrapped key per bundle for version p_key_version, all in one statement: an
-- existing row is never overwritten, so a second bootstrap of one version fails whole (23505).
-- p_bundles: [{"recipient_device_id": uuid, "encrypted_key": 96 hex digits, "nonce": 48 hex digits}]
create or replace function public.share_conv_keys(p_conv_id uuid, p_sender_device_id uuid,
                                                  p_key_version integer, p_bundles jsonb)
returns void
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_me uuid := public.require_uid();
  v_bad text;
begin
  if not exists (select 1 from public.devices d where d.id = p_sender_device_id and d.user_id = v_me) then
    raise exception using errcode = '42501', message = 'ERR_DEVICE_NOT_OWNED: the sender device is not the caller''s';
  end if;
  if not public.is_accepted_member(p_conv_id) then
    raise exception using errcode = '42501', message = 'ERR_NOT_MEMBER: not an accepted member of the conversation';
  end if;
  if p_key_version is null or p_key_version < 1
     or p_key_version > (select c.active_key_version from public.conversations c where c.id = p_conv_id) then
    raise exception using errcode = '22023', message = 'ERR_KEY_VERSION_INVALID: no such key version';
  end if;
  if jsonb_typeof(p_bundles) is distinct from 'array' or jsonb_array_length(p_bundles) = 0 then
    raise exception using errcode = '22023', message = 'ERR_KEY_BUNDLE_INVALID: bundles must be a non-empty array';
  end if;
  select coalesce(b ->> 'recipient_device_id', '?') into v_bad
    from jsonb_array_elements(p_bundles) b
   where jsonb_typeof(b) <> 'object'
      or coalesce(b ->> 'recipient_device_id', '') !~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$'
      or coalesce(b ->> 'encrypted_key', '') !~ '^[0-9a-fA-F]{96}$'
      or coalesce(b ->> 'nonce', '') !~ '^[0-9a-fA-F]{48}$'
   limit 1;
  if found then
    raise exception using errcode = '22023',
      message = format('ERR_KEY_BUNDLE_INVALID: bundle for %s needs a device id, 48 key bytes and 24 nonce bytes in hex', v_bad);
  end if;
  select b ->> 'recipient_device_id' into v_bad
    from jsonb_array_elements(p_bundles) b
   where not exists (select 1 from public.devices d
                     join public.conversation_members m on m.user_id = d.user_id and m.conversation_id = p_conv_id
                     where d.id = (b ->> 'recipient_device_id')::uuid)
   limit 1;
  if found then
    raise exception using errcode = '42501',
      message = format('ERR_RECIPIENT_NOT_MEMBER: device %s belongs to no member', v_bad);
  end if;
  insert into public.conversation_keys (conversation_id, recipient_device_id, key_version,
                                        encrypted_key, nonce, sender_device_id, created_at)
  select p_conv_id, (b ->> 'recipient_device_id')::uuid, p_key_version,
         decode(b ->> 'encrypted_key', 'hex'), decode(b ->> 'nonce', 'hex'), p_sender_device_id, now()
    from jsonb_array_elements(p_bundles) b;
end
$$;

-- The direct conversation with target_user_id, made when missing; returns its id. The caller's
-- membership is accepted; the target's is accepted when the two are friends (so it reads from
-- the first message on) and pending otherwise, which the target's allow_dms_from_strangers may
-- refuse.
create or replace function public.create_dm(target_user_id uuid) returns uuid
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_me uuid := public.require_uid();
  v_conv uuid;
  v_friends boolean;
begin
  if target_user_id is null or target_user_id = v_me then
    raise exception using errcode = 'P0001', message = 'ERR_DM_SELF: cannot message oneself';
  end if;
  perform public.require_user(target_user_id);
  v_friends := public.is_friend(target_user_id);
  perform pg_advisory_xact_lock(hashtextextended('dm' || least(v_me, target_user_id)::text || greatest(v_me, target_user_id)::text, 0));
  select c.id into v_conv from public.conversations c
   where c.dm_user_lo = least(v_me, target_user_id) and c.dm_user_hi = greatest(v_me, target_user_id);
  if not v_friends
     and not exists (select 1 from public.conversation_members m
                     where m.conversation_id = v_conv and m.user_id = target_user_id)
     and not coalesce((select p.allow_dms_from_strangers from public.profiles p where p.user_id = target_user_id), false) then
    raise exception using errcode = 'P0001', message = 'ERR_DM_STRANGERS_DISABLED: the user accepts direct messages from friends only';
  end if;
  if v_conv is null then
    insert into public.conversations (type, created_by, dm_user_lo, dm_user_hi, created_at)
    values ('dm', v_me, least(v_me, target_user_id), greatest(v_me, target_user_id), now())
    returning id into v_conv;
  end if;
  insert into public.conversation_members (conversation_id, user_id, role, accepted, joined_at)
  values (v_conv, v_me, 'member', true, now())
  on conflict (conversation_id, user_id) do update set accepted = true;
  insert into public.conversation_members as m (conversation_id, user_id, role, accepted, joined_at)
  values (v_conv, target_user_id, 'member', v_friends, now())
  on conflict (conversation_id, user_id) do update set accepted = excluded.accepted or m.accepted;
  return v_conv;
end
$$;

-- Accepts the caller's pending membership of a direct conversation.
create or replace function public.accept_dm(conversation_id uuid) returns void
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_me uuid := public.require_uid();
begin
  update public.conversation_members m set accepted = true
    from public.conversations c
   where m.conversation_id = accept_dm.conversation_id and m.user_id = v_me and not m.accepted
     and c.id = m.conversation_id and c.type = 'dm';
  if not found then
    raise exception using errcode = 'P0001', message = 'ERR_NO_PENDING_DM: nothing to accept';
  end if;
end
$$;

revoke execute on function public.share_conv_keys(uuid, uuid, integer, jsonb), public.create_dm(uuid),
  public.accept_dm(uuid) from public, anon;
grant execute on function public.share_conv_keys(uuid, uuid, integer, jsonb), public.create_dm(uuid),
  public.accept_dm(uuid) to authenticated, service_role;
