import { base64ToBytes, bytesToBase64 } from "../crypto/encoding";
import type { SecretStore } from "./types";

// The store outside the desktop program, and when the vault cannot be opened: each entry under
// "quorvin.secret:" + its name, as standard base64 with padding. Unencrypted.

export const localSecretPrefix = "quorvin.secret:";

export const localStorageSecretStore: SecretStore = {
  async getSecret(name) {
    const value = window.localStorage.getItem(localSecretPrefix + name);
    return value === null ? null : base64ToBytes(value);
  },
  async setSecret(name, value) {
    window.localStorage.setItem(localSecretPrefix + name, bytesToBase64(value));
  },
  async removeSecret(name) {
    window.localStorage.removeItem(localSecretPrefix + name);
  },
};
