-- The conversation list's activity: the newest message time and the unread count of each of the
-- caller's conversations, served from one index instead of the page reading every message time
-- of every conversation (which grows without bound and breaks at the REST row cap).

-- Newest message per conversation and "messages after T not sent by me" both walk this index;
-- the sender rides along so the count needs no table reads.
create index if not exists messages_conversation_activity_idx
  on public.messages (conversation_id, created_at desc) include (sender_id);
-- Same leading columns as the index above, which serves every query this one did.
drop index if exists public.messages_conversation_created_idx;

-- The time text of a last-read entry, or the epoch when the entry is missing or not a time.
create or replace function public.last_read_time(p_last_read jsonb, p_conv uuid) returns timestamptz
language sql stable
as $$
  select case
    when v ~ '^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,6})?(Z|[+-]\d{2}:?\d{2})$' then v::timestamptz
    else 'epoch'::timestamptz
  end
  from (select p_last_read ->> p_conv::text as v) e
$$;

-- One row per conversation the caller is a member of (accepted or not). p_last_read maps
-- conversation ids to the times this installation last read them; the unread count is the
-- number of messages from others after that time (from the epoch without an entry). Without a
-- map the counts are null and only the times are read.
create or replace function public.conversation_activity(p_last_read jsonb default null)
returns table (conversation_id uuid, last_message_at timestamptz, unread_count integer)
language sql stable security definer set search_path = ''
as $$
  select m.conversation_id,
         (select x.created_at from public.messages x
           where x.conversation_id = m.conversation_id
           order by x.created_at desc limit 1),
         case when jsonb_typeof(p_last_read) = 'object' then
           (select count(*)::integer from public.messages x
             where x.conversation_id = m.conversation_id
               and x.created_at > public.last_read_time(p_last_read, m.conversation_id)
               and x.sender_id <> m.user_id)
         end
    from public.conversation_members m
   where m.user_id = auth.uid()
$$;

-- The administrators' overview of every conversation: member count (accepted or not) and the
-- newest message time, whatever the number of messages.
create or replace function public.admin_conversation_overview()
returns table (id uuid, type text, name text, member_count integer, last_message_at timestamptz,
               created_at timestamptz)
language plpgsql stable security definer set search_path = ''
as $$
begin
  perform public.require_uid();
  if not public.is_admin() then
    raise exception using errcode = '42501', message = 'ERR_ADMIN_ONLY: administrators only';
  end if;
  return query
    select c.id, c.type, c.name,
           (select count(*)::integer from public.conversation_members m where m.conversation_id = c.id),
           (select x.created_at from public.messages x where x.conversation_id = c.id
             order by x.created_at desc limit 1),
           c.created_at
      from public.conversations c
     order by c.created_at desc;
end
$$;

revoke execute on function public.last_read_time(jsonb, uuid) from public, anon, authenticated;
revoke execute on function public.conversation_activity(jsonb), public.admin_conversation_overview()
  from public, anon;
grant execute on function public.conversation_activity(jsonb), public.admin_conversation_overview()
  to authenticated, service_role;
