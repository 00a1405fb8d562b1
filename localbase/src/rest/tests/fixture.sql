-- A small schema for the REST service tests: foreign keys of every kind, row-level security
-- under the roles anon and authenticated, and functions that return each kind of result.
\set ON_ERROR_STOP on
DO $$ BEGIN
  CREATE ROLE anon NOLOGIN;
  CREATE ROLE authenticated NOLOGIN;
  CREATE ROLE service_role NOLOGIN BYPASSRLS;
EXCEPTION WHEN duplicate_object THEN NULL; END $$;

DROP SCHEMA IF EXISTS public CASCADE;
SET client_min_messages = warning;
DROP SCHEMA IF EXISTS auth CASCADE;
CREATE SCHEMA public;
CREATE SCHEMA auth;
GRANT USAGE ON SCHEMA public, auth TO anon, authenticated, service_role;

CREATE FUNCTION auth.uid() RETURNS uuid LANGUAGE sql STABLE AS $$
  SELECT (nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'sub')::uuid
$$;

CREATE TABLE profiles (
  user_id uuid PRIMARY KEY,
  username text NOT NULL UNIQUE,
  display_name text,
  avatar_url text,
  is_admin boolean NOT NULL DEFAULT false,
  data jsonb,
  tags text[],
  created_at timestamptz NOT NULL DEFAULT '2024-05-01 10:00:00.123456+00'
);

