-- The broadcast and presence channels are private: the realtime service lets a user join, hear,
-- send or track on one only where these policies on realtime.messages let it (realtime.topic()
-- is the channel's name while they are asked).
--   call-signals:<user id>   the owner hears its call signals; whoever shares a conversation
--                            with the owner may ring it (send)
--   typing:<conversation>    the conversation's members, broadcast only
--   call-presence:<conv.>    the conversation's members, presence only

create or replace function public.may_use_channel(p_topic text, p_extension text, p_send boolean)
returns boolean
language plpgsql stable security definer set search_path = ''
as $$
declare
  v_kind text := split_part(p_topic, ':', 1);
  v_id uuid := public.try_uuid(substr(p_topic, length(split_part(p_topic, ':', 1)) + 2));
begin
  if auth.uid() is null or v_id is null then
    return false;
  end if;
  return case v_kind
    when 'call-signals' then
      p_extension = 'broadcast'
      and (v_id = auth.uid() or (p_send and public.shares_conversation(v_id)))
    when 'typing' then p_extension = 'broadcast' and public.is_member(v_id)
    when 'call-presence' then p_extension = 'presence' and public.is_member(v_id)
    else false
  end;
end
$$;
revoke execute on function public.may_use_channel(text, text, boolean) from public, anon;
grant execute on function public.may_use_channel(text, text, boolean) to authenticated, service_role;

drop policy if exists private_channels_receive on realtime.messages;
create policy private_channels_receive on realtime.messages for select to authenticated
  using (public.may_use_channel((select realtime.topic()), extension, false));
drop policy if exists private_channels_send on realtime.messages;
create policy private_channels_send on realtime.messages for insert to authenticated
  with check (public.may_use_channel((select realtime.topic()), extension, true));

-- The conversation of a message, told only to the conversation's members: an id alone must not
-- tell anyone else which conversation it belongs to. The policies and triggers that call it ask
-- about messages of the caller's own conversations and get the same answers as before.
create or replace function public.message_conversation(p_message uuid) returns uuid
language sql stable security definer set search_path = ''
as $$
  select m.conversation_id from public.messages m
   where m.id = p_message
     and exists (select 1 from public.conversation_members cm
                 where cm.conversation_id = m.conversation_id and cm.user_id = auth.uid())
$$;
revoke execute on function public.message_conversation(uuid) from public, anon;
grant execute on function public.message_conversation(uuid) to authenticated, service_role;
