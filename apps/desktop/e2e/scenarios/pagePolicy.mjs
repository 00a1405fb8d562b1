// The page's content-security policy: a script injected into the page (an inline script, an
// inline handler, a javascript: address, a script from elsewhere) does not run, while the page
// itself still signs in and works. Every other scenario runs under the same policy, and the
// harness counts any refusal of it there as a fault.
import {
  assert,
  env,
  expectInShell,
  expectPolicyRefusals,
  newUser,
  registerDevice,
  scenario,
  signUp,
} from "../harness.mjs";

export default () =>
  scenario("page policy", async (step, open) => {
    const page = await open();
    await step("the served page carries a strict policy for scripts and connections", async () => {
      await page.goto(`${env.baseUrl}/auth`);
      const policy = await page.evaluate(
        () =>
          document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.getAttribute("content") ?? "",
      );
      const directive = (name) =>
        policy
          .split(";")
          .map((d) => d.trim())
          .find((d) => d.startsWith(`${name} `)) ?? "";
      const scripts = directive("script-src");
      assert(scripts.includes("'self'") && !/'unsafe-(inline|eval)'/.test(scripts), `script-src: ${scripts}`);
      const connect = directive("connect-src");
      assert(
        connect.includes(new URL(env.supabaseUrl).origin) && !/\s(\*|https?:|wss?:)(\s|$)/.test(connect),
        `connect-src: ${connect}`,
      );
    });
    await step("the page signs up and works under it", async () => {
      const user = newUser("csp");
      await signUp(page, user);
      await registerDevice(page);
      await expectInShell(page);
    });
    await step("an injected script does not run, however it is put in", async () => {
      expectPolicyRefusals(page);
      const ran = await page.evaluate(async (elsewhere) => {
        const w = window;
        w.__ran = [];
        let refused = 0;
        document.addEventListener("securitypolicyviolation", () => (refused += 1));
        const inline = document.createElement("script");
        inline.textContent = "window.__ran.push('inline script')";
        document.head.appendChild(inline);
        const box = document.createElement("div");
        box.innerHTML = `<img src="data:," onerror="window.__ran.push('handler')">`;
        document.body.appendChild(box);
        const link = document.createElement("a");
        link.href = "javascript:window.__ran.push('javascript address')";
        document.body.appendChild(link);
        link.click();
        const outside = document.createElement("script");
        outside.src = `${elsewhere}/rest/v1/?inject=1`;
        document.head.appendChild(outside);
        await new Promise((r) => setTimeout(r, 1500));
        box.remove();
        link.remove();
        return { ran: w.__ran, refused };
      }, env.supabaseUrl);
      assert(ran.ran.length === 0, `injected code ran: ${ran.ran.join(", ")}`);
      assert(ran.refused >= 4, `the policy refused ${ran.refused} of the 4 tries`);
      await expectInShell(page);
    });
  });