CREATE TABLE conversations (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  type text NOT NULL DEFAULT 'group',
  name text,
  created_by uuid REFERENCES profiles (user_id),
  created_at timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE conversation_members (
  conversation_id uuid NOT NULL REFERENCES conversations (id) ON DELETE CASCADE,
  user_id uuid NOT NULL REFERENCES profiles (user_id),
  role text NOT NULL DEFAULT 'member',
  accepted boolean NOT NULL DEFAULT true,
  PRIMARY KEY (conversation_id, user_id)
);

CREATE TABLE messages (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  conversation_id uuid NOT NULL REFERENCES conversations (id),
  sender_id uuid NOT NULL CONSTRAINT messages_sender_id_fkey REFERENCES profiles (user_id),
  reply_to_id uuid REFERENCES messages (id),
  body text,
  ciphertext bytea,
  key_version integer NOT NULL DEFAULT 1,
  created_at timestamptz NOT NULL DEFAULT now(),
  search tsvector GENERATED ALWAYS AS (to_tsvector('english', coalesce(body, ''))) STORED
);

-- Two foreign keys to one table: embedding it needs a hint.
CREATE TABLE friendships (
  user_lo uuid NOT NULL CONSTRAINT friendships_lo_fkey REFERENCES profiles (user_id),
  user_hi uuid NOT NULL CONSTRAINT friendships_hi_fkey REFERENCES profiles (user_id),
  status text NOT NULL DEFAULT 'pending',
  PRIMARY KEY (user_lo, user_hi)
);

CREATE TABLE message_reads (
  message_id uuid NOT NULL REFERENCES messages (id),
  user_id uuid NOT NULL REFERENCES profiles (user_id),
  read_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (message_id, user_id)
);

CREATE TABLE admin_settings (
  key text PRIMARY KEY,
  value jsonb,
  updated_at timestamptz
);

CREATE TABLE numbers (
  n integer PRIMARY KEY,
  big bigint,
  ratio numeric,
  label text DEFAULT 'unnamed',
  span int4range
);

CREATE VIEW profile_names AS SELECT user_id, username FROM profiles;

CREATE FUNCTION is_member(conv uuid) RETURNS boolean LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = public AS $$
  SELECT EXISTS (SELECT 1 FROM conversation_members m
                 WHERE m.conversation_id = conv AND m.user_id = auth.uid())
$$;

ALTER TABLE profiles ENABLE ROW LEVEL SECURITY;
ALTER TABLE conversations ENABLE ROW LEVEL SECURITY;
ALTER TABLE conversation_members ENABLE ROW LEVEL SECURITY;
ALTER TABLE messages ENABLE ROW LEVEL SECURITY;
ALTER TABLE friendships ENABLE ROW LEVEL SECURITY;
ALTER TABLE message_reads ENABLE ROW LEVEL SECURITY;
ALTER TABLE admin_settings ENABLE ROW LEVEL SECURITY;

CREATE POLICY profiles_read ON profiles FOR SELECT USING (true);
CREATE POLICY profiles_update ON profiles FOR UPDATE TO authenticated
  USING (user_id = auth.uid()) WITH CHECK (user_id = auth.uid());
CREATE POLICY conversations_read ON conversations FOR SELECT TO authenticated
  USING (is_member(id) OR created_by = auth.uid());
CREATE POLICY conversations_insert ON conversations FOR INSERT TO authenticated
  WITH CHECK (created_by = auth.uid());
CREATE POLICY members_read ON conversation_members FOR SELECT TO authenticated
  USING (is_member(conversation_id));
CREATE POLICY messages_read ON messages FOR SELECT TO authenticated
  USING (is_member(conversation_id));
CREATE POLICY messages_insert ON messages FOR INSERT TO authenticated
  WITH CHECK (sender_id = auth.uid() AND is_member(conversation_id));
CREATE POLICY messages_update ON messages FOR UPDATE TO authenticated
  USING (sender_id = auth.uid());
CREATE POLICY messages_delete ON messages FOR DELETE TO authenticated
  USING (sender_id = auth.uid());
CREATE POLICY friendships_own ON friendships FOR ALL TO authenticated
  USING (auth.uid() IN (user_lo, user_hi)) WITH CHECK (auth.uid() IN (user_lo, user_hi));
CREATE POLICY reads_own ON message_reads FOR ALL TO authenticated
  USING (user_id = auth.uid()) WITH CHECK (user_id = auth.uid());
CREATE POLICY settings_all ON admin_settings FOR ALL TO authenticated USING (true) WITH CHECK (true);

GRANT SELECT ON ALL TABLES IN SCHEMA public TO anon, authenticated, service_role;
GRANT INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO authenticated, service_role;

-- Functions: scalar, void, set of scalars, set of rows, one row, errors with ERR_ codes.
CREATE FUNCTION create_dm(target_user_id uuid) RETURNS uuid LANGUAGE plpgsql AS $$
BEGIN
  IF auth.uid() IS NULL THEN RAISE EXCEPTION 'ERR_NOT_AUTH: sign in first'; END IF;
  IF target_user_id = auth.uid() THEN
    RAISE EXCEPTION 'ERR_DM_SELF: cannot message yourself' USING HINT = 'pick someone else';
  END IF;
  RETURN '99999999-9999-4999-8999-999999999999'::uuid;
END $$;
CREATE FUNCTION add(a integer, b integer DEFAULT 1) RETURNS integer LANGUAGE sql IMMUTABLE
  AS $$ SELECT a + b $$;
CREATE FUNCTION series(n integer) RETURNS SETOF integer LANGUAGE sql STABLE
  AS $$ SELECT generate_series(1, n) $$;
CREATE FUNCTION sum_all(xs integer[]) RETURNS integer LANGUAGE sql IMMUTABLE
  AS $$ SELECT sum(x)::integer FROM unnest(xs) x $$;
CREATE FUNCTION my_memberships() RETURNS SETOF conversation_members LANGUAGE sql STABLE
  AS $$ SELECT * FROM conversation_members WHERE user_id = auth.uid() $$;
CREATE FUNCTION me() RETURNS profiles LANGUAGE sql STABLE
  AS $$ SELECT * FROM profiles WHERE user_id = auth.uid() $$;
CREATE FUNCTION pair_stats(p_conv uuid) RETURNS TABLE (members bigint, messages bigint)
  LANGUAGE sql STABLE AS $$
  SELECT (SELECT count(*) FROM conversation_members WHERE conversation_id = p_conv),
         (SELECT count(*) FROM messages WHERE conversation_id = p_conv)
$$;
CREATE FUNCTION bump_settings() RETURNS void LANGUAGE sql VOLATILE
  AS $$ INSERT INTO admin_settings (key, value) VALUES ('bumped', 'true') ON CONFLICT DO NOTHING $$;
CREATE FUNCTION echo_json(jsonb) RETURNS jsonb LANGUAGE sql IMMUTABLE AS $$ SELECT $1 $$;
GRANT EXECUTE ON ALL FUNCTIONS IN SCHEMA public TO anon, authenticated, service_role;

-- alice, bob, carol, dave; alice and bob share "c1", carol is alone in "c2".
INSERT INTO profiles (user_id, username, display_name, data, tags) VALUES
  ('11111111-1111-4111-8111-111111111111', 'alice', 'Alice', '{"kind":"human","level":3}', '{a,b}'),
  ('22222222-2222-4222-8222-222222222222', 'bob', 'Bob', '{"kind":"human","level":1}', '{b}'),
  ('33333333-3333-4333-8333-333333333333', 'carol', NULL, '{"kind":"bot"}', '{}'),
  ('44444444-4444-4444-8444-444444444444', 'dave_x', 'Dave, "the" (1)', NULL, NULL);
INSERT INTO conversations (id, type, name, created_by, created_at) VALUES
  ('c1c1c1c1-0000-4000-8000-000000000001', 'dm', NULL, '11111111-1111-4111-8111-111111111111', '2024-01-01T00:00:00Z'),
  ('c2c2c2c2-0000-4000-8000-000000000002', 'group', 'Carol''s', '33333333-3333-4333-8333-333333333333', '2024-01-02T00:00:00Z');
INSERT INTO conversation_members (conversation_id, user_id, role, accepted) VALUES
  ('c1c1c1c1-0000-4000-8000-000000000001', '11111111-1111-4111-8111-111111111111', 'admin', true),
  ('c1c1c1c1-0000-4000-8000-000000000001', '22222222-2222-4222-8222-222222222222', 'member', false),
  ('c2c2c2c2-0000-4000-8000-000000000002', '33333333-3333-4333-8333-333333333333', 'admin', true);
INSERT INTO messages (id, conversation_id, sender_id, reply_to_id, body, ciphertext, created_at) VALUES
  ('a0000000-0000-4000-8000-000000000001', 'c1c1c1c1-0000-4000-8000-000000000001', '11111111-1111-4111-8111-111111111111', NULL, 'hello bob', '\x0102', '2024-02-01T10:00:00Z'),
  ('a0000000-0000-4000-8000-000000000002', 'c1c1c1c1-0000-4000-8000-000000000001', '22222222-2222-4222-8222-222222222222', 'a0000000-0000-4000-8000-000000000001', 'hi alice', NULL, '2024-02-01T10:01:00Z'),
  ('a0000000-0000-4000-8000-000000000003', 'c1c1c1c1-0000-4000-8000-000000000001', '11111111-1111-4111-8111-111111111111', NULL, 'running late', NULL, '2024-02-01T10:02:00Z'),
  ('a0000000-0000-4000-8000-000000000004', 'c2c2c2c2-0000-4000-8000-000000000002', '33333333-3333-4333-8333-333333333333', NULL, 'note to self', NULL, '2024-02-02T09:00:00Z');
INSERT INTO friendships (user_lo, user_hi, status) VALUES
  ('11111111-1111-4111-8111-111111111111', '22222222-2222-4222-8222-222222222222', 'accepted');
INSERT INTO message_reads (message_id, user_id, read_at) VALUES
  ('a0000000-0000-4000-8000-000000000001', '22222222-2222-4222-8222-222222222222', '2024-02-01T10:05:00Z');
INSERT INTO numbers (n, big, ratio, label, span) VALUES
  (1, 9007199254740993, 0.1, 'one', '[1,5)'), (2, NULL, 2.50, NULL, '[10,20)'),
  (3, -3, NULL, 'three', NULL), (4, 4, 4, 'four', NULL), (5, 5, 5, 'fünf', '[3,4)');
