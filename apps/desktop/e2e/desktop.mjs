// The desktop program under the test session (Xvfb, private D-Bus with a fake tray host and a fake
// notification daemon): sign-up, the vault file, kills during vault writes, the tray count, a
// notification and start with the system, the page's content-security policy, a page process
// that crashes, and two users on one installation, all through the program's own page.
// Settings from the environment (see tools/test/52-desktop-e2e.sh).
import { execFile, execFileSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { descendants, launchProgram, signInInProgram, signUpInProgram, trayAddress } from "./program.mjs";

const run = promisify(execFile);
const need = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
};
const command = JSON.parse(need("DESKTOP_COMMAND"));
const debugPort = Number(need("DESKTOP_DEBUG_PORT"));
const mailDir = need("MAIL_DIR");
const dataHome = need("XDG_DATA_HOME");
const configHome = need("XDG_CONFIG_HOME");
const daemonOut = need("DESKTOP_NOTIFY_OUT");
const watcherOut = need("DESKTOP_TRAY_OUT");
const killTries = Number(process.env.DESKTOP_KILL_TRIES ?? "6");

const results = [];
let program = null;
let page = null;

async function start() {
  program = await launchProgram({ command, debugPort });
  page = program.page;
  return page;
}

async function stop(signal = "SIGTERM") {
  await program?.stop(signal);
  program = null;
  page = null;
}

let broken = null;
async function step(name, fn) {
  if (broken) {
    results.push({ name, ok: false, error: `not run after "${broken}" failed` });
    return;
  }
  try {
    await fn();
    results.push({ name, ok: true });
  } catch (err) {
    broken = name;
    const where = await page
      ?.evaluate(`location.href + " | " + document.body.innerText.slice(0, 300)`)
      .catch(() => "no page");
    results.push({
      name,
      ok: false,
      error: `${err instanceof Error ? err.message : String(err)} (at ${where})`,
    });
  }
}

function assert(condition, message) {
  if (!condition) throw new Error(message);
}

const hook = (expression) => program.hook(expression);

function vaultFiles() {
  const found = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else if (/^quorvin-vault-[0-9a-f]{16}\.bin$/.test(name)) found.push(path);
    }
  };
  if (existsSync(dataHome)) walk(dataHome);
  return found;
}

async function until(what, fn, timeoutMs = 15_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await fn().catch(() => false)) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 150));
  }
}

// Three ways an injected script tries to run; each that runs leaves its name in window.__ran.
// The page counts what its policy refused.
const injectScripts = `(async () => {
  window.__ran = [];
  window.__refused = 0;
  document.addEventListener("securitypolicyviolation", () => (window.__refused += 1));
  const script = document.createElement("script");
  script.textContent = "window.__ran.push('inline script')";
  document.head.appendChild(script);
  const box = document.createElement("div");
  box.innerHTML = '<img src="data:," onerror="window.__ran.push(\\'handler\\')">';
  document.body.appendChild(box);
  const link = document.createElement("a");
  link.href = "javascript:window.__ran.push('javascript address')";
  document.body.appendChild(link);
  link.click();
  await new Promise((r) => setTimeout(r, 1000));
  box.remove();
  link.remove();
  return window.__ran;
})()`;

const name = `desk_${Date.now().toString(36)}`;
const email = `${name}@example.com`;
const inShell = `location.pathname.startsWith("/chats") && !!document.querySelector("aside.shell-rail")`;
/** The tray item's bus name and path, as the fake tray host saw it register. */
const trayItemAddress = () => trayAddress(readFileSync(watcherOut, "utf8"));

/** Calls a method of the tray item over the session bus. */
async function tray(method, ...args) {
  const { service, path } = trayItemAddress();
  const { stdout } = await run("gdbus", [
    "call",
    "--session",
    "--dest",
    service,
    "--object-path",
    path,
    "--method",
    method,
    ...args,
  ]);
  return stdout;
}

