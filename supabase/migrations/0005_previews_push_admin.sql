-- Link previews (filled by the og-preview function), web-push subscriptions, and the
-- administrators' audit log.

create table if not exists public.link_previews (
  url text primary key check (char_length(url) between 1 and 2048),
  title text,
  description text,
  image_url text,
  site_name text,
  ok boolean not null default false,
  fetched_at timestamptz not null default now()
);

-- Who asked for which preview: a user reads only previews it asked for, so the table does not
-- tell anybody which addresses other people share.
create table if not exists public.link_preview_requests (
  url text not null references public.link_previews (url) on delete cascade,
  user_id uuid not null references auth.users (id) on delete cascade,
  requested_at timestamptz not null default now(),
  primary key (url, user_id)
);
create index if not exists link_preview_requests_user_idx on public.link_preview_requests (user_id);

alter table public.link_previews enable row level security;
alter table public.link_preview_requests enable row level security;
drop policy if exists link_previews_select on public.link_previews;
create policy link_previews_select on public.link_previews for select to authenticated
  using (exists (select 1 from public.link_preview_requests r
                 where r.url = link_previews.url and r.user_id = auth.uid()));
drop policy if exists link_preview_requests_select on public.link_preview_requests;
create policy link_preview_requests_select on public.link_preview_requests for select to authenticated
  using (user_id = auth.uid());
revoke insert, update, delete, truncate on public.link_previews, public.link_preview_requests from anon, authenticated;
revoke all on public.link_previews, public.link_preview_requests from anon;

create table if not exists public.push_tokens (
  device_id uuid primary key references public.devices (id) on delete cascade,
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  platform text not null check (platform in ('web')),
  token text not null check (char_length(token) <= 4096),
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create index if not exists push_tokens_user_idx on public.push_tokens (user_id);

create or replace function public.push_tokens_guard() returns trigger
language plpgsql
as $$
begin
  if public.is_request_role() then
    if tg_op = 'INSERT' then
      new.user_id := auth.uid();
      new.created_at := now();
    elsif (new.device_id, new.user_id) is distinct from (old.device_id, old.user_id) then
      perform public.raise_read_only('device_id, user_id');
    end if;
    new.updated_at := now();
  end if;
  return new;
end
$$;
drop trigger if exists push_tokens_guard on public.push_tokens;
create trigger push_tokens_guard before insert or update on public.push_tokens
  for each row execute function public.push_tokens_guard();

alter table public.push_tokens enable row level security;
drop policy if exists push_tokens_select on public.push_tokens;
create policy push_tokens_select on public.push_tokens for select to authenticated
  using (user_id = auth.uid());
drop policy if exists push_tokens_insert on public.push_tokens;
create policy push_tokens_insert on public.push_tokens for insert to authenticated
  with check (user_id = auth.uid()
              and exists (select 1 from public.devices d where d.id = device_id and d.user_id = auth.uid()));
drop policy if exists push_tokens_update on public.push_tokens;
create policy push_tokens_update on public.push_tokens for update to authenticated
  using (user_id = auth.uid()) with check (user_id = auth.uid());
drop policy if exists push_tokens_delete on public.push_tokens;
create policy push_tokens_delete on public.push_tokens for delete to authenticated
  using (user_id = auth.uid());
revoke truncate on public.push_tokens from anon, authenticated;
revoke all on public.push_tokens from anon;

create table if not exists public.admin_audit_log (
  id uuid primary key default gen_random_uuid(),
  actor_id uuid references auth.users (id) on delete set null,
  action text not null check (char_length(action) between 1 and 100),
  target_type text check (char_length(target_type) <= 100),
  target_id text check (char_length(target_id) <= 200),
  metadata jsonb not null default '{}'::jsonb check (jsonb_typeof(metadata) = 'object'),
  created_at timestamptz not null default now()
);
create index if not exists admin_audit_log_created_idx on public.admin_audit_log (created_at desc);

alter table public.admin_audit_log enable row level security;
drop policy if exists admin_audit_log_select on public.admin_audit_log;
create policy admin_audit_log_select on public.admin_audit_log for select to authenticated
  using (public.is_admin());
revoke insert, update, delete, truncate on public.admin_audit_log from anon, authenticated;
revoke all on public.admin_audit_log from anon;

-- Records an administrator's action; the actor and the time are the server's.
create or replace function public.admin_log_action(p_action text, p_target_type text default null,
                                                   p_target_id text default null,
                                                   p_metadata jsonb default '{}'::jsonb)
returns void
language plpgsql volatile security definer set search_path = ''
as $$
begin
  perform public.require_uid();
  if not public.is_admin() then
    raise exception using errcode = '42501', message = 'ERR_ADMIN_ONLY: administrators only';
  end if;
  if p_metadata is not null and jsonb_typeof(p_metadata) <> 'object' then
    raise exception using errcode = '22023', message = 'ERR_AUDIT_METADATA_INVALID: metadata must be an object';
  end if;
  insert into public.admin_audit_log (actor_id, action, target_type, target_id, metadata, created_at)
  values (auth.uid(), p_action, p_target_type, p_target_id, coalesce(p_metadata, '{}'::jsonb), now());
end
$$;
revoke execute on function public.admin_log_action(text, text, text, jsonb) from public, anon;
grant execute on function public.admin_log_action(text, text, text, jsonb) to authenticated, service_role;

-- Invite and sign-up switch changes are logged by the server, since the page logs only flag
-- changes itself.
create or replace function public.audit_admin_change() returns trigger
language plpgsql security definer set search_path = ''
as $$
declare
  v_action text;
  v_target text;
  v_meta jsonb := '{}'::jsonb;
begin
  if auth.uid() is null then
    return null;
  end if;
  if tg_table_name = 'invites' then
    v_target := coalesce(new.code, old.code);
    v_action := case tg_op when 'INSERT' then 'invite.create' when 'DELETE' then 'invite.delete' else 'invite.update' end;
    if tg_op = 'UPDATE' then
      v_meta := jsonb_build_object('disabled', new.disabled, 'uses_limit', new.uses_limit, 'expires_at', new.expires_at);
    end if;
  else
    v_target := coalesce(new.key, old.key);
    v_action := case tg_op when 'DELETE' then 'setting.delete' else 'setting.set' end;
    if tg_op <> 'DELETE' then
      v_meta := jsonb_build_object('value', new.value);
    end if;
  end if;
  insert into public.admin_audit_log (actor_id, action, target_type, target_id, metadata, created_at)
  values (auth.uid(), v_action, case when tg_table_name = 'invites' then 'invite' else 'setting' end,
          v_target, v_meta, now());
  return null;
end
$$;
drop trigger if exists invites_audit on public.invites;
create trigger invites_audit after insert or update or delete on public.invites
  for each row execute function public.audit_admin_change();
drop trigger if exists admin_settings_audit on public.admin_settings;
create trigger admin_settings_audit after insert or update or delete on public.admin_settings
  for each row execute function public.audit_admin_change();
