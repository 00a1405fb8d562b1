-- Private channels: who may hear, send, see and track on a channel, asked of the policies on
-- realtime.messages the way the realtime service asks them at a join (probe rows put in by the
-- owner, read and written under the user's role with the channel's topic set); and the
-- conversation of a message told only to its members.
begin;
\ir helpers.psql
set local search_path = public, extensions;
select no_plan();
select tests.world();

-- What an actor may do on a topic: "hear" (receive broadcasts), "send", "see" (presence state),
-- "track", in that order.
create or replace function tests.channel_access(p_actor text, p_topic text) returns text
language plpgsql as $$
declare
  v_broadcast uuid;
  v_presence uuid;
  v_can text[] := '{}';
begin
  perform tests.act_as('postgres');
  insert into realtime.messages (topic, extension, private) values (p_topic, 'broadcast', true)
    returning id into v_broadcast;
  insert into realtime.messages (topic, extension, private) values (p_topic, 'presence', true)
    returning id into v_presence;
  perform tests.act_as(p_actor);
  perform set_config('realtime.topic', p_topic, true);
  begin
    if exists (select 1 from realtime.messages where id = v_broadcast) then v_can := v_can || 'hear'::text; end if;
    if exists (select 1 from realtime.messages where id = v_presence) then v_can := v_can || 'see'::text; end if;
  exception when insufficient_privilege then null;
  end;
  begin
    insert into realtime.messages (topic, extension, private) values (p_topic, 'broadcast', true);
    v_can := v_can || 'send'::text;
  exception when insufficient_privilege then null;
  end;
  begin
    insert into realtime.messages (topic, extension, private) values (p_topic, 'presence', true);
    v_can := v_can || 'track'::text;
  exception when insufficient_privilege then null;
  end;
  perform tests.act_as('postgres');
  perform set_config('realtime.topic', '', true);
  delete from realtime.messages where topic = p_topic;
  return array_to_string(array(select x from unnest(v_can) x
                               order by array_position(array['hear', 'send', 'see', 'track'], x)), ' ');
end $$;

select is(tests.channel_access(actor, topic), expected, actor || ' on ' || description)
from (values
  ('alice', 'call-signals:' || tests.id('alice'), 'hear send', 'its own signal channel'),
  ('bob', 'call-signals:' || tests.id('alice'), 'send', 'the signal channel of someone it shares a conversation with'),
  ('carol', 'call-signals:' || tests.id('alice'), '', 'the signal channel of a stranger'),
  ('dave', 'call-signals:' || tests.id('alice'), '', 'the signal channel of a friend it shares no conversation with'),
  ('anon', 'call-signals:' || tests.id('alice'), '', 'a signal channel, without signing in'),
  ('bob', 'typing:' || tests.id('dm'), 'hear send', 'the typing channel of its conversation'),
  ('carol', 'typing:' || tests.id('dm'), '', 'the typing channel of a conversation it is not in'),
  ('anon', 'typing:' || tests.id('grp'), '', 'a typing channel, without signing in'),
  ('bob', 'call-presence:' || tests.id('grp'), 'see track', 'the call presence of its group'),
  ('dave', 'call-presence:' || tests.id('grp'), '', 'the call presence of a group it is not in'),
  ('alice', 'typing:' || tests.id('alice'), '', 'a typing channel named after no conversation'),
  ('alice', 'typing:not-a-uuid', '', 'a malformed topic'),
  ('alice', 'call-signals:' || tests.id('alice') || ':x', '', 'a topic with more after the id'),
  ('alice', 'other:' || tests.id('dm'), '', 'a channel of no known kind')
) as t(actor, topic, expected, description);

-- A member removed from the group loses its channels with its membership.
select tests.act_as('postgres');
delete from conversation_members where conversation_id = tests.id('grp') and user_id = tests.id('bob');
select is(tests.channel_access('bob', 'typing:' || tests.id('grp')), '', 'a removed member no longer hears the group typing');

select is(tests.value_as('alice', $$select public.message_conversation({dm_a})::text$$), tests.id('dm')::text,
          'a member learns the conversation of a message');
select is(tests.value_as('carol', $$select public.message_conversation({dm_a})::text$$), null,
          'anyone else learns nothing');
select is(tests.outcome('carol', $$select public.message_conversation({grp_a})$$), 'rows:1',
          'the call itself still answers (with nothing)');
select is(tests.outcome('anon', $$select public.message_conversation({dm_a})$$), '42501',
          'without signing in it cannot be called');

select * from finish();
rollback;