const trayItem = (name) => tray(`org.kde.StatusNotifierItem.${name}`, "0", "0");
const tooltip = () => tray("org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "ToolTip");

try {
  await start();
  await step("signing up inside the program lands on device set-up", async () => {
    await signUpInProgram(page, mailDir, { email, username: name });
  });

  await step("registering keeps the private key in the vault file, none of it in local storage", async () => {
    await page.click('form button[type="submit"]');
    await page.waitFor(inShell, "the signed-in frame", 60_000);
    const files = vaultFiles();
    assert(files.length === 1, `vault files: ${files.join(", ") || "none"}`);
    const bytes = readFileSync(files[0]);
    assert(
      bytes.subarray(0, 8).toString() === "QUORVLT1" && bytes.length > 101,
      `vault of ${bytes.length} bytes`,
    );
    const secrets = await page.evaluate(
      `Object.keys(localStorage).filter((k) => k.startsWith("quorvin.secret:"))`,
    );
    assert(secrets.length === 0, `secrets in local storage: ${secrets}`);
    const key = await hook(`(await t.identity()).privateKey.length`);
    assert(key === 32, "no private key through the store");
  });

  await step("the native and the page's password hash give the same key", async () => {
    const [native, inPage] = await hook(`(async () => {
      const request = { password: "pw", salt: new Uint8Array(16).fill(9), outLen: 32, preset: "moderate" };
      const a = await t.nativeCryptoOps.pwhash(request);
      const b = await t.pwhashPage(request);
      return [t.hex(a), t.hex(b)];
    })()`);
    assert(native === inPage && native.length === 64, `native ${native}, page ${inPage}`);
    const fallback = page.consoleLines.find((l) => l.includes("pwhash worker failed"));
    assert(!fallback, `the page's hash left its worker: ${fallback}`);
  });

  await step(
    "the session and the device survive a restart of the program (which also writes its web storage out)",
    async () => {
      await stop();
      await start();
      await page.waitFor(inShell, "the signed-in frame after the restart", 60_000);
    },
  );
  await step(
    "the signing key lives in the vault beside the private key; a device from before takes one up",
    async () => {
      // The vault's signing seed and the public key it gives, and what the device row says.
      const signing = () =>
        hook(`(async () => {
        const id = await t.identity();
        const seed = await t.secretStore.getSecret("quorvin.sign." + id.userId + "." + id.deviceId);
        const s = await t.sodium();
        return { deviceId: id.deviceId, derived: seed ? t.hex(s.crypto_sign_seed_keypair(seed).publicKey) : null };
      })()`);
      const row = (deviceId) =>
        execFileSync(
          "psql",
          [
            "-X",
            "-At",
            "-c",
            `select encode(signing_key, 'hex') from public.devices where id = '${deviceId}'`,
          ],
          {
            encoding: "utf8",
          },
        ).trim();
      const first = await signing();
      assert(
        first.derived && row(first.deviceId) === first.derived,
        `vault ${first.derived}, row ${row(first.deviceId)}`,
      );
      // As a device registered before signing keys: none in its vault or its row, and no devices
      // remembered.
      await hook(`(async () => {
      const id = await t.identity();
      await t.secretStore.removeSecret("quorvin.sign." + id.userId + "." + id.deviceId);
      localStorage.removeItem("quorvin.device_trust." + id.userId);
    })()`);
      execFileSync("psql", [
        "-X",
        "-q",
        "-c",
        `update public.devices set signing_key = null, identity_signature = null where id = '${first.deviceId}'`,
      ]);
      await stop();
      await start();
      await page.waitFor(inShell, "the signed-in frame after the restart", 60_000);
      await until("a signing key taken up", async () => {
        const now = await signing();
        return now.derived !== null && now.derived !== first.derived && row(now.deviceId) === now.derived;
      });
    },
  );
  // Only the vault is written from here on; what the web view keeps in local storage is on disk
  // since the clean restart, so a kill cannot take the session away.
  await step("a kill -9 at any moment of a stream of vault writes leaves a vault that opens", async () => {
    for (let attempt = 0; attempt < killTries; attempt++) {
      await hook(`(() => {
        window.__writes = 0;
        (async () => {
          for (let i = 1; i <= 100000; i++) {
            await t.secretStore.setSecret("stress", new Uint8Array(new Uint32Array([i]).buffer));
            window.__writes = i;
          }
        })();
        return true;
      })()`);
      await until(
        "some vault writes",
        async () => (await page.evaluate("window.__writes")) >= 1 + attempt,
        30_000,
      );
      await new Promise((r) => setTimeout(r, 30 + Math.floor(Math.random() * 200)));
      const written = await page.evaluate("window.__writes");
      await stop("SIGKILL");
      console.log(`  killed after ${written} vault writes`);
      await start();
      await page.waitFor(inShell, `the signed-in frame after kill ${attempt + 1}`, 60_000);
      const value = await hook(`(async () => {
        const v = await t.secretStore.getSecret("stress");
        return v ? new Uint32Array(v.slice().buffer)[0] : null;
      })()`);
      assert(value !== null && value >= written, `after ${written} writes the vault holds ${value}`);
    }
  });

  await step("the tray tooltip follows the unread count", async () => {
    await hook(`t.updateTrayUnread(7)`);
    await until('the tooltip "Quorvin · 7 neu"', async () => (await tooltip()).includes("Quorvin · 7 neu"));
    await hook(`t.updateTrayUnread(0)`);
    await until('the tooltip "Quorvin"', async () => /'Quorvin'/.test(await tooltip()));
  });

  await step("a notification reaches the desktop while the window is hidden in the tray", async () => {
    // The tray icon's activation hides the window while it is shown, and shows it again.
    await trayItem("Activate");
    try {
      await until("the page hidden", () => page.evaluate("document.hidden"));
      await hook(`t.sendNotification({ title: "Neue Nachricht", body: "${name}: hallo" })`);
      await until("the notification at the daemon", async () =>
        readFileSync(daemonOut, "utf8").includes(`"body":"${name}: hallo"`),
      );
      const line = readFileSync(daemonOut, "utf8")
        .split("\n")
        .find((l) => l.includes(`${name}: hallo`));
      assert(JSON.parse(line).summary === "Neue Nachricht", line);
    } finally {
      await trayItem("Activate").catch(() => undefined);
    }
    await until("the page shown again", async () => (await page.evaluate("document.hidden")) === false);
  });

  await step("start with the system switches the autostart entry on and off", async () => {
    const entry = join(configHome, "autostart", "Quorvin.desktop");
    await page.evaluate(
      `(() => { history.pushState(null, "", "/settings"); dispatchEvent(new PopStateEvent("popstate")); })()`,
    );
    await page.waitFor(`!!document.querySelector('input[type="checkbox"]')`, "the settings page", 30_000);
    const toggle = `[...document.querySelectorAll("label")].find((l) => l.textContent.includes("Start with the system")).querySelector("input")`;
    await page.waitFor(`!(${toggle}).disabled`, "the autostart state");
    assert(
      !existsSync(entry) && (await page.evaluate(`(${toggle}).checked`)) === false,
      "autostart on at first",
    );
    await page.evaluate(`(${toggle}).click()`);
    await until("the autostart entry", async () => existsSync(entry));
    assert(readFileSync(entry, "utf8").includes("Exec="), "the entry names no program");
    await page.waitFor(`(${toggle}).checked && !(${toggle}).disabled`, "the switch on");
    await page.evaluate(`(${toggle}).click()`);
    await until("the entry removed", async () => !existsSync(entry));
    await page.waitFor(`!(${toggle}).checked`, "the switch off");
  });
  await step("the page's policy keeps injected scripts from running, and refused nothing else", async () => {
    const policy = await page.evaluate(
      `document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content ?? ""`,
    );
    const scripts = policy.split(";").find((d) => d.trim().startsWith("script-src")) ?? "";
    assert(scripts.includes("'self'") && !/'unsafe-(eval|inline)'/.test(scripts), `policy: ${policy}`);
    // Everything the run did up to here in this page (the signed-in frame after a restart, the
    // vault, the tray, a notification, the settings page) happened under the policy: none of it
    // was refused.
    const refused = page.consoleLines.filter((l) => /Content Security Policy/i.test(l));
    assert(refused.length === 0, `refused by the policy: ${refused.join(" | ")}`);
    const ran = await page.evaluate(injectScripts);
    assert(ran.length === 0 && (await page.evaluate("window.__refused")) >= 3, `injected code ran: ${ran}`);
  });

  await step("a crashed page process is reported and the page comes back with a notice", async () => {
    const renderers = (await descendants(program.pid)).filter((p) => p.args.includes("--type=renderer"));
    assert(renderers.length > 0, "no page process found");
    for (const r of renderers) process.kill(r.pid, "SIGSEGV");
    await new Promise((r) => setTimeout(r, 2000));
    page = await program.reconnect();
    // The notice comes with the reloaded page and stays until closed, while the page signs in again.
    await page.waitFor(
      `[...document.querySelectorAll('[role="alert"]')].some((t) =>
        t.textContent.includes("Window reloaded") && t.textContent.includes("stopped unexpectedly"))`,
      "the notice that the window was loaded again",
      60_000,
    );
    // Back where it was (the settings page), signed in.
    await page.waitFor(
      `location.pathname === "/settings" && !!document.querySelector("aside.shell-rail")`,
      "the signed-in frame after the crash",
      60_000,
    );
  });

  await step("two users on one installation: each one's device key stays their own", async () => {
    // The first user's key as an earlier session left it in local storage (a vault that could
    // not be opened then), the vault file gone.
    const first = await hook(`t.identity().then((me) => ({ ...me, privateKey: t.hex(me.privateKey) }))`);
    await page.evaluate(`document.querySelector('button[aria-label="Sign out"]').click()`);
    await page.waitFor(`location.pathname === "/auth"`, "the sign-in page after signing out", 30_000);
    const entry = `quorvin.secret:quorvin.priv.${first.userId}.${first.deviceId}`;
    const bytes = Buffer.from(first.privateKey, "hex").toString("base64");
    await page.evaluate(`localStorage.setItem(${JSON.stringify(entry)}, ${JSON.stringify(bytes)})`);
    for (const file of vaultFiles()) rmSync(file);
    assert(vaultFiles().length === 0, "the first vault stayed");

    // A second person signs up and registers this installation as their device.
    const second = `desk2_${Date.now().toString(36)}`;
    await signUpInProgram(page, mailDir, { email: `${second}@example.com`, username: second });
    await page.click('form button[type="submit"]');
    await page.waitFor(inShell, "the second user's signed-in frame", 60_000);
    const kept = await page.evaluate(`localStorage.getItem(${JSON.stringify(entry)})`);
    assert(kept === bytes, "the first user's key left local storage for the second user's vault");
    await page.evaluate(`document.querySelector('button[aria-label="Sign out"]').click()`);
    await page.waitFor(`location.pathname === "/auth"`, "the sign-in page after the second user", 30_000);

    // The first user signs in again and finds their device, not device set-up.
    await signInInProgram(page, mailDir, { email });
    await page.waitFor(`${inShell} || location.pathname === "/device"`, "the page after signing in", 60_000);
    assert(
      await page.evaluate(inShell),
      `the first user was sent to ${await page.evaluate("location.pathname")}`,
    );
    const again = await hook(`t.identity().then((me) => t.hex(me.privateKey))`);
    assert(again === first.privateKey, "the first user's key changed");
    assert(
      (await page.evaluate(`localStorage.getItem(${JSON.stringify(entry)})`)) === null,
      "the first user's key stayed in local storage after it moved into their vault",
    );
    assert(vaultFiles().length === 2, `vault files: ${vaultFiles().join(", ")}`);
  });
} finally {
  await stop();
}

let failed = 0;
for (const r of results) {
  if (r.ok) console.log(`  ok    ${r.name}`);
  else {
    failed += 1;
    console.log(`  FAIL  ${r.name}: ${r.error}`);
  }
}
console.log(`${results.length - failed} passed, ${failed} failed`);
process.exit(failed === 0 && results.length > 0 ? 0 : 1);
