// A local update server for the desktop program's tests: HTTPS on loopback with a certificate
// made for the run, a release manifest, and packages signed with a minisign key made for the
// run (Ed25519 through Node's crypto), or with a wrong signature on request.
import { execFileSync } from "node:child_process";
import { createPrivateKey, generateKeyPairSync, randomBytes, sign } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const b64 = (bytes) => Buffer.from(bytes).toString("base64");

/** A minisign key pair; the public key as the program's configuration carries it. */
export function minisignKeys() {
  const { publicKey, privateKey } = generateKeyPairSync("ed25519");
  const raw = publicKey.export({ format: "der", type: "spki" }).subarray(-32);
  const keyId = randomBytes(8);
  const idText = Buffer.from(keyId).reverse().toString("hex").toUpperCase();
  const file = `untrusted comment: minisign public key ${idText}\n${b64(Buffer.concat([Buffer.from("Ed"), keyId, raw]))}\n`;
  return { privateKey, keyId, configValue: b64(file) };
}

/**
 * The minisign signature file of data (the legacy form over the bytes themselves); its trusted
 * comment names the version the package is released as.
 */
export function minisignSignature(keys, data, version) {
  const signature = sign(null, data, keys.privateKey);
  const trusted = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:quorvin-update.bin\tversion:${version}`;
  const global = sign(null, Buffer.concat([signature, Buffer.from(trusted)]), keys.privateKey);
  return (
    `untrusted comment: signature from minisign secret key\n` +
    `${b64(Buffer.concat([Buffer.from("Ed"), keys.keyId, signature]))}\n` +
    `trusted comment: ${trusted}\n${b64(global)}\n`
  );
}

/** A certificate for 127.0.0.1 made with openssl in dir; gives the paths of key and certificate. */
export function loopbackCertificate(dir) {
  const key = join(dir, "update-server.key");
  const cert = join(dir, "update-server.crt");
  execFileSync(
    "openssl",
    [
      "req",
      "-x509",
      "-newkey",
      "ec",
      "-pkeyopt",
      "ec_paramgen_curve:prime256v1",
      "-nodes",
      "-days",
      "2",
      "-subj",
      "/CN=127.0.0.1",
      "-addext",
      "subjectAltName=IP:127.0.0.1",
      "-keyout",
      key,
      "-out",
      cert,
    ],
    { stdio: "ignore" },
  );
  return { key, cert };
}

/**
 * Serves /latest.json and /quorvin-<version>.bin. `release` is changed by the test: the offered
 * version and notes, the package bytes, and whether its signature is good.
 */
export async function startUpdateServer({ port, certificate, keys }) {
  const release = {
    version: "99.0.0",
    notes: "Faster and friendlier.",
    body: randomBytes(300_000),
    goodSignature: true,
  };
  const server = createServer(
    { key: readFileSync(certificate.key), cert: readFileSync(certificate.cert) },
    (req, res) => {
      const base = `https://127.0.0.1:${port}`;
      if (req.url === "/latest.json") {
        const signed = release.goodSignature ? release.body : Buffer.concat([release.body, Buffer.from("x")]);
        res.writeHead(200, { "content-type": "application/json" });
        res.end(
          JSON.stringify({
            version: release.version,
            notes: release.notes,
            pub_date: new Date().toISOString(),
            platforms: {
              "linux-x86_64": {
                url: `${base}/quorvin-${release.version}.bin`,
                signature: minisignSignature(keys, signed, release.version),
              },
            },
          }),
        );
      } else if (req.url === `/quorvin-${release.version}.bin`) {
        res.writeHead(200, {
          "content-type": "application/octet-stream",
          "content-length": release.body.length,
        });
        res.end(release.body);
      } else {
        res.writeHead(404).end();
      }
    },
  );
  await new Promise((resolve) => server.listen(port, "127.0.0.1", resolve));
  return { release, close: () => server.close() };
}

/**
 * The run's certificate and signing key in dir, made before the program is built (its
 * configuration names the key and the certificate); gives the public key for the configuration.
 */
export function prepareUpdateFixtures(dir) {
  loopbackCertificate(dir);
  const keys = minisignKeys();
  writeFileSync(join(dir, "minisign.pem"), keys.privateKey.export({ format: "pem", type: "pkcs8" }), {
    mode: 0o600,
  });
  writeFileSync(
    join(dir, "minisign.json"),
    JSON.stringify({ keyId: keys.keyId.toString("hex"), configValue: keys.configValue }),
  );
  return keys.configValue;
}

export function loadUpdateFixtures(dir) {
  const meta = JSON.parse(readFileSync(join(dir, "minisign.json"), "utf8"));
  return {
    certificate: { key: join(dir, "update-server.key"), cert: join(dir, "update-server.crt") },
    keys: {
      privateKey: createPrivateKey(readFileSync(join(dir, "minisign.pem"))),
      keyId: Buffer.from(meta.keyId, "hex"),
      configValue: meta.configValue,
    },
  };
}

// node updateServer.mjs prepare DIR: prints the public key for the program's configuration.
if (
  process.argv[1] &&
  import.meta.url === pathToFileURL(process.argv[1]).href &&
  process.argv[2] === "prepare"
) {
  console.log(prepareUpdateFixtures(process.argv[3]));
}
