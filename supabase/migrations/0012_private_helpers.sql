-- Helpers of the policies and procedures are not callable by anonymous callers: the conversation
-- of a message, and whether a user exists and is not banned, tell a caller without a session what
-- it may not know. Policies call them as signed-in users; procedures call them as their owner.
revoke execute on function public.message_conversation(uuid) from public, anon;
grant execute on function public.message_conversation(uuid) to authenticated, service_role;
revoke execute on function public.require_user(uuid) from public, anon;
grant execute on function public.require_user(uuid) to authenticated, service_role;
