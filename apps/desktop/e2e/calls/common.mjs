// What the call tests and the call benchmarks share, without any suite's settings: waiting, the
// settings a script must give, the flags of a Chromium in calls, and users and groups made
// behind the pages' backs.
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { createClient } from "@supabase/supabase-js";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function need(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set (run through the call suites in tools/)`);
  return v;
}

/** Polls until fn gives a truthy value; fails after timeoutMs naming what was awaited. */
export async function until(fn, what, timeoutMs = 20_000, everyMs = 150) {
  const started = Date.now();
  const deadline = started + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    last = await fn();
    if (last) {
      // A wait that came near its bound is the next failure on a busier machine: said in the log.
      const took = Date.now() - started;
      if (took > timeoutMs / 2) console.log(`slow: ${what} took ${took} of ${timeoutMs} ms`);
      return last;
    }
    await sleep(everyMs);
  }
  throw new Error(`timed out after ${timeoutMs} ms waiting for ${what} (last: ${JSON.stringify(last)})`);
}

export const chromiumFlags = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--use-fake-device-for-media-stream",
  "--use-fake-ui-for-media-stream",
  "--autoplay-policy=no-user-gesture-required",
  "--allow-loopback-in-peer-connection",
  "--disable-features=WebRtcHideLocalIpsWithMdns",
];

let counter = 0;

async function signInCode(email) {
  const dir = need("MAIL_DIR");
  for (let i = 0; i < 100; i += 1) {
    const mails = readdirSync(dir)
      .filter((f) => f.endsWith(".json") && !f.startsWith("."))
      .sort()
      .map((f) => JSON.parse(readFileSync(join(dir, f), "utf8")))
      .filter((m) => m.to === email.toLowerCase());
    if (mails.length > 0) return mails[mails.length - 1].code;
    await sleep(100);
  }
  throw new Error(`no sign-in mail for ${email}`);
}

/** A signed-up user: {id, name, session}. Each page signs in with the session's tokens. */
export async function newUser(tag) {
  counter += 1;
  const email = `${tag}-${process.pid}-${Date.now()}-${counter}@example.com`;
  const client = createClient(need("SUPABASE_URL"), need("SUPABASE_ANON_KEY"), {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
  });
  const { error } = await client.auth.signInWithOtp({
    email,
    options: {
      shouldCreateUser: true,
      data: {
        invite_code: need("QUORVIN_INVITE_CODE"),
        username: `${tag}_${(Date.now() % 1e8).toString(36)}${counter}`,
        display_name: tag,
        locale: "en",
      },
    },
  });
  if (error) throw error;
  const { data, error: verr } = await client.auth.verifyOtp({
    email,
    token: await signInCode(email),
    type: "email",
  });
  if (verr) throw verr;
  return { id: data.user.id, name: tag, session: data.session };
}

/** A group whose members have all accepted (made as the database owner). */
export function newGroup(members, name = "call test") {
  const ids = members.map((m) => `'${m.id}'`).join(",");
  return execFileSync(
    "psql",
    [
      "-X",
      "-At",
      "-v",
      "ON_ERROR_STOP=1",
      "-c",
      `with c as (insert into public.conversations (type, name, created_by) values ('group', '${name}', '${members[0].id}') returning id)
       insert into public.conversation_members (conversation_id, user_id, role, accepted)
       select c.id, m.uid::uuid, 'member', true from c, unnest(array[${ids}]) as m(uid)
       returning conversation_id`,
    ],
    { encoding: "utf8" },
  )
    .trim()
    .split("\n")[0];
}
