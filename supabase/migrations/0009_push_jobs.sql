-- Web push: every new message that somebody with a push subscription should hear about becomes
-- a job; the push-sender function claims jobs and sends each subscribed device of the other
-- members a generic "new message" push (the server has no plaintext to send).

create table if not exists public.push_jobs (
  id bigint generated always as identity primary key,
  message_id uuid not null references public.messages (id) on delete cascade,
  conversation_id uuid not null references public.conversations (id) on delete cascade,
  sender_id uuid not null references auth.users (id) on delete cascade,
  created_at timestamptz not null default now()
);
create index if not exists push_jobs_message_idx on public.push_jobs (message_id);

-- Only the server reads or writes jobs.
alter table public.push_jobs enable row level security;
revoke all on public.push_jobs from anon, authenticated;

-- A job only when another member has a subscription, so conversations without web push users
-- leave nothing behind.
create or replace function public.messages_enqueue_push() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  if exists (select 1 from public.conversation_members m
             join public.push_tokens t on t.user_id = m.user_id
             where m.conversation_id = new.conversation_id and m.user_id <> new.sender_id) then
    insert into public.push_jobs (message_id, conversation_id, sender_id)
    values (new.id, new.conversation_id, new.sender_id);
  end if;
  return null;
end
$$;
drop trigger if exists messages_enqueue_push on public.messages;
create trigger messages_enqueue_push after insert on public.messages
  for each row execute function public.messages_enqueue_push();

-- Takes up to p_limit of the oldest jobs (they are removed: a push is sent at most once) and
-- gives {"jobs": how many were claimed, "targets": [{conversation_id, device_id, token, locale}]}:
-- every device of every other member that is not muting the conversation, not in "dnd" and not
-- banned, with the member's language; one target per conversation and device however many of
-- its messages were claimed. Concurrent senders never claim the same job.
create or replace function public.claim_push_jobs(p_limit integer default 100)
returns jsonb
language sql volatile security definer set search_path = ''
as $$
  with claimed as (
    delete from public.push_jobs j
     where j.id in (select q.id from public.push_jobs q order by q.id
                     limit greatest(1, least(coalesce(p_limit, 100), 500))
                     for update skip locked)
    returning j.conversation_id, j.sender_id
  ), targets as (
    select distinct c.conversation_id, t.device_id, t.token, p.locale
      from claimed c
      join public.conversation_members m
        on m.conversation_id = c.conversation_id and m.user_id <> c.sender_id
       and (m.muted_until is null or m.muted_until <= now())
      join public.profiles p on p.user_id = m.user_id and p.presence_state <> 'dnd' and not p.banned
      join public.push_tokens t on t.user_id = m.user_id
  )
  select jsonb_build_object(
    'jobs', (select count(*) from claimed),
    'targets', coalesce((select jsonb_agg(jsonb_build_object('conversation_id', x.conversation_id,
                                                              'device_id', x.device_id, 'token', x.token,
                                                              'locale', x.locale))
                           from targets x), '[]'::jsonb))
$$;

-- Forgets a subscription that its push service called gone, unless the device has stored a new
-- one since it was read.
create or replace function public.remove_push_token(p_device_id uuid, p_token text) returns void
language sql volatile security definer set search_path = ''
as $$
  delete from public.push_tokens t where t.device_id = p_device_id and t.token = p_token
$$;

revoke execute on function public.messages_enqueue_push(), public.claim_push_jobs(integer),
  public.remove_push_token(uuid, text) from public, anon, authenticated;
grant execute on function public.claim_push_jobs(integer), public.remove_push_token(uuid, text) to service_role;
