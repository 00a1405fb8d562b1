-- What one member may write for the others to receive: a rate per user on messages and on
-- reactions (poll votes are reactions), and a bound on the distinct reactions one user leaves on
-- one message. Also the public bucket the preview function stores link-preview images in, so
-- that pages show only images the backend fetched, never an address a peer chose.

-- Token buckets: each kind holds up to its burst and refills at its rate; a write takes one.
create table if not exists public.rate_buckets (
  user_id uuid not null references auth.users (id) on delete cascade,
  kind text not null check (kind in ('message', 'reaction')),
  tokens double precision not null,
  updated_at timestamptz not null default now(),
  primary key (user_id, kind)
);
alter table public.rate_buckets enable row level security;
revoke all on public.rate_buckets from anon, authenticated;

-- Takes one token of the caller's bucket of a kind; false when it is empty. Per user: 120
-- messages at once, then two a second; 60 reactions at once, then four a second. The row's lock
-- holds until the caller's transaction ends, so one user's writes of a kind are counted one after
-- the other; a refused write rolls back with its transaction and costs nothing. Users may call it
-- (the triggers run as them), which spends only their own tokens.
create or replace function public.take_rate_token(p_kind text) returns boolean
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_user uuid := auth.uid();
  v_burst integer;
  v_per_second double precision;
  v_tokens double precision;
begin
  case p_kind
    when 'message' then v_burst := 120; v_per_second := 2;
    when 'reaction' then v_burst := 60; v_per_second := 4;
    else raise exception using errcode = '22023', message = 'ERR_BAD_REQUEST: no such rate';
  end case;
  if v_user is null then
    return true;
  end if;
  insert into public.rate_buckets as b (user_id, kind, tokens, updated_at)
  values (v_user, p_kind, v_burst - 1, now())
  on conflict (user_id, kind) do update
    set tokens = least(v_burst::double precision,
                       b.tokens + greatest(0, extract(epoch from now() - b.updated_at)) * v_per_second) - 1,
        updated_at = greatest(b.updated_at, now())
  returning tokens into v_tokens;
  return v_tokens >= 0;
end
$$;
revoke execute on function public.take_rate_token(text) from public, anon;
grant execute on function public.take_rate_token(text) to authenticated;

-- Requests are limited, not the server's own writes; at most 20 distinct reactions per user on
-- one message. The bucket is the caller's own, never the row's claimed author: the row policies
-- refuse a forged author only after this trigger has run.
create or replace function public.limit_peer_writes() returns trigger
language plpgsql
as $$
begin
  if not public.is_request_role() or auth.uid() is null then
    return new;
  end if;
  if tg_table_name = 'messages' then
    if not public.take_rate_token('message') then
      raise exception using errcode = 'P0001', message = 'ERR_RATE_LIMITED: too many messages at once';
    end if;
  else
    if not public.take_rate_token('reaction') then
      raise exception using errcode = 'P0001', message = 'ERR_RATE_LIMITED: too many reactions at once';
    end if;
    if (select count(*) from public.message_reactions r
         where r.message_id = new.message_id and r.user_id = auth.uid()) >= 20 then
      raise exception using errcode = 'P0001',
        message = 'ERR_REACTION_LIMIT: at most 20 different reactions on one message';
    end if;
  end if;
  return new;
end
$$;
drop trigger if exists messages_limit_rate on public.messages;
create trigger messages_limit_rate before insert on public.messages
  for each row execute function public.limit_peer_writes();
drop trigger if exists message_reactions_limit_rate on public.message_reactions;
create trigger message_reactions_limit_rate before insert on public.message_reactions
  for each row execute function public.limit_peer_writes();

-- link-preview-images (public read): "<keyed digest>.<png|jpg|gif|webp>", written only by the
-- preview function with the service key, which checks each image's bytes before storing it.
insert into storage.buckets (id, name, public, file_size_limit, allowed_mime_types)
values ('link-preview-images', 'link-preview-images', true, 1048576,
        array['image/png', 'image/jpeg', 'image/gif', 'image/webp'])
on conflict (id) do update
  set public = excluded.public, file_size_limit = excluded.file_size_limit,
      allowed_mime_types = excluded.allowed_mime_types;
