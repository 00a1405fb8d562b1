-- Group moderation: besides leaving, an accepted administrator removes moderators and members of
-- its group, and an accepted moderator removes members. Nobody removes an administrator, and
-- nobody removes anyone from a direct conversation. The key rotation on every removal (see the
-- conversations migration) keeps whoever was removed out of what is written afterwards.

create or replace function public.can_remove_member(p_conv uuid, p_user uuid) returns boolean
language sql stable security definer set search_path = ''
as $$
  select p_user = auth.uid()
      or exists (
        select 1
          from public.conversations c
          join public.conversation_members me on me.conversation_id = c.id and me.user_id = auth.uid()
          join public.conversation_members them on them.conversation_id = c.id and them.user_id = p_user
         where c.id = p_conv and c.type = 'group' and me.accepted
           and ((me.role = 'admin' and them.role in ('mod', 'member'))
                or (me.role = 'mod' and them.role = 'member')))
$$;
revoke execute on function public.can_remove_member(uuid, uuid) from public, anon;
grant execute on function public.can_remove_member(uuid, uuid) to authenticated;

create or replace function public.members_guard_delete() returns trigger
language plpgsql
as $$
begin
  if public.is_request_role() and not public.can_remove_member(old.conversation_id, old.user_id) then
    raise exception using errcode = '42501', message = 'ERR_NOT_OWNER: only admins and moderators remove other members';
  end if;
  return old;
end
$$;
