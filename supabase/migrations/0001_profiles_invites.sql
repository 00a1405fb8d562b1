-- Profiles, invites, admin settings, and the sign-up gate.
--
-- Sign-up gate (the auth service's before-user-created hook):
--   public.before_user_created(event jsonb) returns jsonb
--   event:  {"metadata": {...}, "user": {..., "user_metadata": {"invite_code", "username",
--            "display_name", "locale"}}}   (raw_user_meta_data is read when user_metadata is absent)
--   answer: '{}'                                            the user may be created
--           '{"error": {"http_code": 400|403, "message": "ERR_CODE: explanation"}}'  refused;
--           the auth service answers the sign-up with that status and message, so the page finds
--           the ERR_ code in the auth error's message.
--   Codes: ERR_INVITES_DISABLED (403), ERR_INVITE_CODE_REQUIRED, ERR_USERNAME_INVALID,
--          ERR_INVITE_NOT_FOUND, ERR_INVITE_DISABLED, ERR_INVITE_EXPIRED, ERR_INVITE_EXHAUSTED
--          (400); a taken username answers 400 "Username is already taken." without a code.
--   Executable by supabase_auth_admin and service_role only.
-- A user row then gets its profile from the same metadata (trigger on auth.users), which also
-- counts the invite's use; a use that raced past the limit fails the insert with
-- ERR_INVITE_EXHAUSTED.

create table if not exists public.profiles (
  user_id uuid primary key references auth.users (id) on delete cascade,
  username text not null check (username ~ '^[A-Za-z0-9_]{3,32}$'),
  display_name text not null check (char_length(display_name) between 1 and 64),
  avatar_url text check (char_length(avatar_url) <= 2048),
  status_message text check (char_length(status_message) <= 128),
  presence_state text not null default 'offline'
    check (presence_state in ('online', 'idle', 'dnd', 'invisible', 'offline')),
  show_read_receipts boolean not null default true,
  allow_dms_from_strangers boolean not null default true,
  is_admin boolean not null default false,
  locale text not null default 'en' check (locale in ('en', 'de')),
  banned boolean not null default false,
  blocked_from_inviting boolean not null default false,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
-- Usernames differ only without regard to case ("name" and "Name" are one name).
create unique index if not exists profiles_username_lower_key on public.profiles (lower(username));
-- Username search is a case-insensitive prefix match (ilike), which trigram indexes serve.
create extension if not exists pg_trgm with schema extensions;
create index if not exists profiles_username_trgm_idx on public.profiles using gin (username extensions.gin_trgm_ops);
create index if not exists profiles_created_at_idx on public.profiles (created_at desc);

create table if not exists public.invites (
  code text primary key check (code ~ '^[A-Za-z0-9-]{4,64}$'),
  created_by uuid references auth.users (id) on delete set null,
  uses_limit integer check (uses_limit >= 0),
  uses_count integer not null default 0 check (uses_count >= 0),
  expires_at timestamptz,
  disabled boolean not null default false,
  created_at timestamptz not null default now()
);
-- Codes are matched without regard to case, so two codes may not differ only in case.
create unique index if not exists invites_code_upper_key on public.invites (upper(code));
create index if not exists invites_created_at_idx on public.invites (created_at desc);

create table if not exists public.admin_settings (
  key text primary key check (char_length(key) between 1 and 64),
  value jsonb not null,
  updated_at timestamptz not null default now()
);

-- True for a signed-in, not banned administrator. Security definer: policies on profiles use it.
create or replace function public.is_admin() returns boolean
language sql stable security definer set search_path = ''
as $$
  select coalesce((select p.is_admin and not p.banned from public.profiles p
                   where p.user_id = auth.uid()), false)
$$;

-- True when the caller is one of the request roles the API switches to (not the service role,
-- not the platform's own owners); the guards below apply to them only.
create or replace function public.is_request_role() returns boolean
language sql stable
as $$
  select current_user in ('anon', 'authenticated')
$$;

-- Raises the standard refusal for a column the caller may not change.
create or replace function public.raise_read_only(p_column text) returns void
language plpgsql
as $$
begin
  raise exception using errcode = '42501',
    message = format('ERR_READ_ONLY_COLUMN: %s cannot be changed', p_column);
end
$$;

-- Checks an invite for a sign-up; returns null when it may be used, else the refusal code.
create or replace function public.invite_refusal(p_code text) returns text
language sql stable security definer set search_path = ''
as $$
  select case
    when coalesce((select s.value = 'true'::jsonb from public.admin_settings s
                   where s.key = 'invites_enabled'), false) is not true then 'ERR_INVITES_DISABLED'
    when p_code is null or btrim(p_code) = '' then 'ERR_INVITE_CODE_REQUIRED'
    when i.code is null then 'ERR_INVITE_NOT_FOUND'
    when i.disabled then 'ERR_INVITE_DISABLED'
    when i.expires_at is not null and i.expires_at <= now() then 'ERR_INVITE_EXPIRED'
    when coalesce(i.uses_limit, 0) > 0 and i.uses_count >= i.uses_limit then 'ERR_INVITE_EXHAUSTED'
  end
  from (select 1) one
  left join public.invites i on upper(i.code) = upper(btrim(p_code))
$$;

create or replace function public.before_user_created(event jsonb) returns jsonb
language plpgsql stable security definer set search_path = ''
as $$
declare
  meta jsonb := coalesce(event -> 'user' -> 'user_metadata', event -> 'user' -> 'raw_user_meta_data', '{}'::jsonb);
  v_username text := btrim(coalesce(meta ->> 'username', ''));
  v_refusal text := public.invite_refusal(meta ->> 'invite_code');
  texts constant jsonb := '{
    "ERR_INVITES_DISABLED": "signups are currently disabled",
    "ERR_INVITE_CODE_REQUIRED": "an invite code is required",
    "ERR_INVITE_NOT_FOUND": "invite code not found",
    "ERR_INVITE_DISABLED": "this invite has been disabled",
    "ERR_INVITE_EXPIRED": "this invite has expired",
    "ERR_INVITE_EXHAUSTED": "this invite has been used up",
    "ERR_USERNAME_INVALID": "username must be 3 to 32 letters, digits or underscores"}';
begin
  if v_refusal is null and v_username !~ '^[A-Za-z0-9_]{3,32}$' then
    v_refusal := 'ERR_USERNAME_INVALID';
  end if;
  if v_refusal is not null then
    return jsonb_build_object('error', jsonb_build_object(
      'http_code', case v_refusal when 'ERR_INVITES_DISABLED' then 403 else 400 end,
      'message', v_refusal || ': ' || (texts ->> v_refusal)));
  end if;
  if exists (select 1 from public.profiles p where lower(p.username) = lower(v_username)) then
    return '{"error": {"http_code": 400, "message": "Username is already taken."}}'::jsonb;
  end if;
  return '{}'::jsonb;
end
$$;

revoke execute on function public.before_user_created(jsonb) from public, anon, authenticated;
revoke execute on function public.invite_refusal(text) from public, anon, authenticated;
grant execute on function public.before_user_created(jsonb) to supabase_auth_admin, service_role;
grant usage on schema public to supabase_auth_admin;

-- Every user gets a profile from its sign-up data; users made without it (the seed, the
-- dashboard) get a generated username. The invite named at sign-up is counted here.
create or replace function public.handle_new_user() returns trigger
language plpgsql security definer set search_path = ''
as $$
declare
  meta jsonb := coalesce(new.raw_user_meta_data, '{}'::jsonb);
  v_uname text := btrim(coalesce(meta ->> 'username', ''));
  v_dname text := left(btrim(coalesce(meta ->> 'display_name', '')), 64);
  v_code text := nullif(btrim(coalesce(meta ->> 'invite_code', '')), '');
begin
  if v_uname !~ '^[A-Za-z0-9_]{3,32}$'
     or exists (select 1 from public.profiles p where lower(p.username) = lower(v_uname)) then
    v_uname := 'user_' || left(replace(new.id::text, '-', ''), 12);
  end if;
  if v_code is not null then
    update public.invites i set uses_count = i.uses_count + 1
     where upper(i.code) = upper(v_code)
       and not i.disabled
       and (i.expires_at is null or i.expires_at > now())
       and (coalesce(i.uses_limit, 0) = 0 or i.uses_count < i.uses_limit);
    if not found then
      raise exception using errcode = 'P0001',
        message = coalesce(public.invite_refusal(v_code), 'ERR_INVITE_EXHAUSTED') || ': invite not usable';
    end if;
  end if;
  insert into public.profiles (user_id, username, display_name, locale)
  values (new.id, v_uname, coalesce(nullif(v_dname, ''), v_uname),
          case when meta ->> 'locale' = 'de' then 'de' else 'en' end)
  on conflict (user_id) do nothing;
  return new;
end
$$;

drop trigger if exists on_auth_user_created on auth.users;
create trigger on_auth_user_created after insert on auth.users
  for each row execute function public.handle_new_user();

-- Guards on profile changes: a user edits its own presentation; administrators change the flags
-- of anybody; nobody changes who a row belongs to.
create or replace function public.profiles_guard_update() returns trigger
language plpgsql
as $$
begin
  new.updated_at := now();
  if not public.is_request_role() then
    return new;
  end if;
  if new.user_id is distinct from old.user_id then perform public.raise_read_only('user_id'); end if;
  if new.username is distinct from old.username then perform public.raise_read_only('username'); end if;
  if new.created_at is distinct from old.created_at then perform public.raise_read_only('created_at'); end if;
  if old.user_id = auth.uid() then
    if (new.is_admin, new.banned, new.blocked_from_inviting)
       is distinct from (old.is_admin, old.banned, old.blocked_from_inviting)
       and not public.is_admin() then
      raise exception using errcode = '42501', message = 'ERR_ADMIN_ONLY: only administrators change these flags';
    end if;
  elsif not public.is_admin()
     or (new.display_name, new.avatar_url, new.status_message, new.presence_state,
         new.show_read_receipts, new.allow_dms_from_strangers, new.locale)
        is distinct from
        (old.display_name, old.avatar_url, old.status_message, old.presence_state,
         old.show_read_receipts, old.allow_dms_from_strangers, old.locale) then
    raise exception using errcode = '42501', message = 'ERR_NOT_OWNER: only the owner changes a profile';
  end if;
  return new;
end
$$;

drop trigger if exists profiles_guard_update on public.profiles;
create trigger profiles_guard_update before update on public.profiles
  for each row execute function public.profiles_guard_update();

-- A ban also bars the account from signing in and refreshing its sessions.
create or replace function public.profiles_apply_ban() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  update auth.users set banned_until = case when new.banned then 'infinity'::timestamptz end
   where id = new.user_id;
  if new.banned then
    delete from auth.sessions where user_id = new.user_id;
  end if;
  return null;
end
$$;

drop trigger if exists profiles_apply_ban on public.profiles;
create trigger profiles_apply_ban after update of banned on public.profiles
  for each row when (new.banned is distinct from old.banned)
  execute function public.profiles_apply_ban();

alter table public.profiles enable row level security;
alter table public.invites enable row level security;
alter table public.admin_settings enable row level security;

-- Profiles are the directory of signed-in users (search, names, presence).
drop policy if exists profiles_select on public.profiles;
create policy profiles_select on public.profiles for select to authenticated using (true);
-- Any signed-in user may aim an update at any row so that a refusal is an error raised by the
-- guard above, never a silently empty update.
drop policy if exists profiles_update on public.profiles;
create policy profiles_update on public.profiles for update to authenticated
  using (true) with check (true);

drop policy if exists invites_admin_select on public.invites;
create policy invites_admin_select on public.invites for select to authenticated using (public.is_admin());
drop policy if exists invites_admin_insert on public.invites;
create policy invites_admin_insert on public.invites for insert to authenticated
  with check (public.is_admin() and created_by = auth.uid()
              and not coalesce((select p.blocked_from_inviting from public.profiles p
                                where p.user_id = auth.uid()), true));
drop policy if exists invites_admin_update on public.invites;
create policy invites_admin_update on public.invites for update to authenticated
  using (public.is_admin()) with check (public.is_admin());
drop policy if exists invites_admin_delete on public.invites;
create policy invites_admin_delete on public.invites for delete to authenticated using (public.is_admin());

-- Invites: an administrator changes only whether a code is disabled, its limit and expiry.
create or replace function public.invites_guard_update() returns trigger
language plpgsql
as $$
begin
  if public.is_request_role() then
    if new.code is distinct from old.code then perform public.raise_read_only('code'); end if;
    if new.created_by is distinct from old.created_by then perform public.raise_read_only('created_by'); end if;
    if new.created_at is distinct from old.created_at then perform public.raise_read_only('created_at'); end if;
    if new.uses_count is distinct from old.uses_count then perform public.raise_read_only('uses_count'); end if;
  end if;
  return new;
end
$$;
drop trigger if exists invites_guard_update on public.invites;
create trigger invites_guard_update before update on public.invites
  for each row execute function public.invites_guard_update();

-- Invites made through the API start unused.
create or replace function public.invites_set_defaults() returns trigger
language plpgsql
as $$
begin
  if public.is_request_role() then
    new.uses_count := 0;
    new.created_at := now();
    new.code := btrim(new.code);
  end if;
  return new;
end
$$;
drop trigger if exists invites_set_defaults on public.invites;
create trigger invites_set_defaults before insert on public.invites
  for each row execute function public.invites_set_defaults();

drop policy if exists admin_settings_select on public.admin_settings;
create policy admin_settings_select on public.admin_settings for select to authenticated using (public.is_admin());
drop policy if exists admin_settings_insert on public.admin_settings;
create policy admin_settings_insert on public.admin_settings for insert to authenticated with check (public.is_admin());
drop policy if exists admin_settings_update on public.admin_settings;
create policy admin_settings_update on public.admin_settings for update to authenticated
  using (public.is_admin()) with check (public.is_admin());
drop policy if exists admin_settings_delete on public.admin_settings;
create policy admin_settings_delete on public.admin_settings for delete to authenticated using (public.is_admin());

-- Only the owner changes its profile through the API; inserts come from the trigger above.
revoke insert, delete, truncate on public.profiles from anon, authenticated;
revoke all on public.profiles, public.invites, public.admin_settings from anon;
