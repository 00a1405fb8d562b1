// The set-up every call test file stands on: three users of the local backend in one
// conversation, a page server, one browser, and the helpers that join and watch calls.
import assert from "node:assert/strict";
import { after, before } from "node:test";
import {
  launchBrowser,
  mintToken,
  newConversation,
  newUser,
  openCall,
  seen,
  servePage,
  until,
} from "./harness.mjs";

/**
 * Registers the file's before and after hooks and gives its helpers; `ctx` has the users, the
 * conversation, the page server and the browser once the hooks have run.
 */
export function callSuite() {
  const ctx = {
    page: null,
    browser: null,
    alice: null,
    bob: null,
    carol: null,
    conversationId: "",
    opened: [],
  };

  before(async () => {
    [ctx.alice, ctx.bob, ctx.carol] = await Promise.all([newUser("alice"), newUser("bob"), newUser("carol")]);
    ctx.conversationId = newConversation([ctx.alice, ctx.bob, ctx.carol]);
    ctx.page = await servePage();
    ctx.browser = await launchBrowser();
  });

  after(async () => {
    for (const p of ctx.opened) await p.close();
    await ctx.browser?.close();
    await ctx.page?.close();
    const errors = ctx.opened.flatMap((p) => p.errors);
    assert.deepEqual(errors, [], "uncaught errors in the call pages");
    if (process.env.DEBUG_HANDLES) console.log(process.getActiveResourcesInfo());
  });

  /**
   * Opens a page and joins the conversation's room with a fresh token from the token function, on
   * the client's default single-connection path or, with path "v0", the two-connection one.
   */
  async function joined(user, name, key = null, where = ctx.browser, path = undefined) {
    const token = await mintToken(user, ctx.conversationId);
    const p = await openCall(where, ctx.page.url, name);
    ctx.opened.push(p);
    const result = await p.call("join", token.url, token.token, key, path);
    assert.equal(result.identity, user.id);
    return p;
  }

  const audioPeak = (p, identity, source) =>
    until(
      async () => {
        const peak = await p.call("audioPeak", identity, source, 1500);
        return peak > 0.05 ? peak : 0;
      },
      `audible ${source} of ${identity} at ${p.name}`,
      20_000,
    );

  /**
   * Waits until p decodes the sender's video at width x height. On a loaded machine the sender's
   * encoder may hold its top layer below that (it says why); then the receiver must get the size
   * that layer has, which is all a media room can forward.
   */
  async function video(p, sender, identity, source, width, height) {
    let last = null;
    try {
      return await until(
        async () => {
          const [got, sent] = await Promise.all([
            p.call("videoStats", identity, source),
            sender.call("sentVideo", source),
          ]);
          last = { got, sent };
          if (!got || got.framesDecoded === 0) return null;
          const held = sent && sent.limitation !== "none" && sent.width > 0 && sent.width < width;
          const [w, h] = held ? [sent.width, sent.height] : [width, height];
          return got.width === w && got.height === h ? got : null;
        },
        `${width}x${height} ${source} of ${identity} at ${p.name}`,
        25_000,
        500,
      );
    } catch (err) {
      throw new Error(`${err.message}; last decoded and sent: ${JSON.stringify(last)}`, { cause: err });
    }
  }

  const event = (p, type, identity, source, what = `${type} of ${identity} ${source ?? ""} at ${p.name}`) =>
    until(async () => seen(await p.events(), type, identity, source)[0], what, 15_000);

  return { ctx, joined, audioPeak, video, event };
}
