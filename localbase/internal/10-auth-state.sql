-- localbase's own auth bookkeeping beside the platform's auth schema: the one-time codes with
-- their expiry, use and failed attempts. Codes and link tokens are stored only as keyed hashes.
-- Idempotent; applied after the platform objects.
create schema if not exists localbase;
revoke all on schema localbase from public;

create table if not exists localbase.one_time_codes (
  id bigserial primary key,
  user_id uuid not null references auth.users (id) on delete cascade,
  kind text not null check (kind in ('signup', 'magiclink')),
  code_hash text not null,          -- HMAC of e-mail and code under the JWT secret
  link_hash text not null unique,   -- SHA-256 of the link token
  redirect_to text,
  code_challenge text,
  code_challenge_method text,
  failed_attempts int not null default 0,
  created_at timestamptz not null default now(),
  expires_at timestamptz not null,
  used_at timestamptz
);
create index if not exists one_time_codes_user on localbase.one_time_codes (user_id, created_at desc);
